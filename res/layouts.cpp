/*
 * Defines each dialog layout once, as a function-local static returned by reference; DialogWindow
 * keeps that reference, so each layout must outlive every window built from it. Rectangles are in
 * dialog units of the 9-point dialog font. Most layouts are literal tables; the EEPROM map and the
 * device map generate their repeated rows in loops. Layouts 131 to 134 share the 347 by 245 size
 * and have empty captions, the form the window header gives child pages.
 */
#include "res/layouts.h"

#include <string>

namespace posmaint::res {

using ui::ControlKind;
using ui::ControlSpec;
using ui::DialogLayout;
using ui::kNoId;
namespace s = ui;

namespace {

// The face every layout records as its font.
constexpr std::string_view kDialogFont = "宋体";

} // namespace

const DialogLayout &aboutLayout()
{
    // Fields in order: id, caption, width, height, font face, point size, controls; each control
    // lists id, kind, text, items, rect as x, y, width, height, style and object name.
    static const DialogLayout layout{
        100, "关于 Vantrel", 235, 55, kDialogFont, 9,
        {
            {kNoId, ControlKind::Icon, "", {}, {11, 17, 21, 20}, s::NoStyle, "aboutIcon"},
            {kNoId, ControlKind::Label, "Vantrel 1.0 版", {}, {40, 10, 119, 8}, s::NoStyle, "aboutVersion"},
            {id::AboutOk, ControlKind::PushButton, "确定", {}, {178, 7, 50, 14}, s::DefaultButton, "aboutOk"},
        }};
    return layout;
}

const DialogLayout &mainLayout()
{
    // The 472 by 289 window holds a port panel from x 3 to 111, the tab control from x 115 to 469
    // (115 + 354), and four status panes along y 269 spanning x 3–77, 79–247, 249–349 and 351–468,
    // 2 units apart.
    static const DialogLayout layout{
        102, "POS机应用程序V1.01", 472, 289, kDialogFont, 9,
        {
            {id::CloseWindow, ControlKind::PushButton, "关闭窗口", {}, {12, 246, 89, 14}, s::DefaultButton, "closeWindowButton"},
            {id::SerialPortList, ControlKind::ComboBox, "", {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}, {41, 13, 65, 85}, s::Editable, "serialPortList"},
            {id::BaudList, ControlKind::ComboBox, "", {"4800bps", "9600bps", "19200bps", "38400bps", "57600bps"}, {41, 30, 65, 83}, s::NoStyle, "baudList"},
            {id::DataBitsList, ControlKind::ComboBox, "", {"7", "8"}, {41, 47, 65, 78}, s::NoStyle, "dataBitsList"},
            {id::StopBitsList, ControlKind::ComboBox, "", {"1", "2"}, {41, 64, 65, 77}, s::NoStyle, "stopBitsList"},
            {id::ParityList, ControlKind::ComboBox, "", {"无", "奇", "偶"}, {41, 81, 65, 78}, s::NoStyle, "parityList"},
            {id::FlowControlList, ControlKind::ComboBox, "", {"DSR/DTR", "CTS/RTS", "XON/XOF"}, {41, 98, 65, 63}, s::NoStyle, "flowControlList"},
            {id::SerialRadio, ControlKind::RadioButton, "串口", {}, {8, 15, 29, 12}, s::GroupStart, "serialRadio"},
            {id::ParallelRadio, ControlKind::RadioButton, "并口", {}, {8, 117, 29, 12}, s::NoStyle, "parallelRadio"},
            {kNoId, ControlKind::Label, "波特率", {}, {12, 33, 25, 8}, s::NoStyle, ""},
            {kNoId, ControlKind::Label, "停止位", {}, {12, 67, 25, 8}, s::NoStyle, ""},
            {kNoId, ControlKind::Label, "数据位", {}, {12, 50, 25, 8}, s::NoStyle, ""},
            {kNoId, ControlKind::Label, "校验位", {}, {12, 84, 25, 8}, s::NoStyle, ""},
            {kNoId, ControlKind::Label, "流控制", {}, {12, 101, 25, 8}, s::NoStyle, ""},
            {id::ParallelPortList, ControlKind::ComboBox, "", {"LPT1(0x0378)", "LPT2(0x0278)", "LPT3(0x03BC)"}, {41, 115, 65, 64}, s::NoStyle, "parallelPortList"},
            {id::OpenPort, ControlKind::PushButton, "打开端口", {}, {12, 166, 89, 14}, s::NoStyle, "openPortButton"},
            {id::ClosePort, ControlKind::PushButton, "关闭端口", {}, {12, 182, 89, 14}, s::NoStyle, "closePortButton"},
            {id::Feed, ControlKind::PushButton, "进纸(0A)", {}, {12, 198, 89, 14}, s::NoStyle, "feedButton"},
            {id::Cut, ControlKind::PushButton, "切纸", {}, {12, 214, 89, 14}, s::NoStyle, "cutButton"},
            {id::SelfTest, ControlKind::PushButton, "自检页", {}, {12, 230, 89, 14}, s::NoStyle, "selfTestButton"},
            {id::Tabs, ControlKind::TabControl, "", {}, {115, 3, 354, 262}, s::NoStyle, "tabs"},
            {kNoId, ControlKind::StatusPane, "***Corvenna***", {}, {3, 269, 74, 18}, s::Centered, "bannerPane"},
            {id::PortStatusPane, ControlKind::StatusPane, "端口状态：", {}, {79, 269, 168, 18}, s::NoStyle, "portStatusPane"},
            {id::FileSizePane, ControlKind::StatusPane, "文件大小：", {}, {249, 269, 100, 18}, s::NoStyle, "fileSizePane"},
            {id::ClockPane, ControlKind::StatusPane, "", {}, {351, 269, 117, 18}, s::Centered, "clockPane"},
            {kNoId, ControlKind::Label, "机型：", {}, {12, 142, 25, 8}, s::NoStyle, ""},
            {id::ModelList, ControlKind::ComboBox, "", {"TRX－KT10", "TRX－KT20", "TRX－HM30", "TRX－HM50"}, {41, 140, 65, 87}, s::NoStyle, "modelList"},
            {kNoId, ControlKind::GroupBox, "端口配置", {}, {3, 3, 108, 130}, s::NoStyle, ""},
            {kNoId, ControlKind::EtchedFrame, "", {}, {3, 135, 108, 23}, s::NoStyle, ""},
            {kNoId, ControlKind::EtchedFrame, "", {}, {3, 161, 108, 104}, s::NoStyle, ""},
        }};
    return layout;
}

const DialogLayout &commonSettingsLayout()
{
    // A child page. Each field starts at x 53 and runs to x 336 (53 + 283), beside a label at x
    // 10.
    static const DialogLayout layout{
        131, "", 347, 245, kDialogFont, 9,
        {
            {kNoId, ControlKind::GroupBox, "辅助信息", {}, {4, 4, 340, 80}, s::NoStyle, ""},
            {kNoId, ControlKind::Label, "提示信息：", {}, {10, 18, 41, 8}, s::NoStyle, ""},
            {id::Hint, ControlKind::Edit, "", {}, {53, 15, 283, 12}, s::ReadOnly, "hintField"},
            {kNoId, ControlKind::Label, "提示信息：", {}, {10, 42, 41, 8}, s::NoStyle, ""},
            {id::Help, ControlKind::Edit, "", {}, {53, 36, 283, 20}, s::ReadOnly | s::MultiLine, "helpField"},
            {kNoId, ControlKind::Label, "发送指令：", {}, {10, 66, 41, 8}, s::NoStyle, ""},
            {id::CommandEcho, ControlKind::Edit, "", {}, {53, 64, 283, 12}, s::ReadOnly, "commandField"},
            {kNoId, ControlKind::GroupBox, "配置EEPROM数据", {}, {4, 90, 339, 92}, s::NoStyle, ""},
            {kNoId, ControlKind::Label, "数据类型选择：", {}, {22, 101, 73, 12}, s::NoStyle, ""},
            {id::SettingList, ControlKind::ComboBox, "", {"打印浓度", "纸张类型", "串口波特率", "切刀有效开关", "打印右边距 ", "打印左边距"}, {100, 101, 84, 80}, s::NoStyle, "settingList"},
            {id::ReadModeRadio, ControlKind::RadioButton, "读出低字节数据", {}, {10, 129, 72, 14}, s::GroupStart, "readModeRadio"},
            {kNoId, ControlKind::Label, "低字节：", {}, {99, 129, 40, 14}, s::NoStyle, ""},
            {id::ReadValue, ControlKind::Edit, "", {}, {143, 129, 40, 14}, s::ReadOnly | s::UpperCase, "readValueField"},
            {id::ReadButton, ControlKind::PushButton, "读出数据", {}, {204, 129, 131, 14}, s::NoStyle, "readButton"},
            {id::WriteModeRadio, ControlKind::RadioButton, "写入低字节数据", {}, {10, 155, 72, 14}, s::NoStyle, "writeModeRadio"},
            {kNoId, ControlKind::Label, "低字节：", {}, {99, 155, 40, 14}, s::NoStyle, ""},
            {id::WriteValue, ControlKind::Edit, "", {}, {143, 155, 40, 14}, s::NoStyle, "writeValueField"},
            {id::WriteButton, ControlKind::PushButton, "写入数据", {}, {204, 155, 131, 14}, s::NoStyle, "writeButton"},
        }};
    return layout;
}

const DialogLayout &dataLayout()
{
    // The only editable multi-line edit among the pages sits at the top; the button column at x
    // 286 steps 16 units from y 32 to 112 inside the frame from y 14 to 130.
    static const DialogLayout layout{
        132, "", 347, 245, kDialogFont, 9,
        {
            {kNoId, ControlKind::GroupBox, "数据区 | EEPROM文件数据(*.eep)", {}, {4, 4, 340, 132}, s::NoStyle, ""},
            {id::Editor, ControlKind::Edit, "", {}, {10, 14, 269, 105}, s::MultiLine | s::VScrollBar | s::WantReturn, "dataEditor"},
            {kNoId, ControlKind::EtchedFrame, "", {}, {283, 14, 56, 116}, s::NoStyle, ""},
            {id::HexMode, ControlKind::CheckBox, "十六进制", {}, {289, 17, 48, 10}, s::NoStyle, "hexModeBox"},
            {id::SendData, ControlKind::PushButton, "发送数据", {}, {286, 32, 50, 14}, s::NoStyle, "sendDataButton"},
            {id::OpenData, ControlKind::PushButton, "打开数据", {}, {286, 48, 50, 14}, s::NoStyle, "openDataButton"},
            {id::SaveData, ControlKind::PushButton, "保存数据", {}, {286, 64, 50, 14}, s::NoStyle, "saveDataButton"},
            {id::PreviousPage, ControlKind::PushButton, "上一页", {}, {286, 80, 50, 14}, s::NoStyle, "previousPageButton"},
            {id::NextPage, ControlKind::PushButton, "下一页", {}, {286, 96, 50, 14}, s::NoStyle, "nextPageButton"},
            {id::ClearData, ControlKind::PushButton, "清空数据", {}, {286, 112, 50, 14}, s::NoStyle, "clearDataButton"},
            {kNoId, ControlKind::Label, "页码：", {}, {114, 123, 25, 8}, s::NoStyle, ""},
            {id::PageLabel, ControlKind::Label, "", {}, {144, 123, 69, 8}, s::NoStyle, "pageLabel"},
            {kNoId, ControlKind::GroupBox, "辅助信息", {}, {4, 137, 340, 68}, s::NoStyle, ""},
            {kNoId, ControlKind::Label, "提示信息：", {}, {10, 149, 41, 8}, s::NoStyle, ""},
            {kNoId, ControlKind::Label, "为避免文件下载出错，请勿在下载过程中对打印机和电脑进行其它操作!!!", {}, {54, 147, 284, 11}, s::NoStyle, "downloadWarning"},
            {kNoId, ControlKind::Label, "文件路径：", {}, {10, 169, 41, 8}, s::NoStyle, ""},
            {id::FilePath, ControlKind::Edit, "", {}, {54, 167, 284, 12}, s::ReadOnly, "filePathField"},
            {kNoId, ControlKind::Label, "下载进度：", {}, {10, 189, 41, 8}, s::NoStyle, ""},
            {id::Progress, ControlKind::ProgressBar, "", {}, {54, 187, 284, 11}, s::NoStyle, "downloadProgress"},
            {kNoId, ControlKind::EtchedFrame, "", {}, {4, 210, 340, 29}, s::NoStyle, ""},
            {id::OpenBootLoader, ControlKind::PushButton, "打开BootLoader文件", {}, {10, 218, 84, 14}, s::NoStyle, "openBootLoaderButton"},
            {id::OpenEep, ControlKind::PushButton, "打开EEP文件", {}, {98, 218, 61, 14}, s::NoStyle, "openEepButton"},
            {id::OpenMonitor, ControlKind::PushButton, "打开监控文件", {}, {164, 218, 61, 14}, s::NoStyle, "openMonitorButton"},
            {id::OpenFont, ControlKind::PushButton, "打开字库文件", {}, {229, 218, 61, 14}, s::NoStyle, "openFontButton"},
            {id::Download, ControlKind::PushButton, "下载文件", {}, {295, 218, 43, 14}, s::NoStyle, "downloadButton"},
        }};
    return layout;
}

namespace {

// Built by a function rather than as a literal because 128 of its controls come from a loop;
// eepromMapLayout() keeps the result in its static.
DialogLayout makeEepromMapLayout()
{
    DialogLayout layout{
        133, "", 347, 245, kDialogFont, 9,
        {
            {kNoId, ControlKind::GroupBox, "配置位信息显示区", {}, {4, 4, 340, 207}, s::NoStyle, ""},
        }};
    // The 128 address labels: 8 columns of 16, id = address, start text "00：".
    static const std::vector<std::string> startTexts = [] {
        std::vector<std::string> texts;
        static const char digits[] = "0123456789ABCDEF";
        for (int a = 0; a < 128; ++a)
            texts.push_back(std::string{digits[a >> 4], digits[a & 15]} + "：");
        return texts;
    }();
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (int a = 0; a < 128; ++a)
            list.push_back("addressLabel" + std::to_string(a));
        return list;
    }();
    for (int a = 0; a < 128; ++a) {
        // The id equals the address, so control(a) finds a label directly. Address 37 goes to
        // column 37 / 16 = 2, row 37 % 16 = 5: x = 12 + 82 = 94, y = 16 + 60 = 76. The last column
        // ends at x 336 and row 15 at y 205, inside the box that ends at 344 and 211.
        layout.controls.push_back({a, ControlKind::Label, startTexts[a], {},
                                   {12 + 41 * (a / 16), 16 + 12 * (a % 16), 37, 9},
                                   s::NoStyle, names[a]});
    }
    const std::vector<ControlSpec> rest{
        {kNoId, ControlKind::GroupBox, "单一地址位数据读写", {}, {4, 212, 265, 29}, s::NoStyle, ""},
        {kNoId, ControlKind::Label, "地址位：", {}, {8, 222, 33, 14}, s::NoStyle, ""},
        {id::MapAddress, ControlKind::Edit, "", {}, {42, 222, 15, 14}, s::UpperCase, "mapAddressField"},
        {kNoId, ControlKind::Label, "低字节：", {}, {69, 222, 33, 14}, s::NoStyle, ""},
        {id::MapLow, ControlKind::Edit, "", {}, {103, 222, 15, 14}, s::UpperCase, "mapLowField"},
        {kNoId, ControlKind::Label, "高字节：", {}, {130, 222, 33, 14}, s::NoStyle, ""},
        {id::MapHigh, ControlKind::Edit, "", {}, {164, 222, 15, 14}, s::UpperCase, "mapHighField"},
        {id::MapRead, ControlKind::PushButton, "读出", {}, {196, 222, 31, 14}, s::NoStyle, "mapReadButton"},
        {id::MapWrite, ControlKind::PushButton, "写入", {}, {233, 222, 31, 14}, s::NoStyle, "mapWriteButton"},
        {kNoId, ControlKind::EtchedFrame, "", {}, {272, 216, 72, 25}, s::NoStyle, ""},
        {id::ReadAll, ControlKind::PushButton, "读全部配置位", {}, {276, 222, 63, 14}, s::NoStyle, "readAllButton"},
    };
    // Appended after the labels, so in build order the group box comes first, the address labels
    // take positions 1 to 128, and these controls follow.
    layout.controls.insert(layout.controls.end(), rest.begin(), rest.end());
    return layout;
}

} // namespace

const DialogLayout &eepromMapLayout()
{
    // Initialized on the first call only; the language makes that initialization thread-safe.
    static const DialogLayout layout = makeEepromMapLayout();
    return layout;
}

const DialogLayout &statusLogLayout()
{
    // Three stacked groups (y 4–70, 72–170, 172–241), each with a read-only scrolled edit 269
    // units wide at x 10 and a button column in a frame at x 283.
    static const DialogLayout layout{
        134, "", 347, 245, kDialogFont, 9,
        {
            {kNoId, ControlKind::GroupBox, "打印机状态", {}, {4, 4, 340, 66}, s::NoStyle, ""},
            {id::StatusView, ControlKind::Edit, "", {}, {10, 14, 269, 51}, s::ReadOnly | s::MultiLine | s::VScrollBar, "statusView"},
            {kNoId, ControlKind::EtchedFrame, "", {}, {283, 14, 56, 51}, s::NoStyle, ""},
            {id::QueryStatus, ControlKind::PushButton, "查询状态", {}, {286, 18, 50, 14}, s::NoStyle, "queryStatusButton"},
            {id::AutoRefresh, ControlKind::CheckBox, "自动刷新", {}, {289, 38, 48, 10}, s::NoStyle, "autoRefreshBox"},
            {kNoId, ControlKind::GroupBox, "服务日志", {}, {4, 72, 340, 98}, s::NoStyle, ""},
            {id::LogView, ControlKind::Edit, "", {}, {10, 82, 269, 83}, s::ReadOnly | s::MultiLine | s::VScrollBar, "logView"},
            {kNoId, ControlKind::EtchedFrame, "", {}, {283, 82, 56, 83}, s::NoStyle, ""},
            {id::ClearLog, ControlKind::PushButton, "清空日志", {}, {286, 86, 50, 14}, s::NoStyle, "clearLogButton"},
            {id::ExportLog, ControlKind::PushButton, "导出日志", {}, {286, 102, 50, 14}, s::NoStyle, "exportLogButton"},
            {id::LogCount, ControlKind::Label, "", {}, {286, 122, 52, 40}, s::NoStyle, "logCountLabel"},
            {kNoId, ControlKind::GroupBox, "EEPROM备份 | 比较 | 恢复", {}, {4, 172, 340, 69}, s::NoStyle, ""},
            {id::BackupResult, ControlKind::Edit, "", {}, {10, 182, 269, 54}, s::ReadOnly | s::MultiLine | s::VScrollBar, "backupResult"},
            {kNoId, ControlKind::EtchedFrame, "", {}, {283, 182, 56, 54}, s::NoStyle, ""},
            {id::Backup, ControlKind::PushButton, "备份", {}, {286, 185, 50, 14}, s::NoStyle, "backupButton"},
            {id::Compare, ControlKind::PushButton, "比较", {}, {286, 201, 50, 14}, s::NoStyle, "compareButton"},
            {id::Restore, ControlKind::PushButton, "恢复", {}, {286, 217, 50, 14}, s::NoStyle, "restoreButton"},
        }};
    return layout;
}

const DialogLayout &deviceMapLayout()
{
    // An immediately invoked lambda lets a loop fill the static layout once.
    static const DialogLayout layout = [] {
        DialogLayout built{140, "设备映射", 300, 236, kDialogFont, 9, {}};
        built.controls.push_back({id::MapNote, ControlKind::Label, "为每个端口名选择它所连接的设备（检测到的设备按稳定名称写入）：", {},
                                  {10, 8, 280, 8}, s::NoStyle, "mapNote"});
        // Static arrays of literals, so the string_views stored in the controls stay valid; both
        // hold 11 entries, the loop bound.
        static const char *const kNames[] = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
                                             "COM7", "COM8", "LPT1", "LPT2", "LPT3"};
        static const char *const kListNames[] = {"mapListCOM1", "mapListCOM2", "mapListCOM3", "mapListCOM4",
                                                 "mapListCOM5", "mapListCOM6", "mapListCOM7", "mapListCOM8",
                                                 "mapListLPT1", "mapListLPT2", "mapListLPT3"};
        for (int i = 0; i < 11; ++i) {
            // Rows are 17 units apart from y 22; the LPT rows (i ≥ 8) sit 6 units lower, so COM8
            // (i = 7) is at y 141, LPT1 at 22 + 136 + 6 = 164 and LPT3 at 198, above the buttons
            // at 214.
            const int y = 22 + i * 17 + (i >= 8 ? 6 : 0); // the printer ports a little apart
            // Ids run MapFirstLabel + i and MapFirstList + i, so the list for kNames[i] is found
            // as MapFirstList + i. The label is 2 units lower to line its text up with the list;
            // with an empty name it gets no object name.
            built.controls.push_back({id::MapFirstLabel + i, ControlKind::Label, kNames[i], {}, {10, y + 2, 30, 8},
                                      s::NoStyle, ""});
            built.controls.push_back({id::MapFirstList + i, ControlKind::ComboBox, "", {}, {42, y, 248, 100}, s::NoStyle,
                                      kListNames[i]});
        }
        // OK is the default push button and sits beside Cancel at y 214, ending at x 234 and 290.
        built.controls.push_back({id::MapOk, ControlKind::PushButton, "确定", {}, {184, 214, 50, 14}, s::DefaultButton, "mapOk"});
        built.controls.push_back({id::MapCancel, ControlKind::PushButton, "取消", {}, {240, 214, 50, 14}, s::NoStyle, "mapCancel"});
        return built;
    }();
    return layout;
}

} // namespace posmaint::res

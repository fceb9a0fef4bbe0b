#pragma once

// Every text the tool shows a technician, in one place: message boxes,
// status panes, dialog filters and tab titles, UTF-8, exactly as shown
// (full-width and ASCII punctuation, blanks and all). Control captions and
// list items stay with their dialog layouts (res/); the six common settings
// with their help texts are a table of their own (common_settings.h).

#include <string_view>

namespace posmaint::texts {

// --- Status bar -------------------------------------------------------------
inline constexpr std::string_view kPortStatusEmpty = " 端口状态:  ";
inline constexpr std::string_view kPortStatusStart = " 端口状态： ";
inline constexpr std::string_view kFileSizeEmpty = " 文件大小： ";
inline constexpr std::string_view kSerialOpened = " 端口状态： 打开串口成功!";
inline constexpr std::string_view kSerialOpenError = " 端口状态： 打开串口错误!";
inline constexpr std::string_view kParallelOpened = " 端口状态： 打开并口成功!";
inline constexpr std::string_view kParallelOpenError = " 端口状态： 打开并口错误!";
// A network printer (raw TCP) typed or chosen in the serial port list.
inline constexpr std::string_view kNetworkOpened = " 端口状态： 打开网络端口成功!";
inline constexpr std::string_view kNetworkOpenError = " 端口状态： 打开网络端口错误!";
// The tooltip of an address the serial list offers from those used last.
inline constexpr std::string_view kRecentAddressTip = "最近使用的网络打印机（TCP）";
inline constexpr std::string_view kPortClosed = " 端口状态： 关闭端口成功!";
inline constexpr std::string_view kCloseError = " 端口状态： 关闭端口错误!";
// A quick command that did not go out, and why where it is known.
inline constexpr std::string_view kCommandFailed = " 端口状态： 通讯错误!";
inline constexpr std::string_view kBecauseDeviceGone = "（设备已断开）";
inline constexpr std::string_view kBecauseNotTaken = "（打印机未接收数据）";
inline constexpr std::string_view kBecauseNoPort = "（端口未打开）";
// Why an open failed, after the open error where it is known.
inline constexpr std::string_view kBecauseNoSerialPermission = "（没有权限：请将用户加入 dialout 组）";
inline constexpr std::string_view kBecauseNoPrinterPermission = "（没有权限：请将用户加入 lp 组）";
inline constexpr std::string_view kBecauseNoDevice = "（设备不存在）";
inline constexpr std::string_view kBecauseBusy = "（设备被其他程序占用）";
inline constexpr std::string_view kBecauseConnectTimedOut = "（连接超时）";
inline constexpr std::string_view kBecauseConnectRefused = "（连接被拒绝）";
inline constexpr std::string_view kBecauseAddressUnresolved = "（地址无法解析）";
// Whether the device a port name or list row leads to is there.
inline constexpr std::string_view kDevicePresent = "（已连接）";
inline constexpr std::string_view kDeviceAbsent = "（未连接）";
// The tooltip of COM1…LPT3: the name, and the device it leads to.
inline constexpr std::string_view kPortLeadsTo = "%1 → %2";
inline constexpr std::string_view kDeviceSerialNumber = "序列号：%1";
// The device of the open port was unplugged, and plugged in again.
inline constexpr std::string_view kDeviceUnplugged = " 端口状态： 设备已断开!";
inline constexpr std::string_view kDeviceReconnected = " 端口状态： 设备已重新连接!";
// The device mapping dialog: the items of a port name's list, and a link
// that could not be written (%1 the port name, %2 the device folder).
inline constexpr std::string_view kMapDefault = "默认：%1";
inline constexpr std::string_view kMapCurrent = "当前：%1";
inline constexpr std::string_view kMapWriteFailed = "无法写入 %1 的设备映射，请检查设备文件夹 %2 !";
// Line settings chosen while a serial port is open.
inline constexpr std::string_view kSettingsApplied = " 端口状态： 新的串口设置已生效";
inline constexpr std::string_view kSettingsRefused = " 端口状态： 串口不支持新的设置，请关闭端口后重新打开!";
inline constexpr std::string_view kSettingsAtNextOpen = " 端口状态： 新的串口设置将在下次打开端口时生效";
// A quick command that went out: shown for a moment.
inline constexpr std::string_view kFeedSent = " 端口状态： 已发送进纸指令";
inline constexpr std::string_view kCutSent = " 端口状态： 已发送切纸指令";
inline constexpr std::string_view kSelfTestSent = " 端口状态： 已发送自检页指令";
// %1: how many bytes.
inline constexpr std::string_view kDataSent = " 端口状态： 已发送数据 %1 字节";
// printf: the file's size in KiB.
inline constexpr const char *kFileSizeFormat = " 文件大小:  %.2fK";
// printf: year, month, day without leading zeros; then "HH:mm:ss".
inline constexpr std::string_view kClockPrefix = "时间： ";

// --- Tabs -------------------------------------------------------------------
inline constexpr std::string_view kTabTitles[] = {"    EEPROM常用配置位信息    ", "    EEPROM全部配置位信息    ",
                                                  "   数据处理 | 文件下载   ", "   状态 | 日志   "};

// --- The printer and its port -------------------------------------------------
inline constexpr std::string_view kPortBusy = "端口正忙，请等待当前的读取或下载结束后再操作!";
inline constexpr std::string_view kOpenPortFirst = "请打开端口!";
inline constexpr std::string_view kNoCutter = "本机型无切纸功能!";
inline constexpr std::string_view kNoCutterSwitch = "本机型无切刀功能!";
inline constexpr std::string_view kCommError = "通讯错误!";
inline constexpr std::string_view kReplyFailed = "通讯错误!请检查串口配置!";

// --- EEPROM -------------------------------------------------------------------
inline constexpr std::string_view kFormatError = "数据格式错误!";
inline constexpr std::string_view kAddressOverflow = "地址位数据溢出!";
inline constexpr std::string_view kInputError = "输入数据错误!";
inline constexpr std::string_view kWriteFailed = "写入数据错误!";
inline constexpr std::string_view kWriteDone = "写入数据成功，请重新开关打印机!";
inline constexpr std::string_view kReadAllDone = "读取EEPROM全部配置位信息完毕!";
inline constexpr std::string_view kEnterAllThree = "请完整输入“地址位”、“低字节”、“高字节”十六进制数据!";
inline constexpr std::string_view kEnterAddress = "请完整输入“地址位”十六进制数据!";
inline constexpr std::string_view kNotAnInteger = "请输入一个整数。";
inline constexpr std::string_view kIntegerOutOfRange = "请输入一个介于 0 和 255 之间的整数。";
// The print density to write goes where %1 stands; the warning is the
// density row's own write help.
inline constexpr std::string_view kDensityQuestion =
    "设定浓度值为%1。注意：设定浓度值应小于130，浓度过高可能损坏打印头。确定要写入吗？";
inline constexpr std::string_view kSettingsHint = "读出数据为十六进制数，写入数据请输入十进制数，并口只能写入数据。";

// --- Data editor ----------------------------------------------------------------
inline constexpr std::string_view kSendEmpty = "发送数据不能为空!";
inline constexpr std::string_view kSaveEmpty = "保存数据不能为空!";
// The character that GBK cannot encode goes where %1 stands.
inline constexpr std::string_view kNotInGbk = "数据中的字符“%1”无法用打印机的中文编码(GBK)表示，请删除后再操作!";
inline constexpr std::string_view kFirstPage = "页码最小值为“1”!";
inline constexpr std::string_view kLastPage = "页码最大值为“20”!";
inline constexpr std::string_view kLoadTooLarge = "文件太大(超过4MB)，无法在编辑框中显示!";
inline constexpr std::string_view kSwitchTooLarge = "数据太大(超过4MB)，无法切换显示方式!";
inline constexpr std::string_view kPasteTooLarge = "数据太大(超过4MB)，无法粘贴!";
inline constexpr std::string_view kUnsavedData = "数据尚未保存，确定要关闭吗？";

// --- Files --------------------------------------------------------------------
inline constexpr std::string_view kAllFilesFilter = "所有文件 (*.*)";
inline constexpr std::string_view kDataFilesFilter = "Data文件 (*.dat)";
inline constexpr std::string_view kCreateFileError = "创建文件错误!";
inline constexpr std::string_view kWriteFileError = "写入文件错误!文件未保存。";
inline constexpr std::string_view kNotARegularFile = "该文件不是普通文件(设备或管道)，无法保存!";
inline constexpr std::string_view kOpenFileError = "打开文件错误!";
inline constexpr std::string_view kWrongFileKind = "文件格式错误!";
inline constexpr std::string_view kFileTooLarge = "文件太大(2GB或以上)，无法打开!";

// --- Downloads ------------------------------------------------------------------
inline constexpr std::string_view kAlreadyDownloaded = "文件已下载，请重新打开要下载的文件!";
inline constexpr std::string_view kDownloadDataFailed = "写入文件数据错误!请确定已打开端口!";
inline constexpr std::string_view kDownloadEndFailed = "写入文件数据错误!";
inline constexpr std::string_view kCancelDownload = "取消下载";
// On the progress bar: percent, KiB sent, KiB in all, time left (m:ss).
inline constexpr std::string_view kDownloadProgress = "%1%  %2/%3 KB  剩余 %4";
// On the progress bar while the printer takes nothing: the seconds since.
inline constexpr std::string_view kDownloadStalled = "%1%  打印机未接收数据 %2 秒";
inline constexpr std::string_view kDownloadSent = "已下载 %1 KB";
// The port status pane while a download runs: percent.
inline constexpr std::string_view kDownloadingStatus = " 端口状态： 正在下载 %1%";
// After the file's path: which kind of file it is.
inline constexpr std::string_view kFileKindNames[] = {"（BootLoader文件）", "（EEPROM文件）", "（监控文件）",
                                                      "（字库文件）", "（数据文件）"};
inline constexpr std::string_view kReadingWords = " 端口状态： 正在读取配置位 ";
inline constexpr std::string_view kDownloadCancelled = "下载已取消，打印机中的文件不完整，请重新下载!";
inline constexpr std::string_view kDownloadRunning = "正在下载，中断会使打印机中的文件不完整。确定要中断吗？";
inline constexpr std::string_view kDownloadDone =
    "写入文件数据成功，请在打印机走纸后重新开关打印机(BOOTLOADER升级除外)!";

// --- Printer status (real-time status requests) -----------------------------------
// Headings, one per request, before what it reports.
inline constexpr std::string_view kStatusHeadPrinter = "打印机状态：";
inline constexpr std::string_view kStatusHeadOffline = "脱机原因：";
inline constexpr std::string_view kStatusHeadError = "错误原因：";
inline constexpr std::string_view kStatusHeadPaper = "纸卷传感器：";
// What the status bytes report.
inline constexpr std::string_view kStatusOnline = "联机";
inline constexpr std::string_view kStatusOffline = "脱机";
inline constexpr std::string_view kStatusDrawerPinHigh = "钱箱引脚3：高";
inline constexpr std::string_view kStatusDrawerPinLow = "钱箱引脚3：低";
inline constexpr std::string_view kStatusCoverOpen = "上盖打开";
inline constexpr std::string_view kStatusFeeding = "正在走纸";
inline constexpr std::string_view kStatusPaperOut = "缺纸";
inline constexpr std::string_view kStatusErrorOccurred = "发生错误";
inline constexpr std::string_view kStatusCutterError = "切刀错误";
inline constexpr std::string_view kStatusUnrecoverable = "不可恢复错误";
inline constexpr std::string_view kStatusAutoRecoverable = "可自动恢复错误（如打印头过热）";
inline constexpr std::string_view kStatusPaperNearEnd = "纸将尽";
// A request whose byte reports none of its conditions.
inline constexpr std::string_view kStatusNone = "无";
inline constexpr std::string_view kStatusPaperOk = "有纸";
// %1: the byte in hex ("5a").
inline constexpr std::string_view kStatusNotUnderstood = "应答无法识别（%1）";
inline constexpr std::string_view kStatusNoAnswer = "无应答";
inline constexpr std::string_view kStatusNoInput = "此端口不能接收打印机应答";
inline constexpr std::string_view kStatusPortFailed = "通讯错误";
inline constexpr std::string_view kStatusNotAnswered = "打印机未应答状态查询（可能不支持此命令）";

// --- Service log (what each logged line means) ----------------------------------
// %1.. : addresses, bytes and counts in hex or decimal as the line says.
inline constexpr std::string_view kLogFeed = "走纸";
inline constexpr std::string_view kLogCut = "切纸";
inline constexpr std::string_view kLogSelfTest = "自检";
inline constexpr std::string_view kLogDownloadMode = "进入下载模式";
inline constexpr std::string_view kLogEepromRead = "读EEPROM：地址 %1";
inline constexpr std::string_view kLogEepromReadAnswer = "读EEPROM：地址 %1 → 低 %2 高 %3";
inline constexpr std::string_view kLogEepromWriteCode = "写EEPROM（带访问码）：地址 %1 ← 低 %2 高 %3";
inline constexpr std::string_view kLogEepromWriteNoCode = "写EEPROM（无访问码）：地址 %1 ← 低 %2 高 %3";
inline constexpr std::string_view kLogStatusRequest = "状态查询 %1";
inline constexpr std::string_view kLogStatusAnswer = "状态查询 %1 → 应答 %2";
inline constexpr std::string_view kLogData = "数据 %1 字节";
inline constexpr std::string_view kLogDownloadStart = "开始下载";
inline constexpr std::string_view kLogDownloadProgress = "下载中：已发送 %1 字节";
inline constexpr std::string_view kLogDownloadEnd = "下载结束：共 %1 字节";
inline constexpr std::string_view kLogOpened = "打开端口：%1";
inline constexpr std::string_view kLogReleased = "释放端口";
inline constexpr std::string_view kLogDeviceGone = "设备已断开";
inline constexpr std::string_view kLogCallFailed = "调用失败：%1";
inline constexpr std::string_view kLogHeaderVersion = "版本：%1";
inline constexpr std::string_view kLogHeaderPort = "端口：%1";

// --- Status and log page ------------------------------------------------------
// Above the status lines: when the query was made (HH:mm:ss).
inline constexpr std::string_view kStatusQueriedAt = "查询时间：%1";
inline constexpr std::string_view kStatusAutoStopped = "打印机未应答，已停止自动刷新。";
// The lines of a parallel port's status register, where the device gives them.
inline constexpr std::string_view kLinesHead = "并口状态线：";
inline constexpr std::string_view kLinesPaperOut = "缺纸";
inline constexpr std::string_view kLinesPaperIn = "有纸";
inline constexpr std::string_view kLinesSelected = "已选中（联机）";
inline constexpr std::string_view kLinesNotSelected = "未选中（脱机）";
inline constexpr std::string_view kLinesError = "错误";
inline constexpr std::string_view kLinesNoError = "无错误";
inline constexpr std::string_view kLinesUnavailable = "并口状态线：此设备不提供";
// The log's count: entries kept, then those dropped to keep the newest.
inline constexpr std::string_view kLogCount = "共 %1 条";
inline constexpr std::string_view kLogCountDropped = "共 %1 条（已丢弃较早的 %2 条）";
inline constexpr std::string_view kLogFilesFilter = "日志文件 (*.log)";
inline constexpr std::string_view kLogEmpty = "日志为空!";
inline constexpr std::string_view kLogReconnected = "%1（重新连接）";
// EEPROM backup, compare and restore.
inline constexpr std::string_view kBackupFilesFilter = "EEPROM备份文件 (*.txt)";
inline constexpr std::string_view kBackupFileTooLarge = "文件太大，不是EEPROM备份文件!";
inline constexpr std::string_view kBackupReadFailed = "读取配置位失败：通讯错误，只读到 %1 个配置位，备份未保存!";
inline constexpr std::string_view kBackupSaved = "备份完成：全部128个配置位已保存到 %1";
inline constexpr std::string_view kCompareReadFailed = "读取配置位失败：通讯错误，只读到 %1 个配置位，无法比较!";
inline constexpr std::string_view kCompareSame = "打印机的全部128个配置位与备份文件相同。";
inline constexpr std::string_view kCompareDiffers = "有 %1 个配置位与备份文件不同（地址：备份文件 / 打印机）：";
// A differing word: address, the file's word, the printer's word (as the map page shows words).
inline constexpr std::string_view kWordDifference = "%1：%2 / %3";
inline constexpr std::string_view kOtherModelQuestion = "备份文件来自 %1，当前机型为 %2。确定要把它恢复到这台打印机吗？";
inline constexpr std::string_view kRestoreNothing = "打印机与备份文件相同，无需恢复。";
inline constexpr std::string_view kRestoreDone =
    "恢复完成：写入 %1 个配置位，全部读回一致。请重新开关打印机，使配置生效!";
inline constexpr std::string_view kRestoreNotEqual = "已写入 %1 个配置位，其中 %2 个读回不一致（地址：备份文件 / 读回）：";
inline constexpr std::string_view kRestoreFailed = "恢复失败：通讯错误（地址 %1）。已写入 %2 个配置位：%3";
inline constexpr std::string_view kRestoreStopped = "恢复中断：端口已关闭。已写入 %1 个配置位：%2";
inline constexpr std::string_view kRestoreReadFailed = "读取配置位失败：通讯错误，只读到 %1 个配置位，未写入任何配置位!";
inline constexpr std::string_view kNoneWritten = "无";
inline constexpr std::string_view kRestoreRunning = "正在恢复配置位，中断后部分配置位将未恢复。确定要中断吗？";
// The port status pane while words are written back: done/total.
inline constexpr std::string_view kRestoringWords = " 端口状态： 正在恢复配置位 %1/%2";

} // namespace posmaint::texts

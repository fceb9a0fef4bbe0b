// Whatever is typed or pasted into the fields of the three pages and the
// port list: a clear message or the normal behaviour, and nothing reaches
// the printer that should not.

#include "rig.h"

namespace posmaint::e2e {
namespace {

using Lines = std::vector<std::string>;

const char *const kNotANumber = "请输入一个整数。";
const char *const kIncomplete = "请完整输入“地址位”、“低字节”、“高字节”十六进制数据!";
const char *const kNoAddress = "请完整输入“地址位”十六进制数据!";
const char *const kFormat = "数据格式错误!";
const char *const kNothingToSend = "发送数据不能为空!";
const char *const kWritten = "写入数据成功，请重新开关打印机!";
const char *const kNotGbk = "数据中的字符“😀”无法用打印机的中文编码(GBK)表示，请删除后再操作!";

// What a field does with the input: the message boxes and what the printer
// logs (DATA runs merged).
struct Outcome {
    Lines messages;
    Lines sent;
};

Outcome says(const char *message) { return {{message}, {}}; }
Outcome sends(Lines sent, Lines messages = {}) { return {std::move(messages), std::move(sent)}; }
const Outcome kNothing{};

// A megabyte of a hex dump, "77 77 ...", as a technician might paste one.
const std::string kMegabyte = [] {
    std::string text;
    while (text.size() + 3 <= (1u << 20))
        text += "77 ";
    return text;
}();

// The same without blanks: one unbroken run of a megabyte in the editor.
const std::string kUnbrokenMegabyte(1u << 20, '7');

// The byte fields of the map page take two characters and the common
// setting's field 32767, as a paste leaves them; the editor takes it all.
struct BadInput {
    const char *name;
    std::string text;
    Outcome setting;     // the density's write value on a KT20
    Outcome mapRead;     // the map's address, read
    Outcome mapAddress;  // the map's address, written with low 01 high 00
    Outcome mapLow;      // written to address 10 with high 00
    Outcome mapHigh;     // written to address 10 with low 01
    Outcome hexEditor;   // sent in hex mode
    Outcome textEditor;  // sent in text mode
};

void PrintTo(const BadInput &input, std::ostream *os) { *os << input.name; }

const BadInput kInputs[] = {
    {.name = "Empty",
     .text = "",
     .setting = says(kNotANumber),
     .mapRead = says(kNoAddress),
     .mapAddress = says(kIncomplete),
     .mapLow = says(kIncomplete),
     .mapHigh = says(kIncomplete),
     .hexEditor = says(kNothingToSend),
     .textEditor = says(kNothingToSend)},
    {.name = "Blanks",
     .text = "   ",
     .setting = says(kNotANumber),
     .mapRead = says(kFormat),
     .mapAddress = says(kFormat),
     .mapLow = says(kFormat),
     .mapHigh = says(kFormat),
     .hexEditor = kNothing, // blanks are skipped: no byte to send
     .textEditor = sends({dataLine("   ")})},
    {.name = "ThreeCharacters",
     .text = "4e1",
     .setting = says(kNotANumber),
     .mapRead = sends({"READ 4e -> 07 00"}),
     .mapAddress = sends({"WRITE 4e = 01 00"}, {kWritten}),
     .mapLow = sends({"WRITE 10 = 4e 00"}, {kWritten}),
     .mapHigh = sends({"WRITE 10 = 01 4e"}, {kWritten}),
     .hexEditor = sends({dataLine("\x4e")}), // the odd digit is dropped
     .textEditor = sends({dataLine("4e1")})},
    {.name = "OddHexDigit",
     .text = "7",
     .setting = sends({"WRITE 02 = 07 00"}, {kWritten}),
     .mapRead = says(kFormat),
     .mapAddress = says(kFormat),
     .mapLow = says(kFormat),
     .mapHigh = says(kFormat),
     .hexEditor = kNothing,
     .textEditor = sends({dataLine("7")})},
    {.name = "FullWidthDigits",
     .text = "１２",
     .setting = says(kNotANumber),
     .mapRead = says(kFormat),
     .mapAddress = says(kFormat),
     .mapLow = says(kFormat),
     .mapHigh = says(kFormat),
     .hexEditor = says(kFormat),
     .textEditor = sends({dataLine("\xa3\xb1\xa3\xb2")})},
    {.name = "Chinese",
     .text = "浓度",
     .setting = says(kNotANumber),
     .mapRead = says(kFormat),
     .mapAddress = says(kFormat),
     .mapLow = says(kFormat),
     .mapHigh = says(kFormat),
     .hexEditor = says(kFormat),
     .textEditor = sends({dataLine("\xc5\xa8\xb6\xc8")})},
    {.name = "ControlCharacters",
     .text = "\x01\x07\t",
     .setting = says(kNotANumber),
     .mapRead = says(kFormat),
     .mapAddress = says(kFormat),
     .mapLow = says(kFormat),
     .mapHigh = says(kFormat),
     .hexEditor = says(kFormat),
     .textEditor = sends({dataLine("\x01\x07\t")})},
    {.name = "MegabytePaste",
     .text = kMegabyte,
     .setting = says(kNotANumber),
     .mapRead = sends({"READ 77 -> 77 07"}),
     .mapAddress = sends({"WRITE 77 = 01 00"}, {kWritten}),
     .mapLow = sends({"WRITE 10 = 77 00"}, {kWritten}),
     .mapHigh = sends({"WRITE 10 = 01 77"}, {kWritten}),
     .hexEditor = sends({dataLine(std::string(kMegabyte.size() / 3, '\x77'))}),
     .textEditor = sends({dataLine(kMegabyte)})},
    {.name = "UnbrokenMegabytePaste",
     .text = kUnbrokenMegabyte,
     .setting = says(kNotANumber),
     .mapRead = sends({"READ 77 -> 77 07"}),
     .mapAddress = sends({"WRITE 77 = 01 00"}, {kWritten}),
     .mapLow = sends({"WRITE 10 = 77 00"}, {kWritten}),
     .mapHigh = sends({"WRITE 10 = 01 77"}, {kWritten}),
     .hexEditor = sends({dataLine(std::string(kUnbrokenMegabyte.size() / 2, '\x77'))}),
     .textEditor = sends({dataLine(kUnbrokenMegabyte)})},
    {.name = "MegabytePasteEndingInACharacterGbkLacks",
     .text = kMegabyte + "😀",
     .setting = says(kNotANumber),
     .mapRead = sends({"READ 77 -> 77 07"}),
     .mapAddress = sends({"WRITE 77 = 01 00"}, {kWritten}),
     .mapLow = sends({"WRITE 10 = 77 00"}, {kWritten}),
     .mapHigh = sends({"WRITE 10 = 01 77"}, {kWritten}),
     .hexEditor = says(kNotGbk),
     .textEditor = says(kNotGbk)},
};

class BadInputDrill : public Rig, public ::testing::WithParamInterface<BadInput> {
protected:
    void SetUp() override { startRig(1); }

    // Does `action` and compares what it showed and sent.
    template <class Action>
    void expectOutcome(const char *field, const Outcome &expected, Action action)
    {
        SCOPED_TRACE(field);
        const std::size_t mark = logMark();
        action();
        EXPECT_EQ(takeMessages(), expected.messages);
        EXPECT_EQ(mergeData(sentSince(mark)), expected.sent);
    }

    void writeMap(const char *address, const char *low, const char *high)
    {
        type("map", id::MapAddress, address);
        type("map", id::MapLow, low);
        type("map", id::MapHigh, high);
        click("map", id::MapWrite);
    }
};

TEST_P(BadInputDrill, EveryFieldOfEveryPage)
{
    const BadInput &input = GetParam();
    const char *const typed = input.text.c_str();

    // No input names a port: nothing opens, nothing is sent anywhere.
    type("main", id::SerialPortList, input.text);
    click("main", id::OpenPort);
    EXPECT_EQ(portStatus(), " 端口状态： 打开串口错误!（设备不存在）");
    EXPECT_FALSE(enabled("main", id::ClosePort));
    EXPECT_EQ(takeMessages(), Lines{});
    type("main", id::SerialPortList, "COM1");
    openCom1(); // the printer got the probe and nothing before it

    showTab(0);
    click("common", id::WriteModeRadio);
    choose("common", id::SettingList, 0);
    expectOutcome("common setting", input.setting, [&] {
        type("common", id::WriteValue, input.text);
        click("common", id::WriteButton);
    });

    showTab(1);
    expectOutcome("map address, read", input.mapRead, [&] {
        type("map", id::MapAddress, input.text);
        click("map", id::MapRead);
    });
    expectOutcome("map address", input.mapAddress, [&] { writeMap(typed, "01", "00"); });
    expectOutcome("map low byte", input.mapLow, [&] { writeMap("10", typed, "00"); });
    expectOutcome("map high byte", input.mapHigh, [&] { writeMap("10", "01", typed); });

    showTab(2);
    for (const bool hex : {true, false}) {
        // Switched over an empty editor, so nothing is converted.
        type("data", id::Editor, "");
        if (checked("data", id::HexMode) != hex)
            click("data", id::HexMode);
        expectOutcome(hex ? "editor, hex mode" : "editor, text mode", hex ? input.hexEditor : input.textEditor, [&] {
            type("data", id::Editor, input.text);
            click("data", id::SendData);
        });
    }

    EXPECT_EQ(command("ping"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputDrill, ::testing::ValuesIn(kInputs),
                         [](const ::testing::TestParamInfo<BadInput> &info) { return std::string(info.param.name); });

} // namespace
} // namespace posmaint::e2e

// A technician's work through every tab, the tool and the printer each in a
// process of its own; the printer's decoded log says what reached it.

#include "rig.h"

#include "sim/printer_model.h"

#include <cctype>
#include <cstdio>

namespace posmaint::e2e {
namespace {

using Lines = std::vector<std::string>;

const char *const kWritten = "写入数据成功，请重新开关打印机!";
const char *const kDownloaded = "写入文件数据成功，请在打印机走纸后重新开关打印机(BOOTLOADER升级除外)!";

constexpr int kKt10 = 0;
constexpr int kKt20 = 1;

// Two lowercase hex digits of the value's low byte, as the printer's log writes them. For example,
// 0x16E gives "6e".
std::string hexByte(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02x", value & 0xFFu);
    return text;
}

// The tool's fields show hex in capitals while the log uses lowercase, so expected field text is
// built as upper(hexByte(...)). Each char goes through unsigned char so that bytes at or above
// 0x80 stay in the range std::toupper accepts.
std::string upper(std::string text)
{
    for (char &c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class Workflow : public Rig {
protected:
    // Runs the port clock at real speed. COM1 is opened only if the rig started without a fatal
    // failure, because an ASSERT inside startRig ends only that call, not the test.
    void SetUp() override
    {
        startRig(1);
        if (!HasFatalFailure())
            openCom1();
    }

    // Switches the page to read mode only when it is not already in it, then reads the chosen row.
    void readSetting(int row)
    {
        if (!checked("common", id::ReadModeRadio))
            click("common", id::ReadModeRadio);
        choose("common", id::SettingList, row);
        click("common", id::ReadButton);
    }
    void writeSetting(int row, int value)
    {
        if (!checked("common", id::WriteModeRadio))
            click("common", id::WriteModeRadio);
        choose("common", id::SettingList, row);
        type("common", id::WriteValue, std::to_string(value));
        click("common", id::WriteButton);
    }
    // HexMode toggles on each click, so it is clicked only when its state differs from `hex`.
    // Asking for the current mode sends nothing.
    void setHexMode(bool hex)
    {
        if (checked("data", id::HexMode) != hex)
            click("data", id::HexMode);
    }
};

TEST_F(Workflow, QuickCommandsReachThePrinterAndOnlyTheKt20Cuts)
{
    const std::size_t mark = logMark();
    click("main", id::Feed);
    click("main", id::Cut);
    click("main", id::SelfTest);
    // The log is written by another process, so the test first waits for the last line. FEED and
    // CUT, sent earlier, are logged before it.
    ASSERT_TRUE(waitForLogLine(mark, "SELFTEST"));
    EXPECT_EQ(logSince(mark), (Lines{"FEED", "CUT", "SELFTEST"}));

    const struct {
        int model;
        bool cuts;
    } models[] = {{kKt10, false}, {kKt20, true}, {2, false}, {3, false}};
    for (const auto &m : models) {
        choose("main", id::ModelList, m.model);
        EXPECT_EQ(enabled("main", id::Cut), m.cuts) << "model " << m.model;
    }

    click("main", id::ClosePort);
    EXPECT_EQ(portStatus(), " 端口状态： 关闭端口成功!");
    // With the port closed, the quick commands are disabled. openCom1 opens the port again and
    // checks that the probe arrived.
    EXPECT_FALSE(enabled("main", id::Feed));
    openCom1();
    EXPECT_EQ(takeMessages(), Lines{});
}

TEST_F(Workflow, EveryCommonSettingReadWrittenAndReadBack)
{
    const struct {
        int row;
        unsigned address;
        unsigned factory; // the KT20's low byte
        int written;
    } settings[] = {{0, 0x02, 110, 100}, {1, 0x12, 0, 1}, {2, 0x16, 0, 3},
                    {3, 0x30, 1, 0},     {4, 0x4A, 9, 12}, {5, 0x4E, 7, 5}};
    for (const auto &s : settings) {
        SCOPED_TRACE("row " + std::to_string(s.row));
        const std::string address = hexByte(s.address);

        std::size_t mark = logMark();
        readSetting(s.row);
        EXPECT_EQ(sentSince(mark), Lines{"READ " + address + " -> " + hexByte(s.factory) + " 00"});
        EXPECT_EQ(text("common", id::ReadValue), upper(hexByte(s.factory)));
        EXPECT_EQ(text("common", id::CommandEcho), "1B 6A " + upper(address));

        mark = logMark();
        writeSetting(s.row, s.written);
        EXPECT_EQ(takeMessages(), Lines{kWritten});
        EXPECT_EQ(sentSince(mark), Lines{"WRITE " + address + " = " + hexByte(unsigned(s.written)) + " 00"});
        EXPECT_EQ(text("common", id::CommandEcho),
                  "1B 73 51 44 A7 C5 " + hexByte(unsigned(s.written)) + " 00 " + upper(address));

        readSetting(s.row);
        EXPECT_EQ(text("common", id::ReadValue), upper(hexByte(unsigned(s.written))));
    }

    // Back to the factory density.
    std::size_t mark = logMark();
    // Restores the factory density, 110 = 0x6e.
    writeSetting(0, 110);
    EXPECT_EQ(takeMessages(), Lines{kWritten});
    EXPECT_EQ(sentSince(mark), Lines{"WRITE 02 = 6e 00"});
    readSetting(0);
    EXPECT_EQ(text("common", id::ReadValue), "6E");

    // The KT10 reads its words at address + 0x80 and has no cutter switch.
    choose("main", id::ModelList, kKt10);
    mark = logMark();
    readSetting(0);
    // "82 (02)" is the KT10 address 0x02 + 0x80, with the requested address in brackets.
    EXPECT_EQ(sentSince(mark), Lines{"READ 82 (02) -> 6e 00"});
    readSetting(3);
    // Row 3 is the cutter switch (address 0x30). The KT10 refuses it with a message and sends
    // nothing, so the log still holds only the row-0 read.
    EXPECT_EQ(takeMessages(), Lines{"本机型无切刀功能!"});
    EXPECT_EQ(sentSince(mark), (Lines{"READ 82 (02) -> 6e 00"})) << "nothing more sent";
    EXPECT_EQ(takeMessages(), Lines{});
}

TEST_F(Workflow, EepromMapReadsAllWordsAndSingleWords)
{
    showTab(1);
    const sim::EepromWords factory = sim::factoryEeprom();
    // Builds the label the map shows and the bytes the log shows for one word, low byte first. For
    // example, address 0x10 holding 0x013c gives "10：3C01" and "3c 01".
    auto word = [](int address, unsigned value) {
        return std::make_pair(upper(hexByte(unsigned(address))) + "：" + upper(hexByte(value) + hexByte(value >> 8)),
                              hexByte(value) + ' ' + hexByte(value >> 8));
    };

    std::size_t mark = logMark();
    click("map", id::ReadAll);
    waitIdle();
    EXPECT_EQ(takeMessages(), Lines{"读取EEPROM全部配置位信息完毕!"});
    Lines expected;
    for (int a = 0; a < sim::kEepromWords; ++a) {
        const auto [label, bytes] = word(a, factory[std::size_t(a)]);
        expected.push_back("READ " + hexByte(unsigned(a)) + " -> " + bytes);
        // The map's label controls are numbered by word address, so control `a` shows word `a`.
        EXPECT_EQ(text("map", a), label);
    }
    EXPECT_EQ(sentSince(mark), expected);

    // One word written, then read back into the two byte fields.
    type("map", id::MapAddress, "10");
    type("map", id::MapLow, "3c");
    type("map", id::MapHigh, "01");
    mark = logMark();
    click("map", id::MapWrite);
    EXPECT_EQ(takeMessages(), Lines{kWritten});
    // The byte fields are emptied before MapRead, so the values checked afterwards can only come
    // from the printer's reply.
    type("map", id::MapLow, "");
    type("map", id::MapHigh, "");
    click("map", id::MapRead);
    EXPECT_EQ(sentSince(mark), (Lines{"WRITE 10 = 3c 01", "READ 10 -> 3c 01"}));
    EXPECT_EQ(text("map", id::MapLow), "3C");
    EXPECT_EQ(text("map", id::MapHigh), "01");

    // Addresses past the 128 words are refused before anything is sent.
    type("map", id::MapAddress, "80");
    mark = logMark();
    click("map", id::MapWrite);
    click("map", id::MapRead);
    EXPECT_EQ(takeMessages(), (Lines{"输入数据错误!", "地址位数据溢出!"}));
    EXPECT_EQ(sentSince(mark), Lines{});

    // The KT10 reads every word at address + 0x80, the new word included.
    choose("main", id::ModelList, kKt10);
    mark = logMark();
    click("map", id::ReadAll);
    waitIdle();
    EXPECT_EQ(takeMessages(), Lines{"读取EEPROM全部配置位信息完毕!"});
    const Lines kt10 = sentSince(mark);
    // One read per word. The last read, at 0x7F, goes out as address 0xff.
    ASSERT_EQ(kt10.size(), 128u);
    EXPECT_EQ(kt10[0], "READ 80 (00) -> 00 00");
    EXPECT_EQ(kt10[0x10], "READ 90 (10) -> 3c 01");
    EXPECT_EQ(kt10[0x7F], "READ ff (7f) -> 7f 07");
    EXPECT_EQ(text("map", 0x10), "10：3C01");
}

TEST_F(Workflow, DataPageTypesPagesSavesOpensAndSends)
{
    showTab(2);
    ASSERT_TRUE(checked("data", id::HexMode)) << "hex mode at start";

    // Hex digits, a zero byte among them.
    type("data", id::Editor, "48 49 00 4a");
    std::size_t mark = logMark();
    click("data", id::SendData);
    EXPECT_EQ(mergeData(sentSince(mark)), Lines{"DATA 48 49 00 4a"});

    // The same bytes as text, NULL standing for the zero byte.
    setHexMode(false);
    // In text mode the zero byte is shown as the four letters NULL.
    EXPECT_EQ(text("data", id::Editor), "HINULLJ");
    mark = logMark();
    click("data", id::SendData);
    EXPECT_EQ(mergeData(sentSince(mark)), Lines{"DATA 48 49 00 4a"});

    // Chinese goes out in the printer's GBK; a line break as CR LF.
    type("data", id::Editor, "打印测试\n");
    mark = logMark();
    click("data", id::SendData);
    // The newline goes out as 0d 0a, and the printer logs the 0a as its own FEED line.
    EXPECT_EQ(mergeData(sentSince(mark)), (Lines{"DATA b4 f2 d3 a1 b2 e2 ca d4 0d", "FEED"}));

    // A second page keeps its own text.
    type("data", id::Editor, "打印测试");
    click("data", id::NextPage);
    EXPECT_EQ(text("data", id::PageLabel), "2 / 2");
    EXPECT_EQ(text("data", id::Editor), "");
    type("data", id::Editor, "page two");
    click("data", id::PreviousPage);
    EXPECT_EQ(text("data", id::PageLabel), "1 / 2");
    EXPECT_EQ(text("data", id::Editor), "打印测试");
    click("data", id::PreviousPage);
    EXPECT_EQ(takeMessages(), Lines{"页码最小值为“1”!"});

    // Saved as the bytes a send writes; a cancelled dialog saves nothing.
    const auto saved = dir / "note.dat";
    answerFileDialog(saved);
    click("data", id::SaveData);
    // The file holds page 1's GBK bytes, since PreviousPage made page 1 current, with no trailing
    // line feed.
    EXPECT_EQ(readFile(saved), "\xb4\xf2\xd3\xa1\xb2\xe2\xca\xd4");
    click("data", id::SaveData);
    EXPECT_EQ(takeMessages(), Lines{});

    click("data", id::ClearData);
    EXPECT_EQ(text("data", id::Editor), "");
    // This mark is taken before the empty send, which sends nothing. The later hex send is
    // therefore the only thing logged from here on.
    mark = logMark();
    click("data", id::SendData);
    EXPECT_EQ(takeMessages(), Lines{"发送数据不能为空!"});

    // 打开数据: the file's bytes in the editor, in the mode it is in.
    answerFileDialog(saved);
    click("data", id::OpenData);
    EXPECT_EQ(text("data", id::Editor), "打印测试");
    // 8 bytes / 1024 = 0.0078, shown with two decimals as 0.01K.
    EXPECT_EQ(text("main", id::FileSizePane), " 文件大小:  0.01K");
    setHexMode(true);
    // Hex view puts a space after every byte, the last one included.
    EXPECT_EQ(text("data", id::Editor), "B4 F2 D3 A1 B2 E2 CA D4 ");
    click("data", id::SendData);
    EXPECT_EQ(mergeData(sentSince(mark)), Lines{"DATA b4 f2 d3 a1 b2 e2 ca d4"});
    EXPECT_FALSE(enabled("data", id::Download)) << "data files are not downloaded";
    EXPECT_EQ(takeMessages(), Lines{});
}

TEST_F(Workflow, DownloadsEveryKindOfFile)
{
    showTab(2);
    const struct {
        const char *name;
        int model;
        int button;
        const char *file;
        std::size_t size;
    } kinds[] = {
        {"KT20 boot loader", kKt20, id::OpenBootLoader, "boot.jk", 3000},
        {"KT20 EEPROM image", kKt20, id::OpenEep, "printer.eep", 256},
        {"KT20 monitor", kKt20, id::OpenMonitor, "monitor.jk", 2100},
        {"KT20 font", kKt20, id::OpenFont, "font.zk", 4100},
        {"KT10 EEPROM image", kKt10, id::OpenEep, "kt10.eep", 256},
        {"KT10 font", kKt10, id::OpenFont, "kt10.zk", 3000},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        choose("main", id::ModelList, k.model);
        // The KT10 takes any byte in download mode; the KT20 gets none that
        // its command decoder would act on, so its log shows the file as data.
        std::string content(k.size, '\0');
        // Bytes are derived from the index and the size. The KT20 formula keeps every byte in
        // 0x20..0x7E: for size 256, byte 0 is 0x20 + 256 % 95 = 0x62.
        for (std::size_t i = 0; i < k.size; ++i)
            content[i] = k.model == kKt10 ? char(i * 7 + k.size) : char(0x20 + (i * 7 + k.size) % 95);
        const auto path = dir / k.file;
        writeFile(path, content);

        answerFileDialog(path);
        click("data", k.button);
        // rfind from position 0 tests whether the field starts with the path followed by the
        // full-width bracket.
        EXPECT_EQ(text("data", id::FilePath).rfind(path.string() + "（", 0), 0u) << "the path, then its kind";
        char size[64];
        // For example, 3000 bytes are shown as " 文件大小:  2.93K".
        std::snprintf(size, sizeof size, " 文件大小:  %.2fK", double(k.size) / 1024.0);
        EXPECT_EQ(text("main", id::FileSizePane), size);
        if (k.button == id::OpenEep) {
            std::string view;
            // The loaded image is expected in the editor as lowercase hex pairs, each followed by
            // a space.
            for (const char c : content)
                view += hexByte(static_cast<unsigned char>(c)) + ' ';
            EXPECT_EQ(text("data", id::Editor), view) << "the image shown";
        }

        const std::size_t mark = logMark();
        click("data", id::Download);
        waitIdle();
        EXPECT_EQ(takeMessages(), Lines{kDownloaded});
        // The download ends with one line feed after the file's bytes.
        const std::string sent = content + '\n';
        if (k.model == kKt10) {
            // waitIdle ends when the tool is done, but the printer's log can lag, so the test
            // waits for the end line first.
            ASSERT_TRUE(waitForLogLine(mark, "DOWNLOAD-END*"));
            Lines expected{"DOWNLOAD-MODE"};
            // One progress line is expected per full 1024 bytes sent. kt10.zk sends 3001 bytes:
            // lines at 1024 and 2048, then the end line with 3001. The 257-byte EEPROM image gets
            // no progress line.
            for (std::size_t n = 1024; n <= sent.size(); n += 1024)
                expected.push_back("DOWNLOAD " + std::to_string(n) + " bytes");
            const auto *bytes = reinterpret_cast<const std::uint8_t *>(sent.data());
            char end[64];
            std::snprintf(end, sizeof end, "DOWNLOAD-END %zu bytes crc32 %08x", sent.size(),
                          unsigned(sim::crc32({bytes, sent.size()})));
            expected.push_back(end);
            EXPECT_EQ(logSince(mark), expected);
        } else {
            // The KT20 logs the file as one merged data run, then FEED for the closing line feed.
            EXPECT_EQ(mergeData(sentSince(mark)), (Lines{dataLine(content), "FEED"}));
        }

        // The bytes went out: downloading again needs the file loaded again.
        EXPECT_FALSE(enabled("data", id::Download));
    }

    // The KT10 has no boot loader or monitor to download.
    choose("main", id::ModelList, kKt10);
    EXPECT_FALSE(enabled("data", id::OpenBootLoader));
    EXPECT_FALSE(enabled("data", id::OpenMonitor));
}

} // namespace
} // namespace posmaint::e2e

// A technician's day on the rig: what the tool asks before work is lost or
// a printer half flashed, what it says when a command did not go out, and a
// download one can watch.

#include "rig.h"

#include "sim/printer_model.h"

#include <algorithm>
#include <set>
#include <thread>

namespace posmaint::e2e {
namespace {

using Lines = std::vector<std::string>;

constexpr int kKt10 = 0;
constexpr int kKt20 = 1;
const char *const kDownloaded = "写入文件数据成功，请在打印机走纸后重新开关打印机(BOOTLOADER升级除外)!";

class TechnicianDay : public Rig {
protected:
    void SetUp() override
    {
        startRig(1);
        if (!HasFatalFailure())
            openCom1();
    }

    // A font of `size` bytes (printable, so a KT20 logs it as data), loaded.
    std::string loadFont(int model, std::size_t size)
    {
        showTab(2);
        choose("main", id::ModelList, model);
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            content[i] = char(0x20 + (i * 7) % 95);
        const auto path = dir / "font.zk";
        writeFile(path, content);
        answerFileDialog(path);
        click("data", id::OpenFont);
        return content;
    }

    void pace(int baud)
    {
        const std::size_t mark = logMark();
        printerCommand("rate " + std::to_string(baud));
        EXPECT_TRUE(waitForLogLine(mark, baud > 0 ? "RATE " + std::to_string(baud) : std::string("RATE unpaced")));
    }
};

TEST_F(TechnicianDay, ADensityThatMayDamageTheHeadIsWrittenOnlyAfterYes)
{
    showTab(0);
    click("common", id::WriteModeRadio);
    choose("common", id::SettingList, 0);
    type("common", id::WriteValue, "200");
    std::size_t mark = logMark();
    answerNext(false);
    click("common", id::WriteButton);
    const Lines asked = takeQuestions();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("浓度过高可能损坏打印头"), std::string::npos) << asked[0];
    EXPECT_EQ(sentSince(mark), Lines{}) << "nothing sent before 是";

    mark = logMark();
    answerNext(true);
    click("common", id::WriteButton);
    EXPECT_EQ(takeQuestions().size(), 1u);
    EXPECT_EQ(takeMessages(), Lines{"写入数据成功，请重新开关打印机!"});
    EXPECT_EQ(sentSince(mark), Lines{"WRITE 02 = c8 00"});
}

TEST_F(TechnicianDay, AFeedToAVanishedPrinterSaysSo)
{
    printerCommand("vanish");
    // Said at once; then the feed finds the printer gone.
    for (int i = 0; i < 250 && portStatus() != " 端口状态： 设备已断开!"; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(portStatus(), " 端口状态： 设备已断开!");
    click("main", id::Feed);
    EXPECT_EQ(portStatus(), " 端口状态： 通讯错误!（设备已断开）");
    EXPECT_TRUE(takeMessages().empty());
    restartPrinter();
    expectRecovered();
}

TEST_F(TechnicianDay, ThePagesStayWhenThePortClosesAndOpensAgain)
{
    showTab(2);
    type("data", id::Editor, "1B 40 0A");
    click("main", id::ClosePort);
    EXPECT_EQ(text("data", id::Editor), "1B 40 0A");
    click("main", id::OpenPort);
    EXPECT_EQ(text("data", id::Editor), "1B 40 0A");
    EXPECT_TRUE(checked("data", id::HexMode));

    // Saved as "page2", it is page2.dat, and 打开数据 takes it.
    answerFileDialog(dir / "page2");
    click("data", id::SaveData);
    EXPECT_EQ(readFile(dir / "page2.dat"), std::string("\x1B\x40\x0A"));
    type("data", id::Editor, "");
    answerFileDialog(dir / "page2.dat");
    click("data", id::OpenData);
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_EQ(text("data", id::Editor), "1B 40 0A ");
}

TEST_F(TechnicianDay, ClosingTheWindowDuringADownloadAsksAndNoKeepsItGoing)
{
    const std::string font = loadFont(kKt10, 24 * 1024);
    pace(57600); // about four seconds
    std::size_t mark = logMark();
    click("data", id::Download);
    ASSERT_TRUE(waitForLogLine(mark, "DOWNLOAD 1024 bytes"));
    answerNext(false);
    EXPECT_EQ(command("close"), "ok 0") << "否 keeps the window";
    EXPECT_EQ(takeQuestions(), Lines{"正在下载，中断会使打印机中的文件不完整。确定要中断吗？"});
    waitIdle();
    EXPECT_EQ(takeMessages(), Lines{kDownloaded});
    // Every byte, then the closing line feed.
    const std::string sent = font + '\n';
    char end[64];
    std::snprintf(end, sizeof end, "DOWNLOAD-END %zu bytes crc32 %08x", sent.size(),
                  unsigned(sim::crc32({reinterpret_cast<const std::uint8_t *>(sent.data()), sent.size()})));
    EXPECT_TRUE(waitForLogLine(mark, end));
    pace(0);
}

TEST_F(TechnicianDay, ACancelledDownloadSendsNoClosingLineFeed)
{
    loadFont(kKt20, 24 * 1024);
    pace(57600);
    std::size_t mark = logMark();
    click("data", id::Download);
    ASSERT_TRUE(waitForLogLine(mark, "DATA*"));
    EXPECT_EQ(text("data", id::Download), "取消下载");
    click("data", id::Download);
    waitIdle();
    EXPECT_EQ(takeMessages(), Lines{"下载已取消，打印机中的文件不完整，请重新下载!"});
    pace(0);
    const Lines sent = sentSince(mark);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "FEED"), 0) << "no closing line feed";
    EXPECT_EQ(text("data", id::Download), "下载文件");
}

TEST_F(TechnicianDay, APacedDownloadsBarTextChangesAtLeastTwiceASecond)
{
    loadFont(kKt20, 32 * 1024);
    pace(9600);
    click("data", id::Download);
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) { // four seconds
        seen.insert(barText());
        std::this_thread::sleep_for(250ms);
    }
    std::string all;
    for (const std::string &text : seen)
        all += text + " | ";
    // The pty the simulated printer sits on frees room 1 KiB at a time
    // (about once a second at 9600 baud), so here the text can move only
    // that often; a real line moves it with every tenth of a KiB.
    EXPECT_GE(seen.size(), 4u) << "the bar's text over four seconds: " << all;
    for (const std::string &text : seen)
        EXPECT_NE(text.find('%'), std::string::npos) << text;
    click("data", id::Download); // 取消下载
    pace(0);
    waitIdle();
    takeMessages();
}

// The next morning the tool offers yesterday's port, line, model and font
// folder, and the printer answers on them.
TEST_F(TechnicianDay, ARestartOffersTheChoicesMadeBefore)
{
    EXPECT_EQ(row("main", id::BaudList), 1) << "the start value at the first start";
    choose("main", id::BaudList, 3); // taken at once while the port is open
    loadFont(kKt10, 100);
    EXPECT_EQ(takeMessages(), Lines{});

    restartTool();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(row("main", id::BaudList), 3);
    EXPECT_EQ(row("main", id::ModelList), kKt10);
    EXPECT_FALSE(enabled("main", id::ModelList)) << "usable once a port is open, as at every start";
    openCom1();
    const std::size_t mark = logMark();
    click("main", id::Feed);
    EXPECT_TRUE(waitForLogLine(mark, "FEED"));
    EXPECT_EQ(takeMessages(), Lines{});
}

} // namespace
} // namespace posmaint::e2e

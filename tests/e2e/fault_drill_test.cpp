// Fault drills on the rig: the printer answers late, badly or not at all,
// stops taking bytes, or vanishes with its device node. The tool must say so,
// never hang, burn no CPU afterwards, and open the port again.

#include "rig.h"

#include <cstdio>
#include <thread>

namespace posmaint::e2e {
namespace {

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

const char *const kReplyFailed = "通讯错误!请检查串口配置!";
const char *const kCommError = "通讯错误!";
const char *const kDownloadFailed = "写入文件数据错误!请确定已打开端口!";

constexpr int kKt10 = 0;

class FaultDrill : public Rig {
protected:
    // Port time runs ten times faster in the tool: the 2 s reply window
    // passes in 200 ms, the 22 s deadline of a one-byte write in 2.2 s.
    virtual double clockScale() const { return 10; }

    void SetUp() override
    {
        startRig(clockScale());
        if (!HasFatalFailure())
            openCom1();
    }

    // The density (6E at the factory) or the left margin (07), on tab 0.
    void readSetting(int setting)
    {
        showTab(0);
        if (!checked("common", id::ReadModeRadio))
            click("common", id::ReadModeRadio);
        // Choosing a row empties the fields: only when it changes.
        if (row("common", id::SettingList) != setting)
            choose("common", id::SettingList, setting);
        click("common", id::ReadButton);
    }

    // A KT10 font file of `size` bytes, loaded and ready to download.
    void loadFont(std::size_t size)
    {
        showTab(2);
        choose("main", id::ModelList, kKt10);
        const auto path = dir / "font.zk";
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            content[i] = char(i * 31 + 7);
        writeFile(path, content);
        answerFileDialog(path);
        click("data", id::OpenFont);
        ASSERT_TRUE(enabled("data", id::Download));
    }
};

TEST_F(FaultDrill, PrinterStopsAnswering)
{
    setFault("answer-nothing");
    std::size_t mark = logMark();
    readSetting(0);
    EXPECT_EQ(takeMessages(), Lines{kReplyFailed});
    EXPECT_EQ(sentSince(mark), (Lines{"READ 02 -> 6e 00", "REPLY-DROPPED"}));

    showTab(1);
    mark = logMark();
    click("map", id::ReadAll);
    waitIdle();
    EXPECT_EQ(takeMessages(), Lines{kCommError});
    EXPECT_EQ(sentSince(mark), (Lines{"READ 00 -> 00 00", "REPLY-DROPPED"})) << "the read of all ends at the first word";
    EXPECT_EQ(text("map", 0), "00：") << "no label filled";

    setFault("none");
    expectRecovered();
    readSetting(0);
    EXPECT_EQ(text("common", id::ReadValue), "6E");
    EXPECT_EQ(takeMessages(), Lines{});
}

TEST_F(FaultDrill, LateSplitAndDoubledAnswersWithinTheWindow)
{
    const struct {
        const char *fault;
        const char *logged;
    } cases[] = {
        {"answer-late:30", "REPLY-LATE 30 ms"},
        {"answer-split:30", "REPLY-SPLIT 30 ms"},
        {"answer-extra", "REPLY-EXTRA 6e 00 6e 00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        readSetting(5);
        ASSERT_EQ(text("common", id::ReadValue), "07");

        setFault(c.fault);
        const std::size_t mark = logMark();
        readSetting(0);
        EXPECT_EQ(sentSince(mark), (Lines{"READ 02 -> 6e 00", c.logged}));
        EXPECT_EQ(takeMessages(), Lines{});
        EXPECT_EQ(text("common", id::ReadValue), "6E");

        // Bytes beyond the reply are never taken for the next one.
        setFault("none");
        readSetting(5);
        EXPECT_EQ(text("common", id::ReadValue), "07");
        EXPECT_EQ(takeMessages(), Lines{});
    }
    expectRecovered();
}

TEST_F(FaultDrill, AnswerAfterTheWindow)
{
    readSetting(0);
    ASSERT_EQ(text("common", id::ReadValue), "6E");
    setFault("answer-late:400"); // twice the 200 ms window
    const std::size_t mark = logMark();
    readSetting(0);
    EXPECT_EQ(takeMessages(), Lines{kReplyFailed});
    EXPECT_EQ(text("common", id::ReadValue), "6E") << "the field keeps the last good value";
    EXPECT_EQ(sentSince(mark), (Lines{"READ 02 -> 6e 00", "REPLY-LATE 400 ms"}));

    // The printer answers in order: a read while the late answer is still on
    // its way would get it. By the end of the idle check it has arrived, and
    // the next read must not take it for its own.
    setFault("none");
    expectRecovered();
    readSetting(5);
    EXPECT_EQ(text("common", id::ReadValue), "07");
    EXPECT_EQ(takeMessages(), Lines{});
}

TEST_F(FaultDrill, PrinterStopsTakingBytesDuringADownload)
{
    // Larger than anything the pty can hold while nobody reads it.
    loadFont(512 * 1024);
    std::size_t mark = logMark();
    printerCommand("rate 38400");
    ASSERT_TRUE(waitForLogLine(mark, "RATE 38400"));

    mark = logMark();
    click("data", id::Download);
    ASSERT_TRUE(waitForLogLine(mark, "DOWNLOAD 1024 bytes"));
    setFault("stop-taking");
    const auto stopped = std::chrono::steady_clock::now();
    waitIdle();
    const auto took = std::chrono::steady_clock::now() - stopped;
    EXPECT_EQ(takeMessages(), Lines{kDownloadFailed});
    // The scaled deadline is 2.2 s; the real one (22 s) would mean the
    // clock never reached the port.
    EXPECT_LT(took, 15s);

    // The printer takes what was left queued, ends download mode, and the
    // port opens again.
    printerCommand("rate 0");
    setFault("none");
    EXPECT_TRUE(waitForLogLine(mark, "DOWNLOAD-END*"));
    expectRecovered();
}

// A printer that stops taking bytes holds a command up to its write deadline
// (22 s; 2.2 s on this clock). Meanwhile the window repaints and answers at
// once, another command gets the busy message, and what shows after the
// wait is what the printer's silence means: nothing for a feed, the open
// error for an open whose probe was not taken.
TEST_F(FaultDrill, TheWindowAnswersWhileAPrinterHoldsACommand)
{
    choose("main", id::FlowControlList, 2); // XON/XOFF: the printer's XOFF stops the line
    click("main", id::OpenPort);
    ASSERT_EQ(portStatus(), " 端口状态： 打开串口成功!");
    printerCommand("xoff on");

    // Round trips of a repaint and of a ping while the command waits.
    auto answersWhileHeld = [&](const char *what) {
        std::chrono::steady_clock::duration slowest{};
        int rounds = 0;
        for (;;) {
            for (const char *line : {"repaint", "ping"}) {
                const auto start = std::chrono::steady_clock::now();
                EXPECT_EQ(command(line).rfind("ok", 0), 0u) << line;
                slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
            }
            if (++rounds == 2) {
                // Another command while this one holds the port.
                ok("press main " + std::to_string(id::SelfTest));
                EXPECT_EQ(takeMessages(), Lines{"端口正忙，请等待当前的读取或下载结束后再操作!"}) << what;
            }
            if (command("idle 0") == "ok")
                break;
            std::this_thread::sleep_for(20ms);
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count();
        std::printf("%s: %d rounds while held, slowest answer %lld ms\n", what, rounds, static_cast<long long>(ms));
        RecordProperty(std::string(what) + " slowest answer ms", static_cast<int>(ms));
        EXPECT_GT(rounds, 5) << what << ": the printer did not hold the command";
        // A frozen window would answer after the whole deadline.
        EXPECT_LT(slowest, 1s) << what;
    };

    setFault("stop-taking");
    takeMessages();
    ok("press main " + std::to_string(id::Feed));
    answersWhileHeld("feed");
    EXPECT_EQ(portStatus(), " 端口状态： 通讯错误!（打印机未接收数据）") << "a feed not taken says so";
    EXPECT_TRUE(takeMessages().empty());

    ok("press main " + std::to_string(id::OpenPort));
    answersWhileHeld("open");
    EXPECT_EQ(portStatus(), " 端口状态： 打开串口错误!（打印机未接收数据）") << "the probe was not taken";
    EXPECT_TRUE(takeMessages().empty());

    setFault("none");
    expectRecovered();
}

// A printer that vanishes fails the next call at once: nothing waits for a
// time-out, so these run on real time, where slowed answers stay far inside
// the reply window however busy the machine is.
class VanishDrill : public FaultDrill {
protected:
    double clockScale() const override { return 1; }
};

TEST_F(VanishDrill, PrinterVanishesDuringAReadOfAllWords)
{
    // Each answer 20 ms late: the 128 words take about 2.5 s, time enough to
    // pull the printer away in the middle.
    setFault("answer-late:20");
    showTab(1);
    const std::size_t mark = logMark();
    click("map", id::ReadAll);
    ASSERT_TRUE(waitForLogLine(mark, "READ 10 -> *"));
    printerCommand("vanish");
    waitIdle();
    EXPECT_EQ(takeMessages(), Lines{kCommError});
    EXPECT_TRUE(waitForLogLine(mark, "VANISH"));
    EXPECT_EQ(text("map", 0x0F), "0F：0F00") << "the words read before stay";
    EXPECT_EQ(text("map", 0x7F), "7F：") << "none after";

    restartPrinter();
    setFault("none");
    expectRecovered();
}

TEST_F(VanishDrill, PrinterVanishesDuringADownload)
{
    loadFont(64 * 1024);
    // Paced like a 38400 baud line, the download would take 17 s.
    std::size_t mark = logMark();
    printerCommand("rate 38400");
    ASSERT_TRUE(waitForLogLine(mark, "RATE 38400"));

    mark = logMark();
    click("data", id::Download);
    ASSERT_TRUE(waitForLogLine(mark, "DOWNLOAD 1024 bytes"));
    printerCommand("vanish");
    waitIdle();
    EXPECT_EQ(takeMessages(), Lines{kDownloadFailed});
    EXPECT_TRUE(enabled("data", id::Download)) << "the file stays loaded for another try";

    restartPrinter();
    mark = logMark();
    printerCommand("rate 0");
    ASSERT_TRUE(waitForLogLine(mark, "RATE unpaced"));
    expectRecovered();
}

TEST_F(VanishDrill, DeviceNodeDisappearsAndComesBack)
{
    const fs::path com1 = config / "posmaint" / "devices" / "com1";
    const std::size_t mark = logMark();
    printerCommand("vanish");
    ASSERT_TRUE(waitForLogLine(mark, "VANISH"));
    click("main", id::Feed); // into a device that is gone: nothing to see, nothing to hang on
    EXPECT_EQ(takeMessages(), Lines{});
    // COM1 now leads nowhere. (Another test may have been given the freed
    // pty number meanwhile; then there is nothing to check here.)
    if (!fs::exists(com1)) {
        click("main", id::OpenPort);
        EXPECT_EQ(portStatus(), " 端口状态： 打开串口错误!（设备不存在）");
    }
    EXPECT_EQ(command("ping"), "ok");

    restartPrinter();
    expectRecovered();
}

} // namespace
} // namespace posmaint::e2e

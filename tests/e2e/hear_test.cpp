// Hearing the printer on the rig: the status page's backup, compare and
// restore against the simulated printer's EEPROM, a restore the printer does
// not take, and the status refresh beside a download.

#include "rig.h"

#include "link/eeprom_backup.h"

#include <algorithm>
#include <thread>

namespace posmaint::e2e {
namespace {

using Lines = std::vector<std::string>;

// Row of the model list chosen before the download in StatusRefreshNeverEntersADownload.
constexpr int kKt20 = 1;
const char *const kDownloaded = "写入文件数据成功，请在打印机走纸后重新开关打印机(BOOTLOADER升级除外)!";
// The one line the result field holds when a compare finds no difference.
const char *const kSame = "打印机的全部128个配置位与备份文件相同。";

// Each test runs at real time (clock scale 1) with COM1 open and tab 3 shown, in that order, since
// openCom1 needs the running tool and printer.
class Hear : public Rig {
protected:
    void SetUp() override
    {
        startRig(1);
        openCom1();
        showTab(3);
    }

    // The printer's words set as the trainer types them; in force once the
    // printer has taken the next command after them.
    void setWords(const std::vector<std::pair<int, std::uint16_t>> &words)
    {
        // Each pair goes to the simulator as decimal numbers, so {0x40, 0x1234} is sent as "set 64
        // 4660"; setFault then waits for the FAULT none line, which comes after these set lines on
        // the same input.
        for (const auto &[address, value] : words)
            printerCommand("set " + std::to_string(address) + ' ' + std::to_string(value));
        setFault("none");
    }

    link::Backup readBackup(const std::filesystem::path &path)
    {
        // A file that does not parse fails the test with the parser's fault text, yet a default
        // Backup is returned so the caller's checks still run.
        const link::ParseResult parsed = link::parseBackup(readFile(path));
        EXPECT_TRUE(parsed.ok()) << link::backupFaultText(parsed);
        return parsed.backup.value_or(link::Backup{});
    }

    // Compares with the backup at `path`; the result field's lines.
    Lines compareWith(const std::filesystem::path &path)
    {
        // The dialog's answer is queued before the click that opens it.
        answerFileDialog(path);
        click("status", id::Compare);
        waitIdle();
        return split(text("status", id::BackupResult));
    }

    // Every newline starts a new line: "a\nb" gives two lines, "a\n" gives "a" and an empty line,
    // and an empty text gives one empty line.
    static Lines split(const std::string &text)
    {
        Lines lines;
        std::size_t from = 0;
        while (from <= text.size()) {
            // When no newline is left, find gives npos, and min turns that into the text's end.
            const std::size_t end = std::min(text.find('\n', from), text.size());
            lines.push_back(text.substr(from, end - from));
            from = end + 1;
        }
        return lines;
    }
};

TEST_F(Hear, BackupChangeCompareRestoreCompare)
{
    const auto backup = dir / "kt20.txt";
    answerFileDialog(backup);
    click("status", id::Backup);
    waitIdle();
    EXPECT_EQ(takeMessages(), Lines{"备份完成：全部128个配置位已保存到 " + backup.string()});
    const link::Backup taken = readBackup(backup);
    EXPECT_EQ(taken.model, link::PrinterModel::KT20);
    const std::string before = readFile(backup);

    // The printer before the technician's work: three words changed.
    std::uint16_t old05 = taken.words[0x05], old40 = taken.words[0x40], old7F = taken.words[0x7F];
    // XOR 0x0101 flips the lowest bit of both bytes of word 05, and 0x0800 flips one bit of word
    // 7F's high byte; word 40 is set to a fixed value.
    setWords({{0x05, std::uint16_t(old05 ^ 0x0101)}, {0x40, 0x1234}, {0x7F, std::uint16_t(old7F ^ 0x0800)}});
    auto word = [](std::uint16_t w) {
        char text[8];
        // The low byte comes first, so 0x1234 reads "3412", which is the printer side expected for
        // word 40.
        std::snprintf(text, sizeof text, "%02X%02X", w & 0xFF, w >> 8);
        return std::string(text);
    };
    EXPECT_EQ(compareWith(backup),
              (Lines{"有 3 个配置位与备份文件不同（地址：备份文件 / 打印机）：",
                     "05：" + word(old05) + " / " + word(std::uint16_t(old05 ^ 0x0101)),
                     "40：" + word(old40) + " / 3412", "7F：" + word(old7F) + " / " + word(std::uint16_t(old7F ^ 0x0800))}));
    EXPECT_EQ(takeMessages(), Lines{"有 3 个配置位与备份文件不同（地址：备份文件 / 打印机）："});

    // Restore writes exactly those three, with the access code, each read back.
    const std::size_t mark = logMark();
    answerFileDialog(backup);
    click("status", id::Restore);
    waitIdle();
    EXPECT_EQ(takeMessages(), Lines{"恢复完成：写入 3 个配置位，全部读回一致。请重新开关打印机，使配置生效!"});
    Lines writes;
    for (const std::string &line : logSince(mark))
        if (line.rfind("WRITE", 0) == 0)
            writes.push_back(line);
    // Three WRITE lines, not 128, means the 125 matching words were left alone.
    EXPECT_EQ(writes.size(), 3u) << "only the words that differ are written";
    EXPECT_TRUE(std::all_of(writes.begin(), writes.end(), [](const std::string &l) { return l.rfind("WRITE ", 0) == 0; }));

    EXPECT_EQ(compareWith(backup), Lines{kSame});
    EXPECT_EQ(readFile(backup), before) << "the backup file is only read";
}

TEST_F(Hear, RestoreToAPrinterThatIgnoresWritesReportsEveryWord)
{
    const auto backup = dir / "kt20.txt";
    answerFileDialog(backup);
    click("status", id::Backup);
    waitIdle();
    (void)takeMessages();
    const link::Backup taken = readBackup(backup);
    // One bit is flipped in each of words 10 and 11, so the restore has exactly two words to
    // write.
    setWords({{0x10, std::uint16_t(taken.words[0x10] ^ 0x0001)}, {0x11, std::uint16_t(taken.words[0x11] ^ 0x0100)}});
    printerCommand("writes ignore");
    setFault("none");

    answerFileDialog(backup);
    click("status", id::Restore);
    waitIdle();
    const Lines result = split(text("status", id::BackupResult));
    // The header, then one line per word whose read-back differs; since writes are ignored, both
    // restored words read back still flipped.
    ASSERT_EQ(result.size(), 3u) << text("status", id::BackupResult);
    EXPECT_EQ(result[0], "已写入 2 个配置位，其中 2 个读回不一致（地址：备份文件 / 读回）：");
    EXPECT_EQ(result[1].rfind("10：", 0), 0u);
    EXPECT_EQ(result[2].rfind("11：", 0), 0u);
    EXPECT_EQ(takeMessages(), Lines{result[0]});
}

TEST_F(Hear, AnotherModelsBackupIsRestoredOnlyWhenConfirmed)
{
    const auto backup = dir / "kt20.txt";
    answerFileDialog(backup);
    click("status", id::Backup);
    waitIdle();
    (void)takeMessages();
    setWords({{0x20, 0x0707}});

    choose("main", id::ModelList, 2); // HM30
    const std::size_t mark = logMark();
    // The model question is answered no before it is asked.
    answerNext(false);
    answerFileDialog(backup);
    click("status", id::Restore);
    waitIdle();
    EXPECT_EQ(takeQuestions(),
              Lines{"备份文件来自 TRX－KT20，当前机型为 TRX－HM30。确定要把它恢复到这台打印机吗？"});
    // sentSince ends at the self-test it sends, so an empty list means the declined restore sent
    // nothing.
    EXPECT_EQ(sentSince(mark), Lines{}) << "nothing went to the printer";
}

TEST_F(Hear, StatusRefreshNeverEntersADownload)
{
    ok("refresh-interval 20");
    printerCommand("status paper-near-end");
    setFault("none");
    click("status", id::AutoRefresh);
    ASSERT_TRUE(checked("status", id::AutoRefresh));
    const std::size_t before = logMark();
    // A first STATUS line proves the refresh is running before the download starts.
    ASSERT_TRUE(waitForLogLine(before, "STATUS 4 -> *"));

    // A file of plain characters: the printer logs it as data, and a status
    // request among its bytes would show as a STATUS line inside it.
    choose("main", id::ModelList, kKt20);
    std::string content(48 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = char(0x20 + (i * 7) % 95);
    writeFile(dir / "font.zk", content);
    showTab(2);
    answerFileDialog(dir / "font.zk");
    click("data", id::OpenFont);
    const std::size_t mark = logMark();
    click("data", id::Download);
    waitIdle();
    EXPECT_EQ(takeMessages(), Lines{kDownloaded});
    // The refresh goes on after the download.
    const std::size_t after = logMark();
    ASSERT_TRUE(waitForLogLine(after, "STATUS 1 -> *"));

    // mergeData joins the printer's run of DATA lines, so the whole file forms one line to compare
    // with dataLine(content).
    const Lines lines = mergeData(logSince(mark));
    const auto data = std::find_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("DATA ", 0) == 0; });
    ASSERT_NE(data, lines.end());
    EXPECT_EQ(*data, dataLine(content)) << "the file's bytes went out whole, nothing between them";
    ASSERT_NE(data + 1, lines.end());
    EXPECT_EQ(*(data + 1), "FEED");

    showTab(3);
    EXPECT_NE(text("status", id::StatusView).find("纸卷传感器：纸将尽"), std::string::npos) << text("status", id::StatusView);
    click("status", id::AutoRefresh);
    EXPECT_FALSE(checked("status", id::AutoRefresh));
}

} // namespace
} // namespace posmaint::e2e

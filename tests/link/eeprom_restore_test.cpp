// Backing up a printer, comparing and restoring, through a real pty to the
// simulated printer and on fake devices for what the sim cannot stage.

#include "link/eeprom_backup.h"
#include "printer_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

namespace posmaint::link {
// Readable failures.
void PrintTo(const WordDifference &d, std::ostream *os)
{
    // gtest prints a WordDifference through this function: the address in two hex digits and both
    // words in four. It sits in posmaint::link so that lookup finds it beside the type.
    char text[40];
    std::snprintf(text, sizeof text, "{%02X file %04X printer %04X}", d.address, d.file, d.printer);
    *os << text;
}

namespace {

using Status = RestoreResult::Status;
using testing::Answer;
using testing::Bytes;

const PrinterModelFacts &kt10() { return printerModelFacts(PrinterModel::KT10); }
const PrinterModelFacts &kt20() { return printerModelFacts(PrinterModel::KT20); }

// The write commands among bytes sent to a printer, as the sim logs them.
std::vector<std::string> writesIn(const Bytes &wire)
{
    // A fresh model decodes the whole byte log the same way the simulated printer does. Writes can
    // then be counted whatever reads are interleaved with them.
    sim::PrinterModel decoder;
    std::vector<sim::Event> events;
    decoder.feed(wire, events);
    std::vector<std::string> writes;
    for (const sim::Event &e : events) {
        if (e.line.starts_with("WRITE"))
            writes.push_back(e.line);
    }
    return writes;
}

std::string writeLine(int address, std::uint16_t value)
{
    char line[40];
    // Matches the simulated printer's log: address, then low byte, then high byte, in lower-case
    // hex. For example, (0x10, 0x0304) gives "WRITE 10 = 04 03".
    std::snprintf(line, sizeof line, "WRITE %02x = %02x %02x", address, value & 0xFF, value >> 8);
    return line;
}

std::vector<std::string> logWrites(const std::string &log)
{
    std::vector<std::string> writes;
    std::size_t start = 0;
    // Only lines that end with a newline are examined.
    for (std::size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1) {
        // Compares only the first five characters, so "WRITE-IGNORED" lines count as well.
        if (log.compare(start, 5, "WRITE") == 0)
            writes.push_back(log.substr(start, nl - start));
    }
    return writes;
}

EepromWords wordsOf(testing::Printer &printer)
{
    // Reads all kEepromWords words, one through each address.
    EepromWords words{};
    for (int a = 0; a < kEepromWords; ++a)
        words[std::size_t(a)] = printer.word(a);
    return words;
}

// The printer's words with these changed: what a backup taken before the
// changes holds.
Backup backupWith(testing::Printer &printer, const std::vector<std::pair<int, std::uint16_t>> &changes)
{
    // A KT20 backup with fixed stamp strings and the printer's current words.
    Backup b{PrinterModel::KT20, "2026-12-13T04:35:00Z", "1.4.0", wordsOf(printer)};
    for (const auto &[address, value] : changes)
        b.words[std::size_t(address)] = value;
    return b;
}

TEST(BackupRestoreOnSim, RestoresExactlyTheWordsChangedSinceTheBackup)
{
    // Each model gets a fresh simulated printer.
    for (const PrinterModelFacts *model : {&kt10(), &kt20()}) {
        SCOPED_TRACE(std::string(model->listText));
        testing::OnPty printer;
        sim::SimPrinter &sim = printer.printer.sim;
        // Values of 80 and above, which only a restore writes.
        sim.setWord(0x02, 0x80FF);
        sim.setWord(0x45, 0x1234);
        std::vector<std::pair<int, int>> progress;
        // The callback fires once per word read, so 128 words give 128 calls that end at (128,
        // 128).
        const BackupResult backedUp = backupPrinter(printer.port(), *model, "2026-12-13T04:35:00Z", "1.4.0",
                                                    [&](int done, int total) { progress.emplace_back(done, total); });
        ASSERT_EQ(backedUp.status, ReadAllResult::Status::Done);
        ASSERT_TRUE(backedUp.backup);
        const Backup &backup = *backedUp.backup;
        EXPECT_EQ(backup.words, sim.words());
        EXPECT_TRUE(sameModel(backup, *model));
        ASSERT_EQ(progress.size(), 128u);
        EXPECT_EQ(progress.back(), std::make_pair(128, 128));
        // The file is what the window saves and loads.
        const ParseResult reloaded = parseBackup(formatBackup(backup));
        ASSERT_TRUE(reloaded.ok()) << backupFaultText(reloaded);

        // Someone changes four words, first and last among them.
        const std::vector<WordDifference> changes{
            {0x00, backup.words[0x00], 0x5555}, {0x02, 0x80FF, 0x0006},
            {0x45, 0x1234, 0x1235},             {0x7F, backup.words[0x7F], 0xFFFF}};
        for (const WordDifference &c : changes)
            sim.setWord(c.address, c.printer);
        const WordsReadResult before = readPrinterWords(printer.port(), *model);
        ASSERT_TRUE(before.done());
        // compare lists each differing word in address order, with the file value and the printer
        // value.
        EXPECT_EQ(compare(*reloaded.backup, before.words).differences, changes);

        // The log length before the restore, so that only the restore's own lines are checked.
        const std::size_t logBefore = sim.log().size();
        progress.clear();
        const RestoreResult restored =
            restore(printer.port(), *model, *reloaded.backup, before.words,
                    [&](int done, int total) { progress.emplace_back(done, total); });
        EXPECT_EQ(restored.status, Status::Done);
        EXPECT_TRUE(restored.allEqual());
        // written holds the addresses in ascending order. Progress counts only the differing
        // words: four words give (1,4) through (4,4).
        EXPECT_EQ(restored.written, (std::vector<int>{0x00, 0x02, 0x45, 0x7F}));
        EXPECT_TRUE(restored.notEqual.empty());
        EXPECT_EQ(restored.failedAt, -1);
        EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
        std::vector<std::string> expectedWrites;
        for (const WordDifference &c : changes)
            expectedWrites.push_back(writeLine(c.address, c.file));
        // Each changed word is written once with the backup's value. For example, word 0x02 goes
        // back to 0x80FF as "WRITE 02 = ff 80".
        EXPECT_EQ(logWrites(sim.log().substr(logBefore)), expectedWrites);

        const WordsReadResult after = readPrinterWords(printer.port(), *model);
        ASSERT_TRUE(after.done());
        // Checked against the first backup, not the reloaded copy.
        EXPECT_TRUE(compare(backup, after.words).same());
    }
}

TEST(BackupRestoreOnSim, NothingDifferingWritesNothing)
{
    testing::OnPty printer;
    const Backup backup = backupWith(printer, {});
    const RestoreResult restored = restore(printer.port(), kt20(), backup, backup.words);
    EXPECT_EQ(restored.status, Status::Done);
    EXPECT_TRUE(restored.written.empty());
    // The marker is the first and only byte received, which proves the restore sent nothing.
    const Bytes marker{0x0A};
    ASSERT_TRUE(printer.port()->write(marker).ok());
    EXPECT_EQ(printer.received(1), marker);
}

// The simulated printer told to keep no write: every word comes back as it
// was, and each is reported with both values.
TEST(BackupRestoreOnSim, APrinterIgnoringWritesHasEveryWordReported)
{
    testing::OnPty printer;
    sim::SimPrinter &sim = printer.printer.sim;
    const EepromWords now = sim.words();
    // The backup differs from the printer only at 0x03 and 0x7F.
    const Backup backup = backupWith(printer, {{0x03, 0x0042}, {0x7F, 0x0101}});
    sim.setIgnoreWrites(true);
    const RestoreResult restored = restore(printer.port(), kt20(), backup, now);
    EXPECT_EQ(restored.status, Status::NotEqual);
    EXPECT_EQ(restored.written, (std::vector<int>{0x03, 0x7F}));
    // Each word that was written but read back unchanged is reported with the file value and the
    // value the printer still holds.
    EXPECT_EQ(restored.notEqual,
              (std::vector<WordDifference>{{0x03, 0x0042, now[0x03]}, {0x7F, 0x0101, now[0x7F]}}));
    EXPECT_EQ(sim.words(), now);
    // The simulated printer logs the command it dropped. The log is printed if the check fails.
    EXPECT_NE(sim.log().find("WRITE-IGNORED 03 = 42 00"), std::string::npos) << sim.log();
}

class RestoreOnBothDevices : public ::testing::TestWithParam<bool> {};

TEST_P(RestoreOnBothDevices, CancelledMidRestoreSaysWhichWordsWereWritten)
{
    const std::unique_ptr<testing::Printer> printer = testing::makePrinter(GetParam());
    const EepromWords original = wordsOf(*printer);
    const Backup backup = backupWith(*printer, {{0x03, 0x0102}, {0x10, 0x0304}, {0x20, 0x0506}, {0x30, 0x0708}});
    int done = 0;
    const RestoreResult restored = restore(
        printer->port(), kt20(), backup, original, [&](int d, int) { done = d; }, [&] { return done == 2; });
    EXPECT_EQ(restored.status, Status::Cancelled);
    EXPECT_EQ(restored.written, (std::vector<int>{0x03, 0x10}));
    EXPECT_TRUE(restored.notEqual.empty());
    // The read-back of the last word written has been answered: everything
    // sent has reached the printer.
    EXPECT_EQ(writesIn(printer->received(0)),
              (std::vector<std::string>{writeLine(0x03, 0x0102), writeLine(0x10, 0x0304)}));
    // The last word written before the cancel has reached the printer, and the next word is
    // untouched.
    EXPECT_EQ(printer->word(0x10), 0x0304);
    EXPECT_EQ(printer->word(0x20), original[0x20]);
}

INSTANTIATE_TEST_SUITE_P(Devices, RestoreOnBothDevices, ::testing::Values(false, true), testing::deviceName);

// Answers reads from its words and takes writes without keeping them, as a
// printer with a write-protected EEPROM does.
class IgnoringPrinter {
public:
    IgnoringPrinter() : fake(port::testing::openFakePort(port::PortKind::Serial))
    {
        // Snapshots the words, feeds the chunk, then puts the snapshot back. Reads are answered
        // from the words, and writes are parsed but never kept.
        fake.device->setResponder([this](std::span<const std::uint8_t> taken) {
            std::lock_guard lock(m_mutex);
            std::vector<sim::Event> events;
            const sim::EepromWords kept = m_model.words();
            m_model.feed(taken, events);
            m_model.words() = kept;
            Bytes out;
            for (const sim::Event &e : events)
                out.insert(out.end(), e.reply.begin(), e.reply.end());
            return out;
        });
    }
    // Clears the responder before the members go, because the lambda captures this.
    ~IgnoringPrinter() { fake.device->setResponder(nullptr); }
    IgnoringPrinter(const IgnoringPrinter &) = delete;
    IgnoringPrinter &operator=(const IgnoringPrinter &) = delete;

    EepromWords words()
    {
        std::lock_guard lock(m_mutex);
        return m_model.words();
    }

    port::testing::FakePort fake;

private:
    std::mutex m_mutex;
    sim::PrinterModel m_model;
};

TEST(Restore, APrinterThatKeepsNoWriteHasEveryWordReported)
{
    IgnoringPrinter printer;
    const EepromWords now = printer.words();
    Backup backup{PrinterModel::KT20, "", "", now};
    backup.words[0x01] = 0x00AA;
    backup.words[0x40] = 0xBB00;
    backup.words[0x7E] = 0xCCDD;
    const RestoreResult restored = restore(printer.fake.port, kt20(), backup, now);
    EXPECT_EQ(restored.status, Status::NotEqual);
    EXPECT_FALSE(restored.allEqual());
    EXPECT_EQ(restored.written, (std::vector<int>{0x01, 0x40, 0x7E}));
    EXPECT_EQ(restored.notEqual, (std::vector<WordDifference>{
                                     {0x01, 0x00AA, now[0x01]}, {0x40, 0xBB00, now[0x40]}, {0x7E, 0xCCDD, now[0x7E]}}));
    // A word that reads back wrong is written only once and is not retried.
    EXPECT_EQ(writesIn(printer.fake.device->written()).size(), 3u) << "each written once, none retried";
}

TEST(Restore, AFaultEndsTheRunAndSaysWhatWasWritten)
{
    // Each word costs 9 bytes of write and 3 of read-back; the backup
    // differs in words 05, 06 and 07.
    constexpr std::size_t kPerWord = 9 + 3;
    using Stage = std::function<void(testing::FakePrinter &)>;
    // Each case lists how the fault is staged, whether the progress callback releases the port,
    // and the expected status, written addresses, failing address and number of write commands
    // that reached the device.
    const struct {
        const char *name;
        port::PortKind kind;
        Stage stage;
        bool releaseAfterFirst; // from the progress callback
        Status status;
        std::vector<int> written;
        int failedAt;
        std::size_t writesSent;
    } cases[] = {
        {"second write not taken", port::PortKind::Serial,
         [](auto &p) { p.onTaken(kPerWord, [](auto &d) { d.failNextWrites(1); }); }, false, Status::Failed, {5},
         6, 1},
        {"second read-back unanswered", port::PortKind::Serial,
         [](auto &p) { p.answer([](int read) { return read == 1 ? Answer::Nothing : Answer::Normal; }); }, false,
         Status::Failed, {5, 6}, 6, 2},
        // Whether the printer kept a write cut off by its going is not known:
        // not counted as written, and named where the run failed.
        {"device gone while taking the second write", port::PortKind::Serial,
         [](auto &p) { p.onTaken(kPerWord + 9, [](auto &d) { d.vanish(); }); }, false, Status::Failed, {5}, 6, 2},
        {"port released after the first word", port::PortKind::Serial, [](auto &) {}, true, Status::PortClosed, {5},
         6, 1},
        {"parallel port cannot read back", port::PortKind::Parallel, [](auto &) {}, false, Status::Failed, {}, 5, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const port::ScaledClock clock(1000); // the unanswered read-back's window in 2 ms
        testing::FakePrinter printer(clock, c.kind);
        c.stage(printer);
        const std::shared_ptr<port::Port> port = printer.fake.port;
        // The restore's idea of the printer's current words, taken from the fake's own model.
        EepromWords now{};
        for (int a = 0; a < kEepromWords; ++a)
            now[std::size_t(a)] = printer.word(a);
        Backup backup{PrinterModel::KT20, "", "", now};
        // Backup words 5, 6 and 7 become 0x1105, 0x1106 and 0x1107.
        for (const int a : {5, 6, 7})
            backup.words[std::size_t(a)] = std::uint16_t(0x1100 + a);
        // Runs after each written word. When releaseAfterFirst is set, the port is already closed
        // once word 5 is done, and the restore ends with PortClosed at word 6.
        const auto release = [&](int, int) {
            if (c.releaseAfterFirst)
                port->release();
        };
        const RestoreResult restored = restore(port, kt20(), backup, now, release);
        EXPECT_EQ(restored.status, c.status);
        EXPECT_EQ(restored.written, c.written);
        EXPECT_EQ(restored.failedAt, c.failedAt);
        // No case reaches a comparison of read-back values, so no word is reported as unequal.
        EXPECT_TRUE(restored.notEqual.empty());
        // The device-gone case sends two writes but counts only word 5 as written: the trigger at
        // 12 + 9 = 21 bytes fires after the second write has been taken.
        EXPECT_EQ(writesIn(printer.fake.device->written()).size(), c.writesSent);
    }
}

TEST(Restore, NoPortFailsAtTheFirstDifferingWord)
{
    Backup backup;
    EepromWords now{};
    now[0x09] = 1;
    // With no port, the run fails at the first address where now differs from the backup, here
    // 0x09, before anything is written.
    const RestoreResult restored = restore(nullptr, kt20(), backup, now);
    EXPECT_EQ(restored.status, Status::Failed);
    EXPECT_EQ(restored.failedAt, 0x09);
    EXPECT_TRUE(restored.written.empty());
}

TEST(Backup, StoppedOrFailedGivesNoBackup)
{
    const struct {
        const char *name;
        // A cancelAfter of 0 stops the run before the first word is read, because the check
        // already matches when done is still 0.
        int cancelAfter;   // words; -1 never
        int unansweredRead; // -1 none
        ReadAllResult::Status status;
        int count;
    } cases[] = {
        {"cancelled before the first word", 0, -1, ReadAllResult::Status::Stopped, 0},
        {"cancelled after 41 words", 41, -1, ReadAllResult::Status::Stopped, 41},
        {"no reply for word 10", -1, 0x10, ReadAllResult::Status::Failed, 0x10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const port::ScaledClock clock(1000);
        testing::FakePrinter printer(clock);
        // Reads are counted from 0, so reads 0 to 15 are answered and read 16 (0x10) is not, which
        // gives a count of 16.
        printer.answer([&](int read) { return read == c.unansweredRead ? Answer::Nothing : Answer::Normal; });
        int done = 0;
        const BackupResult result = backupPrinter(
            printer.fake.port, kt10(), "t", "v", [&](int d, int) { done = d; },
            [&] { return done == c.cancelAfter; });
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.count, c.count);
        EXPECT_FALSE(result.backup.has_value());
        EXPECT_EQ(done, c.count);
        // Nothing read after the stop.
        const std::size_t reads = std::size_t(c.count) + (c.status == ReadAllResult::Status::Failed ? 1 : 0);
        EXPECT_EQ(printer.fake.device->written().size(), reads * 3);
    }
}

} // namespace
} // namespace posmaint::link

// The read-all loop on the fake device and through a real pty to the
// simulated printer. Reply windows run on scaled clocks or end early, so no
// case waits out a real second.

#include "link/read_all.h"
#include "printer_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>

namespace posmaint::link {
namespace {

using namespace std::chrono_literals;
using port::PortError;
using Status = ReadAllResult::Status;
using testing::Answer;
using testing::Bytes;
using Word = std::tuple<int, std::uint8_t, std::uint8_t>;

const PrinterModelFacts &kt10() { return printerModelFacts(PrinterModel::KT10); }
const PrinterModelFacts &kt20() { return printerModelFacts(PrinterModel::KT20); }

// The expected wire bytes for addresses from..to-1: a three-byte read command per address, whose
// last byte comes from the model. For KT10, addresses 0 and 1 end in 0x80 and 0x81, since its
// command byte has the high bit set.
Bytes readCommands(const PrinterModelFacts &model, int from, int to)
{
    Bytes wire;
    for (int address = from; address < to; ++address)
        wire.insert(wire.end(), {0x1B, 0x6A, model.readCommandByte(std::uint8_t(address))});
    return wire;
}

// Collects what the loop hands over; stops after `stopAfter` words.
struct Collector {
    // Each word as (address, low, high), in the order it was handed over.
    std::vector<Word> words;
    // A word count never equals -1, so by default the run is never stopped.
    int stopAfter = -1;
    // Runs after the word is recorded, so it sees the new size of words.
    std::function<void()> onEach;
    WordRead callback()
    {
        return [this](int address, std::uint8_t low, std::uint8_t high) {
            words.emplace_back(address, low, high);
            if (onEach)
                onEach();
            // Returning false asks readAllWords to stop. With stopAfter 41, the 41st word is still
            // recorded before false is returned.
            return int(words.size()) != stopAfter;
        };
    }
};

// The expected words taken from the printer's own memory, low byte first. For example, 0xFF0A at
// address 0 gives (0, 0x0A, 0xFF).
std::vector<Word> wordsOf(testing::Printer &printer, int count)
{
    std::vector<Word> words;
    for (int a = 0; a < count; ++a) {
        const std::uint16_t w = printer.word(a);
        words.emplace_back(a, std::uint8_t(w & 0xFF), std::uint8_t(w >> 8));
    }
    return words;
}

// Each case runs on the fake device (false) and on the pty (true).
class ReadAllOnBothDevices : public ::testing::TestWithParam<bool> {
protected:
    bool onPty() const { return GetParam(); }
    // The reference dynamic_cast throws if the parameter chose the other device, so each accessor
    // is used only in its own branch.
    sim::SimPrinter &sim() { return dynamic_cast<testing::OnPty &>(*printer).printer.sim; }
    testing::FakePrinter &fake() { return dynamic_cast<testing::OnFake &>(*printer).printer; }

    void open(const port::Clock &clock = port::steadyClock())
    {
        // The clock must outlive the printer, which is why scaled is a member declared before it.
        printer = testing::makePrinter(onPty(), clock);
        port = printer->port();
        ASSERT_NE(port, nullptr);
    }

    // Outlives the printer, whose port and device keep a reference.
    // The one reply that never comes is waited for in 250 ms.
    const port::ScaledClock scaled{4};
    std::unique_ptr<testing::Printer> printer;
    // A copy of the printer's port, which release threads and log sinks capture.
    std::shared_ptr<port::Port> port;
};

TEST_P(ReadAllOnBothDevices, ReadsAllWordsInOrderWithEachModelsCommandBytes)
{
    open();
    // High bytes of every kind, so a swapped or dropped byte shows.
    printer->setWord(0x00, 0xFF0A);
    printer->setWord(0x4E, 0x0007);
    printer->setWord(0x7F, 0x8001);
    // All four models read from one printer, so their commands accumulate into one stream on the
    // wire.
    Bytes wire;
    for (const PrinterModelFacts &model : printerModels()) {
        Collector got;
        // Every model reads the same memory, so the words are the same each time; only the command
        // bytes differ.
        const ReadAllResult result = readAllWords(port, model, got.callback());
        EXPECT_EQ(result.status, Status::Done) << model.listText;
        EXPECT_EQ(result.words, 128) << model.listText;
        EXPECT_EQ(got.words, wordsOf(*printer, 128)) << model.listText;
        const Bytes commands = readCommands(model, 0, 128);
        wire.insert(wire.end(), commands.begin(), commands.end());
    }
    // On the pty, received waits for the whole stream. On the fake, it returns what has been
    // written already.
    EXPECT_EQ(printer->received(wire.size()), wire);
}

TEST_P(ReadAllOnBothDevices, NoReplyFailsAtThatAddressAfterHandingOverTheWordsBefore)
{
    const port::Clock &clock = scaled;
    open(clock);
    // On the pty, the fault is switched on when the simulator logs the read of word 0x0F, so 0x0F
    // is still answered and 0x10 is the first silent read. The fake counts reads from 0, so read
    // 0x10 is word 0x10.
    if (onPty()) {
        sim().setLogSink([this](const std::string &line) {
            if (line.starts_with("READ 0f "))
                sim().setFault(sim::Fault::AnswerNothing); // from the next read on
        });
    } else {
        fake().answer([](int read) { return read == 0x10 ? Answer::Nothing : Answer::Normal; });
    }
    Collector got;
    // Timed on the scaled clock, so the window comparisons below are in the clock's own units.
    const auto start = clock.now();
    const ReadAllResult result = readAllWords(port, kt20(), got.callback());
    EXPECT_EQ(result.status, Status::Failed);
    EXPECT_EQ(result.words, 0x10);
    EXPECT_EQ(got.words, wordsOf(*printer, 0x10));
    const auto took = clock.now() - start;
    // The KT20 run must wait out its 1000 ms read-all window but stay under the 2000 ms
    // single-read window.
    EXPECT_GE(took, kt20().readAllWindow);
    EXPECT_LT(took, kt20().readWindow) << "the single read's window, not the read-all's";
    // 0x11 commands: words 0 to 0x10, including the one that got no reply.
    const Bytes wire = readCommands(kt20(), 0, 0x11);
    EXPECT_EQ(printer->received(wire.size()), wire) << "nothing sent after the failed address";
}

TEST_P(ReadAllOnBothDevices, StopsWhenTheCallbackSaysSo)
{
    open();
    Collector got;
    got.stopAfter = 41;
    const ReadAllResult result = readAllWords(port, kt10(), got.callback());
    EXPECT_EQ(result.status, Status::Stopped);
    EXPECT_EQ(result.words, 41);
    EXPECT_EQ(got.words, wordsOf(*printer, 41));
    // Something sent afterwards shows that no read followed the stop.
    const Bytes marker{0x0A};
    // Written after the run: if a read had followed the stop, its command would appear before this
    // marker.
    ASSERT_TRUE(port->write(marker).ok());
    Bytes wire = readCommands(kt10(), 0, 41);
    wire.push_back(0x0A);
    EXPECT_EQ(printer->received(wire.size()), wire);
}

TEST_P(ReadAllOnBothDevices, ReleaseWhileWaitingForAReplyEndsTheRunAtOnce)
{
    open();
    // The port is released while the read of word 20 waits for its reply:
    // on the pty as soon as the printer has decoded the command (before it
    // answers), on the fake once the reader blocks.
    std::thread releaser;
    if (onPty()) {
        sim().setLogSink([this, port = port](const std::string &line) {
            // 0x94 is KT10's command byte for word 20: 0x14 with the high bit set.
            if (line.starts_with("READ 94 "))
                port->release();
        });
    } else {
        // Word 20 is read number 20, counted from 0. It gets no reply, so the reader waits until
        // the port is released.
        fake().answer([](int read) { return read == 20 ? Answer::Nothing : Answer::Normal; });
        releaser = std::thread([this] {
            // Once the command for word 20 is out, the reader's only wait
            // left is for its reply.
            while (fake().fake.device->written().size() < 21 * 3)
                std::this_thread::sleep_for(1ms);
            if (fake().fake.device->waitUntilBlocked(1, 10s))
                port->release();
        });
    }
    Collector got;
    // Measured in real time with the default clock. The release must end the wait well before
    // KT10's 2000 ms window.
    const auto start = std::chrono::steady_clock::now();
    const ReadAllResult result = readAllWords(port, kt10(), got.callback());
    const auto took = std::chrono::steady_clock::now() - start;
    if (releaser.joinable())
        releaser.join();
    EXPECT_EQ(result.status, Status::PortClosed);
    // Words 0 to 19 were handed over; word 20's reply never came.
    EXPECT_EQ(result.words, 20);
    EXPECT_EQ(got.words, wordsOf(*printer, 20));
    EXPECT_LT(took, kt10().readAllWindow) << "waited out the window";
    EXPECT_TRUE(port->isReleased());
}

// deviceName names the two instances Fake and Pty.
INSTANTIATE_TEST_SUITE_P(Devices, ReadAllOnBothDevices, ::testing::Values(false, true), testing::deviceName);

// An answer that comes twice: the second copy reaches the port after the
// reply was taken, and must not pass for the next word's reply.
TEST(ReadAllOnSim, AnAnswerSentTwiceDoesNotShiftTheWords)
{
    testing::OnPty printer;
    printer.printer.sim.setFault(sim::Fault::AnswerExtra);
    Collector got;
    const ReadAllResult result = readAllWords(printer.port(), kt20(), got.callback());
    EXPECT_EQ(result.status, Status::Done);
    // Every word matches memory, so no duplicate copy was read as a later word's reply.
    EXPECT_EQ(got.words, wordsOf(printer, 128));
}

// ---------------------------------------------------------------------------
// What only the fake device can stage.

TEST(ReadAll, AOneByteReplyGivesHighByteZeroAndTheRunGoesOn)
{
    const port::ScaledClock clock(1000);
    testing::FakePrinter printer(clock);
    printer.setWord(0x05, 0x3344);
    printer.setWord(0x06, 0x5566);
    // Read 5 gets only the first byte of its reply, 0x44 of 0x3344.
    printer.answer([](int read) { return read == 0x05 ? Answer::FirstByteOnly : Answer::Normal; });
    Collector got;
    const ReadAllResult result = readAllWords(printer.fake.port, kt20(), got.callback());
    EXPECT_EQ(result.status, Status::Done);
    ASSERT_EQ(got.words.size(), 128u);
    // The missing high byte becomes 0. The next word still reads whole, 0x5566 as 0x66 and 0x55,
    // so the run stayed aligned.
    EXPECT_EQ(got.words[0x05], Word(0x05, 0x44, 0x00));
    EXPECT_EQ(got.words[0x06], Word(0x06, 0x66, 0x55));
}

TEST(ReadAll, ReleasedOrInterruptedUnderTheRunIsPortClosed)
{
    using End = std::function<void(port::Port &)>;
    const struct {
        const char *name;
        End end;
        bool whileWaiting; // else between two words, from the callback
    } cases[] = {
        {"released while waiting", [](port::Port &p) { p.release(); }, true},
        {"interrupted while waiting", [](port::Port &p) { p.interrupt(); }, true},
        {"released between words", [](port::Port &p) { p.release(); }, false},
        {"interrupted between words", [](port::Port &p) { p.interrupt(); }, false},
    };
    for (const auto &c : cases) {
        testing::FakePrinter printer;
        const std::shared_ptr<port::Port> port = printer.fake.port;
        Collector got;
        std::thread ender;
        if (c.whileWaiting) {
            // Reads 7 and later get no reply, so once eight commands (24 bytes) are out, the
            // reader blocks on word 7.
            printer.answer([](int read) { return read >= 7 ? Answer::Nothing : Answer::Normal; });
            ender = std::thread([&] {
                while (printer.fake.device->written().size() < 8 * 3)
                    std::this_thread::sleep_for(1ms);
                if (printer.fake.device->waitUntilBlocked(1, 10s))
                    c.end(*port);
            });
        } else {
            // Ends the port inside the seventh callback, before the eighth read begins.
            got.onEach = [&] {
                if (got.words.size() == 7)
                    c.end(*port);
            };
        }
        const auto start = std::chrono::steady_clock::now();
        const ReadAllResult result = readAllWords(port, kt10(), got.callback());
        const auto took = std::chrono::steady_clock::now() - start;
        if (ender.joinable())
            ender.join();
        EXPECT_EQ(result.status, Status::PortClosed) << c.name;
        EXPECT_EQ(result.words, 7) << c.name;
        EXPECT_EQ(got.words.size(), 7u) << c.name;
        // Real time: the run must end well before KT10's 2000 ms window.
        EXPECT_LT(took, kt10().readAllWindow) << c.name;
    }
}

TEST(ReadAll, DeviceFaultsFailAtTheirAddress)
{
    using Stage = std::function<void(testing::FakePrinter &)>;
    const struct {
        const char *name;
        port::PortKind kind;
        Stage stage;
        int words;       // handed over before the failure
        std::size_t sent; // bytes on the wire
    } cases[] = {
        {"command write fails", port::PortKind::Serial,
         [](auto &p) { p.onTaken(30 * 3, [](auto &d) { d.failNextWrites(1); }); }, 30, 30 * 3},
        {"command cut short", port::PortKind::Serial,
         [](testing::FakePrinter &p) {
             // Once 30 commands are taken, the next write is cut short so only 2 more bytes
             // arrive. After those, the device stops accepting, leaving word 30's command
             // incomplete.
             p.onTaken(30 * 3, [&p](auto &d) {
                 d.takeAtMost(2, 1);
                 p.onTaken(30 * 3 + 2, [](auto &device) { device.setAccepting(false); });
             });
         },
         30, 30 * 3 + 2},
        {"device vanishes", port::PortKind::Serial,
         [](auto &p) { p.onTaken(13 * 3, [](auto &d) { d.vanish(); }); }, 12, 13 * 3},
        {"parallel port cannot answer", port::PortKind::Parallel, [](auto &) {}, 0, 3},
    };
    // Every case's written bytes must be a prefix of this stream.
    const Bytes all = readCommands(kt20(), 0, 128);
    for (const auto &c : cases) {
        const port::ScaledClock clock(10000); // write deadlines and reply windows in milliseconds
        testing::FakePrinter printer(clock, c.kind);
        c.stage(printer);
        Collector got;
        const ReadAllResult result = readAllWords(printer.fake.port, kt20(), got.callback());
        EXPECT_EQ(result.status, Status::Failed) << c.name;
        // In the vanish case 13 commands are on the wire but 12 words are handed over, since the
        // device vanishes as the 13th command lands. The parallel port sends one command, then
        // fails for want of input.
        EXPECT_EQ(result.words, c.words) << c.name;
        EXPECT_EQ(int(got.words.size()), c.words) << c.name;
        EXPECT_EQ(printer.fake.device->written(), Bytes(all.begin(), all.begin() + std::ptrdiff_t(c.sent))) << c.name;
    }
}

TEST(ReadAll, NoPortFailsAtTheFirstAddress)
{
    Collector got;
    // Without a port the run fails at once: no words, no callbacks.
    const ReadAllResult result = readAllWords(nullptr, kt10(), got.callback());
    EXPECT_EQ(result.status, Status::Failed);
    EXPECT_EQ(result.words, 0);
    EXPECT_TRUE(got.words.empty());
}

} // namespace
} // namespace posmaint::link

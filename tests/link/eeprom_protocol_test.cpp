// The EEPROM commands and the reply reader: the wire-level cases on the fake
// device and through a real pseudo-terminal to the simulated printer; the
// failures only a fake (or the sim's faults) can stage, with scaled clocks so
// that no case waits out a real reply window.

#include "link/eeprom_protocol.h"
#include "link/hex_codec.h"
#include "testing/fake_channel.h"
#include "sim/printer_model.h"
#include "sim/sim_printer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace posmaint::link {
namespace {

using namespace std::chrono_literals;
using port::PortError;
using port::PortKind;
using Bytes = std::vector<std::uint8_t>;
using Status = Reply::Status;
using Strings = std::vector<std::string>;

// The three-byte read command as it should appear on the wire: two fixed bytes, then the address
// byte unchanged, so 0x85 goes out as 0x85.
Bytes readCommand(std::uint8_t address) { return {0x1B, 0x6A, address}; }
// The nine-byte write command: six fixed header bytes, then the word's low byte, high byte and
// address. The failure cases below count byte offsets in this layout: header 0 to 5, low 6, high
// 7, address 8.
Bytes writeCommand(std::uint8_t low, std::uint8_t high, std::uint8_t address)
{
    return {0x1B, 0x73, 0x51, 0x44, 0xA7, 0xC5, low, high, address};
}
// Appends the parts in order. Used to build the expected log of several commands sent one after
// another.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// How the fake printer answers a read.
enum class Answer { Normal, Nothing, FirstByteOnly, WithStrays };

// A fake device that decodes what it takes as the simulated printer does
// (commands may arrive in pieces; the model keeps its own buffer) and
// answers reads as told.
class FakePrinter {
public:
    // Routes every chunk the fake device takes through respond, so replies come from the model's
    // words rather than from canned bytes. The clock lets a case shrink the reply windows.
    explicit FakePrinter(const port::Clock &clock = port::steadyClock(), PortKind kind = PortKind::Serial)
        : fake(port::testing::openFakePort(kind, clock))
    {
        fake.device->setResponder([this](std::span<const std::uint8_t> taken) { return respond(taken); });
    }
    // The port outlives this object's members while it is released.
    ~FakePrinter() { fake.device->setResponder(nullptr); }
    // Copying is deleted because the responder lambda captures this. A copy would leave the device
    // calling back into the original object.
    FakePrinter(const FakePrinter &) = delete;
    FakePrinter &operator=(const FakePrinter &) = delete;

    // Applies to every later read until it is called again. The strays are used only with
    // WithStrays, where they are appended after each reply. The lock is needed because respond
    // runs on the writing thread.
    void answer(Answer how, Bytes strays = {})
    {
        std::lock_guard lock(m_mutex);
        m_answer = how;
        m_strays = std::move(strays);
    }
    // Writes straight into the model's table with no range check, so callers keep the address
    // within it.
    void setWord(int address, std::uint16_t value)
    {
        std::lock_guard lock(m_mutex);
        m_model.words()[std::size_t(address)] = value;
    }
    std::uint16_t word(int address)
    {
        std::lock_guard lock(m_mutex);
        return m_model.words()[std::size_t(address)];
    }
    // Runs once the device has taken `count` bytes in all (on the writing
    // thread, as the device takes them).
    void onTaken(std::size_t count, std::function<void(port::testing::FakeDevice &)> action)
    {
        std::lock_guard lock(m_mutex);
        m_trigger = {count, std::move(action)};
    }

    // Tests stage faults on fake.device directly and hand fake.port to the code under test.
    port::testing::FakePort fake;

private:
    // An empty action means no trigger is pending.
    struct Trigger {
        std::size_t at = 0;
        std::function<void(port::testing::FakeDevice &)> action;
    };

    // The device calls this with each chunk it takes. The model keeps partial commands between
    // calls and emits one event per complete command. Every event that carries a reply is shaped
    // by m_answer. For example, reading a word of 0x0110 with FirstByteOnly returns only 0x10, the
    // low byte.
    Bytes respond(std::span<const std::uint8_t> taken)
    {
        std::function<void(port::testing::FakeDevice &)> fire;
        Bytes out;
        {
            std::lock_guard lock(m_mutex);
            m_taken += taken.size();
            if (m_trigger.action && m_taken >= m_trigger.at)
                fire = std::exchange(m_trigger.action, nullptr);
            std::vector<sim::Event> events;
            m_model.feed(taken, events);
            for (const sim::Event &e : events) {
                // Events with no reply bytes, such as writes, add nothing to the answer.
                if (e.reply.empty())
                    continue;
                switch (m_answer) {
                case Answer::Normal: out.insert(out.end(), e.reply.begin(), e.reply.end()); break;
                case Answer::Nothing: break;
                case Answer::FirstByteOnly: out.push_back(e.reply.front()); break;
                case Answer::WithStrays:
                    out.insert(out.end(), e.reply.begin(), e.reply.end());
                    out.insert(out.end(), m_strays.begin(), m_strays.end());
                    break;
                }
            }
        }
        // The action runs after the lock is released, so an action that calls back into this
        // object does not block on m_mutex.
        if (fire)
            fire(*fake.device);
        return out;
    }

    // Guards every member below. The test thread and the device's writing thread both use them.
    std::mutex m_mutex;
    sim::PrinterModel m_model;
    Answer m_answer = Answer::Normal;
    Bytes m_strays;
    // This total is compared with m_trigger.at.
    std::size_t m_taken = 0;
    Trigger m_trigger;
};

// ---------------------------------------------------------------------------
// The same cases on the fake device and on a pty to the simulated printer.

class Printer {
public:
    virtual ~Printer() = default;
    // The port that the protocol under test talks through. Each case fetches it once in SetUp.
    virtual std::shared_ptr<port::Port> port() = 0;
    // Waits for at least `count` bytes, then returns all received so far.
    virtual Bytes received(std::size_t count) = 0;
    virtual void setWord(int address, std::uint16_t value) = 0;
    virtual std::uint16_t word(int address) = 0;
};

class OnFake final : public Printer {
public:
    std::shared_ptr<port::Port> port() override { return m_printer.fake.port; }
    // The count is ignored because the fake's write log is complete as soon as the write call
    // returns.
    Bytes received(std::size_t) override { return m_printer.fake.device->written(); }
    void setWord(int address, std::uint16_t value) override { m_printer.setWord(address, value); }
    std::uint16_t word(int address) override { return m_printer.word(address); }

private:
    FakePrinter m_printer;
};

// Each instance starts its own simulated printer and opens the pty's slave end as a serial port.
// The constructor uses EXPECT because a constructor cannot return on a fatal assertion. The
// fixture's ASSERT_NE on the port still stops a case when the open failed.
class OnPty final : public Printer {
public:
    OnPty()
    {
        EXPECT_TRUE(sim.start());
        port::OpenResult opened = port::openPort(sim.slavePath(), PortKind::Serial, port::DeviceNamespace("/nonexistent"));
        EXPECT_EQ(opened.error, PortError::None) << port::errorName(opened.error);
        m_port = opened.port;
        if (m_port) {
            // Settings are applied once, with default values, before any traffic.
            EXPECT_EQ(m_port->applySettings({}), PortError::None);
        }
    }
    std::shared_ptr<port::Port> port() override { return m_port; }
    // Waits up to 5 s for the bytes to reach the simulated printer through the pty. The returned
    // log can hold more than count bytes.
    Bytes received(std::size_t count) override
    {
        sim.waitForReceived(count, 5s);
        return sim.received();
    }
    void setWord(int address, std::uint16_t value) override { sim.setWord(address, value); }
    std::uint16_t word(int address) override { return sim.word(address); }

    sim::SimPrinter sim;

private:
    std::shared_ptr<port::Port> m_port;
};

// Each case runs twice. A parameter of false uses the fake and true uses the pty. The
// instantiation below names the runs Fake and Pty.
class EepromOnBothDevices : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam())
            printer = std::make_unique<OnPty>();
        else
            printer = std::make_unique<OnFake>();
        port = printer->port();
        ASSERT_NE(port, nullptr);
    }

    std::unique_ptr<Printer> printer;
    std::shared_ptr<port::Port> port;
    RecordingMessages messages;
    // Declared after messages, so messages already exists when the protocol object is constructed.
    EepromProtocol eeprom{messages};
};

TEST_P(EepromOnBothDevices, ReadsGiveTheWordLowByteFirstInLowerCase)
{
    // Word 0x20 is set so that its high byte ff checks the lower case. The other addresses are
    // answered from the model's starting words.
    printer->setWord(0x20, 0xFF0A);
    const struct {
        std::uint8_t address;
        const char *low;
        const char *high;
    } cases[] = {
        {0x02, "6e", "00"}, // print density
        {0x4A, "09", "00"}, // right margin
        {0x00, "00", "00"}, // address 0 goes out as a zero byte
        {0x10, "10", "01"},
        {0x20, "0a", "ff"},
        {0x7F, "7f", "07"},
    };
    // The expected log of every read command, in order. The comparison below proves that nothing
    // else went out between the commands.
    Bytes wire;
    for (const auto &c : cases) {
        EXPECT_TRUE(eeprom.SendEepromRead(port, c.address));
        EXPECT_TRUE(eeprom.ReadEepromReply(port));
        EXPECT_EQ(eeprom.ReplyLowText, c.low) << int(c.address);
        EXPECT_EQ(eeprom.ReplyHighText, c.high) << int(c.address);
        wire = concat({wire, readCommand(c.address)});
    }
    // Successful reads add no message.
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(printer->received(wire.size()), wire);

    // The reader itself, as the read-all loop uses it.
    ASSERT_TRUE(sendReadCommand(port, 0x4E));
    // This is the lower-level reader. count is the number of reply bytes that arrived, and the low
    // byte comes first.
    const Reply reply = readReply(*port, kReplyWindow);
    EXPECT_EQ(reply.status, Status::Ok);
    EXPECT_EQ(reply.count, 2);
    EXPECT_EQ(reply.low, 0x07);
    EXPECT_EQ(reply.high, 0x00);
}

TEST_P(EepromOnBothDevices, GuardedReadAddsTheModelBaseAndRefusesLargePageAddresses)
{
    printer->setWord(0x05, 0x0123);
    // Page 0x05 plus base 0x80 goes out as address 0x85, as the expected log below shows. It is
    // answered with word 0x05.
    EXPECT_TRUE(eeprom.SendEepromReadGuarded(port, 0x05, 0x80));
    EXPECT_TRUE(eeprom.ReadEepromReply(port));
    EXPECT_EQ(eeprom.ReplyLowText, "23"); // the printer ignores the high bit
    EXPECT_EQ(eeprom.ReplyHighText, "01");
    EXPECT_TRUE(messages.shown.empty());

    // A page of 0x80 or more is refused before any byte is written. Each refusal shows the same
    // single message.
    for (const std::uint8_t page : {0x80, 0xFF}) {
        EXPECT_FALSE(eeprom.SendEepromReadGuarded(port, page, 0x00));
        EXPECT_EQ(messages.shown, Strings{"地址位数据溢出!"}) << int(page);
        messages.shown.clear();
    }
    // Nothing went out for the refused pages: the next command follows the
    // first directly.
    EXPECT_TRUE(eeprom.SendEepromReadGuarded(port, 0x7F, 0x00));
    // The refused pages left no bytes between the two accepted commands.
    const Bytes wire = concat({readCommand(0x85), readCommand(0x7F)});
    EXPECT_EQ(printer->received(wire.size()), wire);
}

TEST_P(EepromOnBothDevices, WriteSendsNineBytesAndTheWordReadsBack)
{
    // Besides the nine bytes, a successful write shows a message asking for the printer to be
    // restarted.
    EXPECT_TRUE(eeprom.SendEepromWrite(port, 0x3C, 0x00, 0x02));
    EXPECT_EQ(messages.shown, Strings{"写入数据成功，请重新开关打印机!"});
    EXPECT_EQ(printer->received(9), writeCommand(0x3C, 0x00, 0x02));
    // received(9) has already waited for the whole command, so the model has applied it by the
    // time the word is checked.
    EXPECT_EQ(printer->word(0x02), 0x003C);
    EXPECT_TRUE(eeprom.SendEepromRead(port, 0x02));
    EXPECT_TRUE(eeprom.ReadEepromReply(port));
    EXPECT_EQ(eeprom.ReplyLowText, "3c");
    EXPECT_EQ(eeprom.ReplyHighText, "00");
}

TEST_P(EepromOnBothDevices, KT10AddressesReachTheWordWithoutTheHighBit)
{
    // The unguarded write sends 0x85 as it is; the printer masks it.
    EXPECT_TRUE(eeprom.SendEepromWrite(port, 0x11, 0x22, 0x85));
    EXPECT_EQ(printer->received(9), writeCommand(0x11, 0x22, 0x85));
    // Low byte 0x11 and high byte 0x22 make the word 0x2211 at address 0x05.
    EXPECT_EQ(printer->word(0x05), 0x2211);
    // The masked and the unmasked address both reach the same word.
    for (const std::uint8_t address : {0x85, 0x05}) {
        EXPECT_TRUE(eeprom.SendEepromRead(port, address));
        EXPECT_TRUE(eeprom.ReadEepromReply(port));
        EXPECT_EQ(eeprom.ReplyLowText, "11") << int(address);
        EXPECT_EQ(eeprom.ReplyHighText, "22") << int(address);
    }
}

TEST_P(EepromOnBothDevices, GuardedWriteRefusesBytesOfEightBitsAndSendsNothing)
{
    const struct {
        std::uint8_t low, high, address;
    } refused[] = {{0x80, 0x00, 0x02}, {0x00, 0x80, 0x02}, {0x00, 0x00, 0x80}, {0xFF, 0xFF, 0xFF}};
    for (const auto &c : refused) {
        EXPECT_FALSE(eeprom.SendEepromWriteGuarded(port, c.low, c.high, c.address));
        EXPECT_EQ(messages.shown, Strings{"输入数据错误!"});
        messages.shown.clear();
    }
    // 0x7F is the largest value allowed in each byte.
    EXPECT_TRUE(eeprom.SendEepromWriteGuarded(port, 0x7F, 0x7F, 0x7F));
    EXPECT_EQ(messages.shown, Strings{"写入数据成功，请重新开关打印机!"});
    // The first nine bytes received are this accepted write, which proves that the refused writes
    // sent nothing.
    EXPECT_EQ(printer->received(9), writeCommand(0x7F, 0x7F, 0x7F));
}

INSTANTIATE_TEST_SUITE_P(Devices, EepromOnBothDevices, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             // Gives the two runs readable names in the test output.
                             return info.param ? std::string("Pty") : std::string("Fake");
                         });

// ---------------------------------------------------------------------------
// Failures staged on the fake device.

port::Clock::Duration elapsedSince(const port::Clock &clock, port::Clock::Duration start)
{
    // Measured on the case's own clock, so a wait can be compared with kReplyWindow even though a
    // scaled clock makes the real wait much shorter.
    return clock.now() - start;
}

TEST(EepromReply, NothingWithinTheWindowShowsTheMessageAndKeepsTheTexts)
{
    // Time runs 1000 times faster than real time here, so waiting out the whole window costs
    // little real time.
    const port::ScaledClock clock(1000);
    FakePrinter printer(clock);
    RecordingMessages messages;
    EepromProtocol eeprom(messages);
    // A first read that succeeds sets the texts to 6e and 00. The failed read below must leave
    // them unchanged.
    ASSERT_TRUE(eeprom.SendEepromRead(printer.fake.port, 0x02));
    ASSERT_TRUE(eeprom.ReadEepromReply(printer.fake.port));

    printer.answer(Answer::Nothing);
    EXPECT_TRUE(eeprom.SendEepromRead(printer.fake.port, 0x4A));
    const auto start = clock.now();
    EXPECT_FALSE(eeprom.ReadEepromReply(printer.fake.port));
    // With no answer, the reader waits out the entire window before giving up.
    EXPECT_GE(elapsedSince(clock, start), kReplyWindow);
    EXPECT_EQ(messages.shown, Strings{"通讯错误!请检查串口配置!"});
    EXPECT_EQ(eeprom.ReplyLowText, "6e");
    EXPECT_EQ(eeprom.ReplyHighText, "00");

    // A zero window returns at once with NoReply and no bytes.
    const Reply none = readReply(*printer.fake.port, 0ms);
    EXPECT_EQ(none.status, Status::NoReply);
    EXPECT_EQ(none.count, 0);
}

TEST(EepromReply, OneByteWithinTheWindowGivesHighByteZero)
{
    const port::ScaledClock clock(1000);
    FakePrinter printer(clock);
    printer.setWord(0x10, 0x0110);
    printer.answer(Answer::FirstByteOnly);
    RecordingMessages messages;
    EepromProtocol eeprom(messages);

    ASSERT_TRUE(sendReadCommand(printer.fake.port, 0x10));
    const auto start = clock.now();
    const Reply reply = readReply(*printer.fake.port, kReplyWindow);
    // A single byte does not end the read. The reader keeps waiting for the second byte until the
    // window closes.
    EXPECT_GE(elapsedSince(clock, start), kReplyWindow) << "waited for the second byte";
    EXPECT_EQ(reply.status, Status::Ok);
    EXPECT_EQ(reply.count, 1);
    EXPECT_EQ(reply.low, 0x10);
    EXPECT_EQ(reply.high, 0x00);

    ASSERT_TRUE(eeprom.SendEepromRead(printer.fake.port, 0x10));
    // The protocol object treats the one-byte reply as a success and fills in 00 for the missing
    // high byte, without showing a message.
    EXPECT_TRUE(eeprom.ReadEepromReply(printer.fake.port));
    EXPECT_EQ(eeprom.ReplyLowText, "10");
    EXPECT_EQ(eeprom.ReplyHighText, "00");
    EXPECT_TRUE(messages.shown.empty());
}

TEST(EepromReply, ALateSecondByteWithinTheWindowCompletesTheReply)
{
    // Slow enough that the feeding thread is certain to land in the window;
    // the case itself takes as long as the thread needs.
    const port::ScaledClock clock(4);
    FakePrinter printer(clock);
    printer.setWord(0x10, 0x0110);
    printer.answer(Answer::FirstByteOnly);
    ASSERT_TRUE(sendReadCommand(printer.fake.port, 0x10));

    // The thread feeds the high byte only once the reader is blocked, so the byte arrives mid-wait
    // rather than with the first byte.
    std::thread late([&] {
        // The reader has the first byte and waits for the second.
        if (printer.fake.device->waitUntilBlocked(1, 5s)) {
            const Bytes high{0x01};
            printer.fake.device->feedInput(high);
        }
    });
    const auto start = clock.now();
    const Reply reply = readReply(*printer.fake.port, kReplyWindow);
    const auto took = elapsedSince(clock, start);
    // The thread is joined before the checks, so it never outlives the printer it uses.
    late.join();
    EXPECT_EQ(reply.status, Status::Ok);
    EXPECT_EQ(reply.count, 2);
    EXPECT_EQ(reply.low, 0x10);
    EXPECT_EQ(reply.high, 0x01);
    // The reader returned as soon as the second byte came, well before the window closed.
    EXPECT_LT(took, kReplyWindow);
}

TEST(EepromReply, BytesWaitingBeforeTheCommandAreNotTakenForTheReply)
{
    FakePrinter printer;
    RecordingMessages messages;
    EepromProtocol eeprom(messages);
    const Bytes stale{0xEE, 0xDD, 0xCC};
    // These bytes are waiting before the command is sent. The 6e reply below shows that none of
    // them was taken for the answer.
    printer.fake.device->feedInput(stale);
    ASSERT_TRUE(eeprom.SendEepromRead(printer.fake.port, 0x02));
    EXPECT_TRUE(eeprom.ReadEepromReply(printer.fake.port));
    EXPECT_EQ(eeprom.ReplyLowText, "6e");
    EXPECT_EQ(eeprom.ReplyHighText, "00");
}

TEST(EepromReply, BytesAfterTheSecondAreDiscarded)
{
    // A few strays, and more than one read's worth.
    for (const std::size_t strays : {1u, 3u, 64u, 200u}) {
        FakePrinter printer;
        // Each reply is followed by the given number of 0xAB bytes.
        printer.answer(Answer::WithStrays, Bytes(strays, 0xAB));
        RecordingMessages messages;
        EepromProtocol eeprom(messages);
        for (const auto &[address, low] : {std::pair{0x4A, "09"}, std::pair{0x4E, "07"}}) {
            ASSERT_TRUE(eeprom.SendEepromRead(printer.fake.port, std::uint8_t(address)));
            EXPECT_TRUE(eeprom.ReadEepromReply(printer.fake.port)) << strays;
            EXPECT_EQ(eeprom.ReplyLowText, low) << strays;
            EXPECT_EQ(eeprom.ReplyHighText, "00") << strays;
            // Nothing is left pending after the two reply bytes, so the second read of each pass
            // starts clean even with 200 strays.
            EXPECT_EQ(printer.fake.device->pendingInput(), 0u) << strays;
        }
    }
}

// Which write of the nine bytes breaks, and how.
TEST(EepromWrite, StopsAtTheFirstWriteNotTakenInFull)
{
    using Stage = std::function<void(port::testing::FakeDevice &)>;
    // Three faults: the next write fails, the device stops accepting bytes, or the device
    // disappears.
    const Stage fail = [](auto &d) { d.failNextWrites(1); };
    const Stage stall = [](auto &d) { d.setAccepting(false); };
    const Stage vanish = [](auto &d) { d.vanish(); };
    // Each case compares a prefix of this command with what actually left the device.
    const Bytes all = writeCommand(0x3C, 0x00, 0x02);
    const struct {
        const char *name;
        std::size_t after; // bytes taken before the fault
        Stage stage;
        std::size_t sent;  // bytes that leave the device
    } cases[] = {
        {"header fails", 0, fail, 0},
        {"header not taken", 0, stall, 0},
        {"header cut short", 3, stall, 3},
        {"device gone in the header", 2, vanish, 2},
        {"low byte fails", 6, fail, 6},
        {"high byte not taken", 7, stall, 7},
        {"address fails", 8, fail, 8},
        {"device gone before the address", 8, vanish, 8},
    };
    // Each case gets a fresh clock and printer, so byte totals and triggers never carry over from
    // one case to the next.
    for (const auto &c : cases) {
        const port::ScaledClock clock(10000); // the 22 s write deadline in 2.2 ms
        FakePrinter printer(clock);
        // A fault at offset 0 is applied before anything is sent. Any other fault waits for its
        // byte count.
        if (c.after == 0)
            c.stage(*printer.fake.device);
        else
            printer.onTaken(c.after, c.stage);
        // Cuts the header short where the fault falls inside it.
        if (c.after > 0 && c.after < 6)
            printer.fake.device->takeAtMost(c.after, 1);
        RecordingMessages messages;
        EepromProtocol eeprom(messages);
        EXPECT_FALSE(eeprom.SendEepromWrite(printer.fake.port, 0x3C, 0x00, 0x02)) << c.name;
        // Every failing case shows the same single message.
        EXPECT_EQ(messages.shown, Strings{"写入数据错误!"}) << c.name;
        // Only the first sent bytes of the command left the device. For example, in the high-byte
        // case 7 bytes (header and low byte) went out, then the device stalled, and the address
        // was never written.
        EXPECT_EQ(printer.fake.device->written(), Bytes(all.begin(), all.begin() + std::ptrdiff_t(c.sent)))
            << c.name;
    }
}

TEST(EepromWrite, GuardedReadReportsACommandNotTakenInFull)
{
    const port::ScaledClock clock(1000);
    FakePrinter printer(clock);
    // Lets only the first two bytes of the read command through, then stops accepting. The guarded
    // send fails with its own message, and no reply read is attempted.
    printer.fake.device->takeAtMost(2, 1);
    printer.onTaken(2, [](auto &d) { d.setAccepting(false); });
    RecordingMessages messages;
    EepromProtocol eeprom(messages);
    EXPECT_FALSE(eeprom.SendEepromReadGuarded(printer.fake.port, 0x05, 0x00));
    EXPECT_EQ(messages.shown, Strings{"通讯错误!"});
    EXPECT_EQ(printer.fake.device->written(), (Bytes{0x1B, 0x6A}));
}

// Each way of ending the port is tried twice: once before the read, and once while the reader is
// waiting.
TEST(EepromReply, AVanishedOrReleasedPortFailsWithoutWaitingOutTheWindow)
{
    using End = std::function<void(FakePrinter &)>;
    const struct {
        const char *name;
        End end;
    } cases[] = {
        {"vanished", [](FakePrinter &p) { p.fake.device->vanish(); }},
        {"released", [](FakePrinter &p) { p.fake.port->release(); }},
        {"interrupted", [](FakePrinter &p) { p.fake.port->interrupt(); }},
    };
    for (const auto &c : cases) {
        // Before the read: fails at once.
        {
            const port::ScaledClock clock(10);
            FakePrinter printer(clock);
            c.end(printer);
            RecordingMessages messages;
            EepromProtocol eeprom(messages);
            EXPECT_FALSE(eeprom.SendEepromRead(printer.fake.port, 0x02)) << c.name;
            const auto start = clock.now();
            // A port that has already ended gives Failed at once, not NoReply.
            EXPECT_EQ(readReply(*printer.fake.port, kReplyWindow).status, Status::Failed) << c.name;
            EXPECT_FALSE(eeprom.ReadEepromReply(printer.fake.port)) << c.name;
            EXPECT_LT(elapsedSince(clock, start), kReplyWindow) << c.name;
            // There is only one message: the failed send shows none, as in the no-port case, and
            // the failed reply read shows this one.
            EXPECT_EQ(messages.shown, Strings{"通讯错误!请检查串口配置!"}) << c.name;
        }
        // While the reader waits: the wait ends with the device.
        {
            // A slow clock, so that the ender thread is certain to act while the window is still
            // open.
            const port::ScaledClock clock(4);
            FakePrinter printer(clock);
            // No answer arrives, so the reader must be stopped by the ended port rather than by a
            // reply.
            printer.answer(Answer::Nothing);
            ASSERT_TRUE(sendReadCommand(printer.fake.port, 0x02));
            std::thread ender([&] {
                if (printer.fake.device->waitUntilBlocked(1, 5s))
                    c.end(printer);
            });
            const auto start = clock.now();
            const Reply reply = readReply(*printer.fake.port, kReplyWindow);
            const auto took = elapsedSince(clock, start);
            ender.join();
            EXPECT_EQ(reply.status, Status::Failed) << c.name;
            // The wait ends when the device goes, not when the window closes.
            EXPECT_LT(took, kReplyWindow) << c.name;
        }
    }
}

TEST(EepromReply, AParallelPortIsReportedAtOnce)
{
    const port::ScaledClock clock(10);
    FakePrinter printer(clock, PortKind::Parallel);
    RecordingMessages messages;
    EepromProtocol eeprom(messages);
    // Input cannot be discarded on it, but the command goes out.
    EXPECT_TRUE(eeprom.SendEepromRead(printer.fake.port, 0x02));
    EXPECT_EQ(printer.fake.device->written(), readCommand(0x02));

    const auto start = clock.now();
    // NotSupported comes back within a quarter of the window, so the reader does not wait on a
    // parallel port.
    EXPECT_EQ(readReply(*printer.fake.port, kReplyWindow).status, Status::NotSupported);
    EXPECT_FALSE(eeprom.ReadEepromReply(printer.fake.port));
    EXPECT_LT(elapsedSince(clock, start), kReplyWindow / 4);
    EXPECT_EQ(messages.shown, Strings{"通讯错误!请检查串口配置!"});
    // No read has succeeded on this object, so the text is still empty.
    EXPECT_TRUE(eeprom.ReplyLowText.empty());
}

TEST(EepromProtocol, NoPortSendsNothingAndSaysSo)
{
    RecordingMessages messages;
    EepromProtocol eeprom(messages);
    const std::shared_ptr<port::Port> none;
    // With no port, the plain senders fail without a message.
    EXPECT_FALSE(sendReadCommand(none, 0x02));
    EXPECT_FALSE(eeprom.SendEepromRead(none, 0x02));
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(eeprom.ReadEepromReply(none));
    EXPECT_FALSE(eeprom.SendEepromReadGuarded(none, 0x02, 0x00));
    EXPECT_FALSE(eeprom.SendEepromWrite(none, 0x01, 0x02, 0x03));
    // These three messages come, in order, from ReadEepromReply, SendEepromReadGuarded and
    // SendEepromWrite. The two plain sends above added none.
    EXPECT_EQ(messages.shown, (Strings{"通讯错误!请检查串口配置!", "通讯错误!", "写入数据错误!"}));
}

TEST(HexBytes, TwoDigitsEitherCaseAndBack)
{
    const struct {
        std::uint8_t value;
        const char *lower;
        const char *upper;
    } cases[] = {{0x00, "00", "00"}, {0x0A, "0a", "0A"}, {0x10, "10", "10"}, {0x7F, "7f", "7F"}, {0xFF, "ff", "FF"}};
    for (const auto &c : cases) {
        // The second argument picks upper case. Parsing accepts either case and gives back the
        // same value.
        EXPECT_EQ(hexByte(c.value, false), c.lower);
        EXPECT_EQ(hexByte(c.value, true), c.upper);
        EXPECT_EQ(parseHexByte(c.lower), c.value);
        EXPECT_EQ(parseHexByte(c.upper), c.value);
    }
    // Exactly two digits, nothing around them.
    for (const char *bad : {"", "1", "123", " 1", "1 ", "0x", "g0", "ï¼ï¼"})
        EXPECT_FALSE(parseHexByte(bad)) << bad;
}

// ---------------------------------------------------------------------------
// The simulated printer's faults, through a real pty and the real window.

class EepromOnSimFaults : public ::testing::Test {
protected:
    // Unlike OnPty, this setup uses ASSERT, because SetUp can end a case early.
    void SetUp() override
    {
        ASSERT_TRUE(sim.start());
        port::OpenResult opened = port::openPort(sim.slavePath(), PortKind::Serial, port::DeviceNamespace("/nonexistent"));
        ASSERT_NE(opened.port, nullptr) << port::errorName(opened.error);
        port = opened.port;
        ASSERT_EQ(port->applySettings({}), PortError::None);
    }

    sim::SimPrinter sim;
    std::shared_ptr<port::Port> port;
    RecordingMessages messages;
    EepromProtocol eeprom{messages};
};

TEST_F(EepromOnSimFaults, LateAndSplitAnswersArriveWhole)
{
    for (const sim::Fault fault : {sim::Fault::AnswerLate, sim::Fault::AnswerSplit}) {
        // A 50 ms delay on the answer, well within kReplyWindow, so each read must still see a
        // whole two-byte reply.
        sim.setFault(fault, 50ms);
        for (const auto &[address, low] : {std::pair{0x4A, "09"}, std::pair{0x4E, "07"}}) {
            ASSERT_TRUE(eeprom.SendEepromRead(port, std::uint8_t(address)));
            EXPECT_TRUE(eeprom.ReadEepromReply(port)) << sim::faultName(fault);
            EXPECT_EQ(eeprom.ReplyLowText, low) << sim::faultName(fault);
            EXPECT_EQ(eeprom.ReplyHighText, "00") << sim::faultName(fault);
        }
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(EepromOnSimFaults, AnAnswerSentTwiceDoesNotSpillIntoTheNextRead)
{
    // The printer answers each read more than once. Each read below must still get its own word,
    // so the extra copy never reaches the next read.
    sim.setFault(sim::Fault::AnswerExtra);
    sim.setWord(0x30, 0x0201);
    const struct {
        std::uint8_t address;
        const char *low, *high;
    } reads[] = {{0x4A, "09", "00"}, {0x30, "01", "02"}, {0x4E, "07", "00"}};
    for (const auto &r : reads) {
        ASSERT_TRUE(eeprom.SendEepromRead(port, r.address));
        EXPECT_TRUE(eeprom.ReadEepromReply(port));
        EXPECT_EQ(eeprom.ReplyLowText, r.low) << int(r.address);
        EXPECT_EQ(eeprom.ReplyHighText, r.high) << int(r.address);
    }
}

TEST_F(EepromOnSimFaults, NoAnswerAndAVanishedPrinter)
{
    sim.setFault(sim::Fault::AnswerNothing);
    ASSERT_TRUE(sendReadCommand(port, 0x02));
    // A 100 ms window instead of the full one keeps this case short. The fault leaves it with
    // nothing to read.
    EXPECT_EQ(readReply(*port, 100ms).status, Status::NoReply);

    sim.setFault(sim::Fault::AnswerNothing);
    ASSERT_TRUE(sendReadCommand(port, 0x02));
    sim.vanish();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readReply(*port, kReplyWindow).status, Status::Failed);
    // Measured on the real clock: the vanished printer ends the wait before the window closes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kReplyWindow);
}

} // namespace
} // namespace posmaint::link

// The service log as text: a scripted session on a fake device through the
// port's tap, decoded line by line as a log view reads it.

#include "link/download.h"
#include "link/quick_commands.h"
#include "link/service_log.h"
#include "platform/port/port_tap.h"
#include "testing/fake_channel.h"

#include <gtest/gtest.h>

#include <atomic>

namespace posmaint::link {
namespace {

using port::Clock;
using port::TapEntry;
using port::WriteMode;

// Time moves only when the test says: every line's time is known.
class StepClock final : public Clock {
public:
    // Reads and writes of the time are atomic, so set() from the test and now() from any thread
    // reading the clock do not race.
    Duration now() const override { return m_now.load(); }
    Duration realWait(Duration) const override { return std::chrono::milliseconds(1); }
    // Times are given from the session's start: set(10 ms) makes now() return kStart plus 10 ms,
    // which the decoder, whose origin is kStart, prints as 10.000 ms.
    void set(std::chrono::milliseconds at) { m_now = std::chrono::duration_cast<Duration>(at) + kStart; }
    // A start far from zero shows that the decoder subtracts its origin and does not print the
    // clock's raw value.
    static constexpr Duration kStart = std::chrono::seconds(1000);

private:
    std::atomic<Duration> m_now{kStart};
};

// Plays the device: given one delivered write, returns the bytes it answers with. A three-byte 1B
// 6A read gets 34 12, which the golden pairs with the read as low 34, high 12; a three-byte 10 04
// query gets the single byte 12.
std::vector<std::uint8_t> answerTo(std::span<const std::uint8_t> taken)
{
    if (taken.size() == 3 && taken[0] == 0x1B && taken[1] == 0x6A)
        return {0x34, 0x12};
    if (taken.size() == 3 && taken[0] == 0x10 && taken[1] == 0x04)
        return {0x12};
    // Every other write gets no answer, the six-byte header at 200 ms included.
    return {};
}

TEST(ServiceLogText, ScriptedSessionMatchesTheGoldenText)
{
    StepClock clock;
    port::testing::FakePort fake = port::testing::openFakePort(port::PortKind::Serial, clock);
    fake.device->setResponder(answerTo);
    auto log = std::make_shared<port::ServiceLog>();
    fake.port->setTap(log);
    // The decoder's origin is the clock's value before any set(), so the Opened event prints at
    // 0.000 ms.
    ServiceLogDecoder decoder(clock.now());
    std::vector<std::string> lines;
    // Sequence number of the first tap entry not yet decoded. take() moves it past the last entry
    // it got, so no entry is fed twice, and an empty batch leaves it where it was.
    std::uint64_t next = 0;
    const auto take = [&] {
        const auto fresh = log->since(next);
        if (!fresh.empty())
            next = fresh.back().seq + 1;
        // feed() returns only the lines it can finish now; an entry that may still grow, such as a
        // write header without its data, is held for a later feed or for finish().
        for (std::string &l : decoder.feed(fresh))
            lines.push_back(std::move(l));
    };
    // The clock is set before the write so the tap stamps the entry with that time; downloads pass
    // WriteMode::Stream instead of the default Command.
    const auto send = [&](int ms, std::vector<std::uint8_t> bytes, WriteMode mode = WriteMode::Command) {
        clock.set(std::chrono::milliseconds(ms));
        ASSERT_TRUE(fake.port->write(bytes, mode).ok());
    };
    // Waits up to a second for the responder's answer and reads at most 8 bytes; the assertions
    // make sure the reply is in the log before take() runs.
    const auto receive = [&](int ms) {
        clock.set(std::chrono::milliseconds(ms));
        std::uint8_t in[8];
        ASSERT_EQ(fake.port->waitForInput(std::chrono::seconds(1)), port::PortError::None);
        ASSERT_GT(fake.port->read(in).count, 0u);
    };

    fake.port->tapEvent(port::TapEventKind::Opened, "COM1 9600 8N1 DSR/DTR");
    send(10, {kProbe.begin(), kProbe.end()});
    take();
    send(20, {kFeed.begin(), kFeed.end()});
    take();
    send(30, {kCut.begin(), kCut.end()});
    // Though the two writes share one entry, the golden prints them as two lines, both at 30.000
    // ms: the entry carries the time of its first byte.
    send(31, {kSelfTest.begin(), kSelfTest.end()}); // joined with the cut: one entry
    take();
    send(100, {0x1B, 0x6A, 0x05});
    receive(105);
    take();
    // The write's header and its data in separate entries: held until whole.
    send(200, {0x1B, 0x73, 0x51, 0x44, 0xA7, 0xC5});
    // Nothing of the write comes out here; once its data arrives at 201 ms it prints as one line
    // at 200 ms with all nine bytes.
    take();
    send(201, {0x78, 0x56, 0x05});
    take();
    send(300, {0x10, 0x04, 0x01});
    receive(302);
    take();
    send(400, {kDownloadModeCommand.begin(), kDownloadModeCommand.end()});
    take();
    // Ten single bytes at 500, 750, ... 2750 ms, taken after bytes 0, 3, 6 and 9, so the entries
    // start at 500, 750, 1500 and 2250 ms. The golden expects the start at 500, one progress line
    // at 1500, one second on, counting the 4 bytes before that entry, and none at 2500.
    for (int i = 0; i < 10; ++i) {
        send(500 + 250 * i, {static_cast<std::uint8_t>(i)}, WriteMode::Stream);
        if (i % 3 == 0)
            take(); // the bytes between join one entry: progress goes by entries
    }
    clock.set(std::chrono::milliseconds(3000));
    // The release at 3000 ms ends the download run; its end line carries 2750 ms, the last byte's
    // time, and the total of 10 bytes.
    fake.port->release();
    take();
    // finish() hands out whatever feed() still held.
    for (std::string &l : decoder.finish())
        lines.push_back(std::move(l));

    // Times are right-aligned; → marks bytes sent, ← bytes received and · events, and a reply line
    // repeats the command it answers.
    const std::string golden = "版本：1.0.0\n"
                               "端口：COM1 9600 8N1 DSR/DTR\n"
                               "        0.000 ms ·  打开端口：COM1 9600 8N1 DSR/DTR\n"
                               "       10.000 ms → 0A  走纸\n"
                               "       20.000 ms → 0A  走纸\n"
                               "       30.000 ms → 1D 56 42 00  切纸\n"
                               "       30.000 ms → 1D 28 41 02 00 00 02  自检\n"
                               "      100.000 ms → 1B 6A 05  读EEPROM：地址 05\n"
                               "      105.000 ms ← 34 12  读EEPROM：地址 05 → 低 34 高 12\n"
                               "      200.000 ms → 1B 73 51 44 A7 C5 78 56 05  写EEPROM（带访问码）：地址 05 ← 低 78 高 56\n"
                               "      300.000 ms → 10 04 01  状态查询 1\n"
                               "      302.000 ms ← 12  状态查询 1 → 应答 12\n"
                               "      400.000 ms → 1C 67 33 00 51 44 A7 C5  进入下载模式\n"
                               "      500.000 ms →  开始下载\n"
                               "     1500.000 ms →  下载中：已发送 4 字节\n"
                               "     2750.000 ms →  下载结束：共 10 字节\n"
                               "     3000.000 ms ·  释放端口\n";
    EXPECT_EQ(exportText(lines, exportHeader("1.0.0", "COM1 9600 8N1 DSR/DTR")), golden);
}

// Builds a byte entry that starts and ends at ms; with the decoder's origin at zero those
// milliseconds print as they are.
TapEntry bytesAt(int ms, TapEntry::Kind kind, std::vector<std::uint8_t> bytes)
{
    TapEntry e;
    e.at = e.lastAt = std::chrono::milliseconds(ms);
    e.kind = kind;
    e.bytes = std::move(bytes);
    return e;
}

// Each case: entries fed in batches, and the lines expected (meaning part).
TEST(ServiceLogText, DecodesPiecesAndOddities)
{
    using K = TapEntry::Kind;
    struct Case {
        const char *name;
        std::vector<std::vector<TapEntry>> batches;
        std::vector<std::string> lines;
    };
    // A failed call is an event entry carrying an error; the decoder prints it as 调用失败 followed by
    // the error's name.
    port::TapEntry failed;
    failed.at = failed.lastAt = std::chrono::milliseconds(7);
    failed.kind = K::Event;
    failed.event = port::TapEventKind::CallFailed;
    failed.error = port::PortError::TimedOut;
    // In the split read the command's two pieces are joined and the reply is cut at two bytes: AA
    // from 3 ms and BB from 4 ms make the answer, stamped 3 ms, and CC is left as one data byte at
    // 4 ms. An unfinished 1D 56 is flushed by finish() as plain data. Forty bytes show 16 and an
    // ellipsis. In the last case the four runs, 305 bytes, are summarised with progress at 1000
    // and 2000 ms, and the 0A at 2200 ends the run at 2100.
    const std::vector<Case> cases{
        {"write without the access code",
         {{bytesAt(1, K::Out, {0x1B, 0x73, 0x01, 0x02, 0x7F})}},
         {"        1.000 ms → 1B 73 01 02 7F  写EEPROM（无访问码）：地址 7F ← 低 01 高 02"}},
        {"an answer in two pieces, the command in two",
         {{bytesAt(1, K::Out, {0x1B})}, {bytesAt(2, K::Out, {0x6A, 0x85})}, {bytesAt(3, K::In, {0xAA})},
          {bytesAt(4, K::In, {0xBB, 0xCC})}},
         {"        1.000 ms → 1B 6A 85  读EEPROM：地址 85", "        3.000 ms ← AA BB  读EEPROM：地址 85 → 低 AA 高 BB",
          "        4.000 ms ← CC  数据 1 字节"}},
        {"an answer nobody asked for, a time-out",
         {{bytesAt(1, K::In, {0x01}), failed}},
         {"        1.000 ms ← 01  数据 1 字节", "        7.000 ms ·  调用失败：TimedOut"}},
        {"unknown bytes and a cut start left unfinished",
         {{bytesAt(1, K::Out, {0x41, 0x42, 0x1D, 0x56})}},
         {"        1.000 ms → 41 42  数据 2 字节", "        1.000 ms → 1D 56  数据 2 字节"}},
        {"a short run of data shows its start only",
         {{bytesAt(1, K::Out, std::vector<std::uint8_t>(40, 0x41))}},
         {"        1.000 ms → 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 …  数据 40 字节"}},
        {"long runs of data written as commands are summarised, a command ends them",
         {{bytesAt(0, K::Out, std::vector<std::uint8_t>(100, 0x41))},
          {bytesAt(600, K::Out, std::vector<std::uint8_t>(100, 0x41))},
          {bytesAt(1200, K::Out, std::vector<std::uint8_t>(5, 0x41))},
          {bytesAt(2100, K::Out, std::vector<std::uint8_t>(100, 0x41))},
          {bytesAt(2200, K::Out, {0x0A})}},
         {"        0.000 ms →  开始下载", "     1000.000 ms →  下载中：已发送 200 字节",
          "     2000.000 ms →  下载中：已发送 205 字节", "     2100.000 ms →  下载结束：共 305 字节",
          "     2200.000 ms → 0A  走纸"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh decoder per case, so nothing held from one case leaks into the next.
        ServiceLogDecoder decoder(Clock::Duration::zero());
        std::vector<std::string> lines;
        // Each batch is fed separately, as take() does, so held pieces must wait across feeds.
        for (const auto &batch : c.batches)
            for (std::string &l : decoder.feed(batch))
                lines.push_back(std::move(l));
        for (std::string &l : decoder.finish())
            lines.push_back(std::move(l));
        EXPECT_EQ(lines, c.lines);
    }
}

} // namespace
} // namespace posmaint::link

// The read command and the reply reader against a fake device whose input
// the fuzzer chooses: bytes left over before the command, bytes the device
// answers the command with, bytes arriving after it, in chunks of any size;
// a serial or a parallel port; a device that vanishes before or after the
// command; any window (on a clock so fast that windows pass at once).
//
// Checked: the command goes out as 1B 6A n; leftovers are never taken for
// the reply; the reply is the first two bytes that came after the command
// (one byte: high 00), count <= 2, and the status fits the device; after a
// full reply nothing is left waiting; the protocol's texts and message agree
// with the reply.
//
// Input: flags, address, then chunks of [where | length << 2] + bytes.

#include "link/eeprom_protocol.h"
#include "link/hex_codec.h"
#include "link/texts.h"
#include "testing/fake_channel.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using namespace posmaint;
using Bytes = std::vector<std::uint8_t>;
using Status = link::Reply::Status;

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

enum Flags : std::uint8_t {
    kParallel = 1 << 0,
    kThroughProtocol = 1 << 1,
    kVanishBeforeCommand = 1 << 2,
    kVanishAfterCommand = 1 << 3,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t flags = data[0];
    const std::uint8_t address = data[1];
    const auto window = std::chrono::milliseconds(150 * (flags >> 4));

    Bytes stale, answer, after;
    for (std::size_t i = 2; i < size;) {
        const std::uint8_t header = data[i++];
        const std::size_t length = std::min<std::size_t>(header >> 2, size - i);
        Bytes *into = (header & 3) == 0 ? &stale : (header & 3) == 1 ? &answer : &after;
        into->insert(into->end(), data + i, data + i + length);
        i += length;
    }

    static const port::ScaledClock clock(1e6);
    const bool parallel = flags & kParallel;
    port::testing::FakePort fake =
        port::testing::openFakePort(parallel ? port::PortKind::Parallel : port::PortKind::Serial, clock);
    // The answer goes to the first bytes taken: the command.
    fake.device->setResponder([answer, answered = false](std::span<const std::uint8_t>) mutable {
        return std::exchange(answered, true) ? Bytes{} : answer;
    });
    fake.device->feedInput(stale);
    if (flags & kVanishBeforeCommand)
        fake.device->vanish();

    const bool sent = link::sendReadCommand(fake.port, address);
    const bool gone = flags & (kVanishBeforeCommand | kVanishAfterCommand);
    check(sent == !(flags & kVanishBeforeCommand), "the command goes out unless the device is gone");
    if (sent)
        check(fake.device->written() == Bytes{0x1B, 0x6A, address}, "the command is 1B 6A n");
    fake.device->feedInput(after);
    if (flags & kVanishAfterCommand)
        fake.device->vanish();

    // What the reply must be: the bytes after the command, when the port has
    // input at all.
    Bytes arrived = parallel ? Bytes{} : answer;
    arrived.insert(arrived.end(), after.begin(), after.end());
    const Status expected = parallel          ? Status::NotSupported
                            : gone            ? Status::Failed
                            : arrived.empty() ? Status::NoReply
                                              : Status::Ok;
    // A parallel port has no input to fail on: it knows the device is gone
    // only if the command's write failed.
    const auto fits = [&](Status status) {
        return status == expected ||
               (parallel && (flags & kVanishBeforeCommand) && status == Status::Failed);
    };

    if (flags & kThroughProtocol) {
        link::RecordingMessages messages;
        link::EepromProtocol eeprom(messages);
        eeprom.ReplyLowText = "ll";
        eeprom.ReplyHighText = "hh";
        const bool ok = eeprom.ReadEepromReply(fake.port);
        check(ok == (expected == Status::Ok), "protocol: ok exactly when a reply came");
        if (ok) {
            check(messages.shown.empty(), "protocol: no message with a reply");
            check(eeprom.ReplyLowText == link::hexByte(arrived[0], false), "protocol: low text");
            const std::uint8_t high = arrived.size() > 1 ? arrived[1] : 0;
            check(eeprom.ReplyHighText == link::hexByte(high, false), "protocol: high text");
        } else {
            check(messages.shown.size() == 1 && messages.shown[0] == texts::kReplyFailed,
                  "protocol: one message without a reply");
            check(eeprom.ReplyLowText == "ll" && eeprom.ReplyHighText == "hh", "protocol: texts kept");
        }
        return 0;
    }

    const link::Reply reply = link::readReply(*fake.port, window);
    check(fits(reply.status), "status fits the device and what arrived");
    check(reply.count >= 0 && reply.count <= 2, "count is 0, 1 or 2");
    if (reply.status == Status::Ok) {
        check(reply.count == static_cast<int>(std::min<std::size_t>(2, arrived.size())), "count is what arrived");
        check(reply.low == arrived[0], "low is the first byte after the command");
        check(reply.high == (arrived.size() > 1 ? arrived[1] : 0), "high is the second byte, or 00");
        if (reply.count == 2)
            check(fake.device->pendingInput() == 0, "nothing left waiting after a full reply");
    } else if (reply.status == Status::NoReply || reply.status == Status::NotSupported) {
        check(reply.count == 0, "no bytes without a reply");
    }
    return 0;
}

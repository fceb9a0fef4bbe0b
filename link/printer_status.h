#pragma once

// The printer's real-time status: DLE EOT n (10 04 n) for n = 1 printer,
// 2 off-line cause, 3 error cause, 4 paper roll sensor. Each request is
// answered by one byte whose fixed bits (bit 1 and bit 4 set, bit 0 and
// bit 7 clear) mark it as a status byte; any other byte is not understood
// and shown in hex, never decoded.
//
// The query sends the four requests one after another, each after
// discarding waiting input (so a late answer to one request never passes
// for the next one's), and waits for each answer within a window of the
// port's clock.

#include "platform/port/port.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace posmaint::link {

inline constexpr std::chrono::milliseconds kStatusReplyWindow{500};

// The n of DLE EOT n.
enum class StatusRequest : std::uint8_t { Printer = 1, OfflineCause = 2, ErrorCause = 3, PaperSensor = 4 };
inline constexpr std::array<StatusRequest, 4> kStatusRequests{StatusRequest::Printer, StatusRequest::OfflineCause,
                                                             StatusRequest::ErrorCause, StatusRequest::PaperSensor};

// One condition a status byte reports: present when any bit of `mask` is set
// (a two-bit sensor field counts once either bit reports it).
struct StatusBit {
    StatusRequest request;
    std::uint8_t mask;
    std::string_view whenSet;   // shown when present
    std::string_view whenClear; // shown when absent; empty: nothing shown
    bool errorWhenSet;          // the condition stops or endangers printing
};

// Every condition decoded, in display order.
std::span<const StatusBit> statusBits();

// Whether the byte keeps the fixed bits of a status byte.
bool isStatusByte(std::uint8_t byte);

struct StatusLine {
    std::string text;
    bool error = false; // shown in red
    bool operator==(const StatusLine &) const = default;
};

// The conditions one status byte reports (whenSet / whenClear texts), or a
// single "not understood" line with the byte in hex. Without the request's
// heading.
std::vector<StatusLine> decodeStatus(StatusRequest request, std::uint8_t byte);

struct StatusAnswer {
    enum class Kind {
        Answered,      // `byte` is a status byte
        NoAnswer,      // nothing within the window
        NotUnderstood, // `byte` breaks the fixed bits
        NoInput,       // the port cannot deliver input (parallel)
        PortFailed,    // the request was not taken in full, or the device failed
    };
    Kind kind = Kind::NoAnswer;
    std::uint8_t byte = 0;
    bool operator==(const StatusAnswer &) const = default;
};

struct StatusReport {
    // In the order of kStatusRequests.
    std::array<StatusAnswer, 4> answers{};
    const StatusAnswer &answer(StatusRequest request) const
    {
        return answers[static_cast<std::size_t>(request) - 1];
    }
    // Some request got a byte back (understood or not).
    bool anyAnswer() const;
};

// Sends DLE EOT 1..4 on `port` (command writes), each after purging input,
// and waits up to `window` of the port's clock for each one-byte answer.
// After a port failure the remaining requests are not sent and count as
// failed too: the device is gone or broken. A port without input sends
// nothing. Blocks for at most about 4 windows plus the write deadlines: run
// it on a worker.
[[nodiscard]] StatusReport queryStatus(port::Port &port, port::Clock::Duration window = kStatusReplyWindow);

// The lines to show for a report: for each request its heading and what it
// reports, one line each; or one line saying that the printer answered
// none of the requests.
std::vector<StatusLine> describe(const StatusReport &report);

} // namespace posmaint::link

#include "link/printer_status.h"

#include "link/hex_codec.h"
#include "link/texts.h"

namespace posmaint::link {

namespace {

using port::PortError;

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEot = 0x04;
// Bits 1 and 4 set, bits 0 and 7 clear in every status byte.
constexpr std::uint8_t kFixedMask = 0x93;
constexpr std::uint8_t kFixedValue = 0x12;

// The bits as the command's published reference lays them out (real-time
// status transmission, DLE EOT n). Bits 5 and 6 of the printer status
// (waiting for on-line recovery, feed button held) are left out: not every
// printer sets them, and the off-line cause reports the same conditions.
// Bit 2 of the error cause means different things on different printers
// and is left out too.
using R = StatusRequest;
constexpr StatusBit kBits[] = {
    // DLE EOT 1: printer status.
    {R::Printer, 0x08, texts::kStatusOffline, texts::kStatusOnline, true},
    {R::Printer, 0x04, texts::kStatusDrawerPinHigh, texts::kStatusDrawerPinLow, false},
    // DLE EOT 2: off-line cause.
    {R::OfflineCause, 0x04, texts::kStatusCoverOpen, {}, true},
    {R::OfflineCause, 0x08, texts::kStatusFeeding, {}, false},
    {R::OfflineCause, 0x20, texts::kStatusPaperOut, {}, true},
    {R::OfflineCause, 0x40, texts::kStatusErrorOccurred, {}, true},
    // DLE EOT 3: error cause.
    {R::ErrorCause, 0x08, texts::kStatusCutterError, {}, true},
    {R::ErrorCause, 0x20, texts::kStatusUnrecoverable, {}, true},
    {R::ErrorCause, 0x40, texts::kStatusAutoRecoverable, {}, true},
    // DLE EOT 4: paper roll sensors, two bits each.
    {R::PaperSensor, 0x0C, texts::kStatusPaperNearEnd, {}, false},
    {R::PaperSensor, 0x60, texts::kStatusPaperOut, {}, true},
};

std::string_view heading(StatusRequest request)
{
    switch (request) {
    case R::Printer: return texts::kStatusHeadPrinter;
    case R::OfflineCause: return texts::kStatusHeadOffline;
    case R::ErrorCause: return texts::kStatusHeadError;
    case R::PaperSensor: return texts::kStatusHeadPaper;
    }
    return {};
}

std::string notUnderstood(std::uint8_t byte)
{
    std::string text(texts::kStatusNotUnderstood);
    text.replace(text.find("%1"), 2, hexByte(byte, false));
    return text;
}

// Waits for the first byte of the answer; the rest, if any, is left for the
// next request's purge.
StatusAnswer awaitAnswer(port::Port &port, port::Clock::Duration window)
{
    const port::Deadline deadline(port.clock(), window);
    for (;;) {
        std::array<std::uint8_t, 1> byte{};
        const port::IoResult got = port.read(byte);
        if (!got.ok())
            return {StatusAnswer::Kind::PortFailed, 0};
        if (got.count == 1)
            return {isStatusByte(byte[0]) ? StatusAnswer::Kind::Answered : StatusAnswer::Kind::NotUnderstood,
                    byte[0]};
        if (deadline.passed())
            return {StatusAnswer::Kind::NoAnswer, 0};
        const PortError e = port.waitForInput(deadline.remaining());
        if (e != PortError::None && e != PortError::TimedOut)
            return {StatusAnswer::Kind::PortFailed, 0};
    }
}

} // namespace

std::span<const StatusBit> statusBits()
{
    return kBits;
}

bool isStatusByte(std::uint8_t byte)
{
    return (byte & kFixedMask) == kFixedValue;
}

std::vector<StatusLine> decodeStatus(StatusRequest request, std::uint8_t byte)
{
    if (!isStatusByte(byte))
        return {{notUnderstood(byte), true}};
    std::vector<StatusLine> lines;
    for (const StatusBit &bit : kBits) {
        if (bit.request != request)
            continue;
        if ((byte & bit.mask) != 0)
            lines.push_back({std::string(bit.whenSet), bit.errorWhenSet});
        else if (!bit.whenClear.empty())
            lines.push_back({std::string(bit.whenClear), false});
    }
    if (lines.empty())
        lines.push_back({std::string(request == R::PaperSensor ? texts::kStatusPaperOk : texts::kStatusNone), false});
    return lines;
}

bool StatusReport::anyAnswer() const
{
    for (const StatusAnswer &a : answers)
        if (a.kind == StatusAnswer::Kind::Answered || a.kind == StatusAnswer::Kind::NotUnderstood)
            return true;
    return false;
}

StatusReport queryStatus(port::Port &port, port::Clock::Duration window)
{
    StatusReport report;
    if (const port::IoResult waiting = port.inputCount(); !waiting.ok()) {
        const auto kind = waiting.error == PortError::NotSupported ? StatusAnswer::Kind::NoInput
                                                                   : StatusAnswer::Kind::PortFailed;
        report.answers.fill({kind, 0});
        return report;
    }
    for (std::size_t i = 0; i < kStatusRequests.size(); ++i) {
        // An answer that came after its window must not pass for this one.
        // A failed purge shows in the write or the wait below.
        (void)port.purge(false, true);
        const std::array<std::uint8_t, 3> command{kDle, kEot, static_cast<std::uint8_t>(kStatusRequests[i])};
        const port::IoResult sent = port.write(command, port::WriteMode::Command);
        report.answers[i] = sent.ok() && sent.count == command.size() ? awaitAnswer(port, window)
                                                                       : StatusAnswer{StatusAnswer::Kind::PortFailed, 0};
        if (report.answers[i].kind == StatusAnswer::Kind::PortFailed) {
            for (std::size_t rest = i + 1; rest < report.answers.size(); ++rest)
                report.answers[rest] = report.answers[i];
            break;
        }
    }
    return report;
}

std::vector<StatusLine> describe(const StatusReport &report)
{
    if (!report.anyAnswer()) {
        bool allSilent = true;
        for (const StatusAnswer &a : report.answers)
            allSilent = allSilent && a.kind == StatusAnswer::Kind::NoAnswer;
        if (allSilent)
            return {{std::string(texts::kStatusNotAnswered), true}};
        if (report.answers[0].kind == StatusAnswer::Kind::NoInput)
            return {{std::string(texts::kStatusNoInput), true}};
    }

    std::vector<StatusLine> lines;
    for (const StatusRequest request : kStatusRequests) {
        const StatusAnswer &a = report.answer(request);
        const std::string head(heading(request));
        auto add = [&](std::string_view text, bool error) { lines.push_back({head + std::string(text), error}); };
        switch (a.kind) {
        case StatusAnswer::Kind::Answered:
        case StatusAnswer::Kind::NotUnderstood:
            for (const StatusLine &line : decodeStatus(request, a.byte))
                add(line.text, line.error);
            break;
        case StatusAnswer::Kind::NoAnswer: add(texts::kStatusNoAnswer, true); break;
        case StatusAnswer::Kind::NoInput: add(texts::kStatusNoInput, true); break;
        case StatusAnswer::Kind::PortFailed: add(texts::kStatusPortFailed, true); break;
        }
    }
    return lines;
}

} // namespace posmaint::link

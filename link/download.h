#pragma once

// Downloading a file (boot loader, EEPROM image, monitor, font) to the
// printer, for a worker thread.
//
// On the line, in this order: the download-mode command when the model wants
// it (one command write), the file's bytes in file order, each block in its
// own stream write (see DownloadOptions::blockSize), and one line
// feed (a command write, so success means every byte has left). No header,
// no checksum, nothing read back.
//
// Another thread may release or interrupt the port at any time: the write it
// is in ends at once and the download reports PortClosed.

#include "link/eeprom_protocol.h"
#include "platform/port/clock.h"
#include "platform/port/port.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace posmaint::link {

// FS g 3 NUL and the service access code: the KT10 takes what follows as
// download data.
inline constexpr std::array<std::uint8_t, 8> kDownloadModeCommand{
    0x1C, 0x67, 0x33, 0x00, kAccessCode[0], kAccessCode[1], kAccessCode[2], kAccessCode[3]};

inline constexpr std::chrono::milliseconds kDownloadProgressInterval{50};

// A network port carries the file in blocks of this many bytes: one byte a
// write would cost a packet and a system call each.
inline constexpr std::size_t kNetworkDownloadBlock = 4096;

// File bytes per write on `port`: one on a serial or parallel port (the line
// is the bottleneck, and the bytes flow as they did), kNetworkDownloadBlock
// on a network port. One for no port.
std::size_t downloadBlockSize(const port::Port *port);

struct DownloadOptions {
    // PrinterModelFacts::downloadModeFirst of the chosen model.
    bool modeCommandFirst = false;
    // File bytes per write; 0 counts as 1. Unset: the port's own
    // (downloadBlockSize).
    std::optional<std::size_t> blockSize;
    // Gets the file bytes sent so far, on the downloading thread: at most
    // once per interval of `clock` while the file goes out, and once with
    // the file's size after the closing line feed has gone out.
    std::function<void(std::size_t sent)> onProgress;
    port::Clock::Duration progressInterval = kDownloadProgressInterval;
    // Times the progress; null: the port's clock.
    const port::Clock *clock = nullptr;
    // Asked before every write; true ends the download there, without the
    // closing line feed.
    std::function<bool()> cancelled;
};

struct DownloadResult {
    enum class Status {
        Done,
        ModeCommandFailed, // the download-mode command was not taken in full
        DataFailed,        // a file byte was not taken
        LineFeedFailed,    // the closing line feed was not taken
        PortClosed,        // the port was released or interrupted under it
        Cancelled,         // `cancelled` said so
    };
    Status status = Status::Done;
    // File bytes the printer took (the mode command and line feed not
    // counted).
    std::size_t sent = 0;
    // What ended the failed write; None otherwise.
    port::PortError error = port::PortError::None;
};

// `port` may be null: the first write fails (ModeCommandFailed, DataFailed,
// or LineFeedFailed for an empty file). The caller keeps its references to
// the port and the file for the whole call.
[[nodiscard]] DownloadResult downloadFile(const std::shared_ptr<port::Port> &port, std::span<const std::uint8_t> file,
                                          const DownloadOptions &options = {});

} // namespace posmaint::link

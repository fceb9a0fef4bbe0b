/*
 * Sends a file to the printer as an optional mode command, then the file bytes block by block,
 * then a closing line feed. Cancellation is checked before each of these writes, and any short or
 * failed write becomes a status. Progress reports are spaced by the chosen clock, and the final
 * report comes only after the line feed is taken.
 */
#include "link/download.h"

#include "link/quick_commands.h"

#include <algorithm>

namespace posmaint::link {

std::size_t downloadBlockSize(const port::Port *port)
{
    return port && port->kind() == port::PortKind::Network ? kNetworkDownloadBlock : 1;
}

DownloadResult downloadFile(const std::shared_ptr<port::Port> &port, std::span<const std::uint8_t> file,
                            const DownloadOptions &options)
{
    using Status = DownloadResult::Status;
    // The clock falls back from the option to the port's own, and to the steady clock when there
    // is no port.
    const port::Clock &clock = options.clock ? *options.clock : port ? port->clock() : port::steadyClock();
    auto cancelled = [&options] { return options.cancelled && options.cancelled(); };
    // A write that failed because the port was released is the closer's
    // doing, whichever write it was.
    auto failed = [&port](Status status, std::size_t sent, const port::IoResult &written) {
        return DownloadResult{port && port->isReleased() ? Status::PortClosed : status, sent, written.error};
    };
    auto whole = [](const port::IoResult &written, std::size_t size) { return written.ok() && written.count == size; };

    if (options.modeCommandFirst) {
        if (cancelled())
            return {Status::Cancelled, 0};
        const port::IoResult written = sendCommand(port, kDownloadModeCommand);
        if (!whole(written, kDownloadModeCommand.size()))
            return failed(Status::ModeCommandFailed, 0, written);
    }

    // An explicit 0 is raised to 1 so the loop always advances; with 4096-byte blocks a 10000-byte
    // file goes out as 4096, 4096 and 1808.
    const std::size_t blockSize = std::max<std::size_t>(options.blockSize.value_or(downloadBlockSize(port.get())), 1);
    std::size_t sent = 0;
    // Starting from now puts the first report one interval after the start, not at once.
    port::Clock::Duration lastProgress = clock.now();
    while (sent < file.size()) {
        if (cancelled())
            return {Status::Cancelled, sent};
        const std::span<const std::uint8_t> block = file.subspan(sent, std::min(blockSize, file.size() - sent));
        const port::IoResult written =
            port ? port->write(block, port::WriteMode::Stream) : port::IoResult{port::PortError::Released, 0};
        // Capped at the block size so that sent never exceeds the bytes offered; a partial write
        // still counts what went out.
        sent += std::min(written.count, block.size());
        if (!whole(written, block.size()))
            return failed(Status::DataFailed, sent, written);
        // The last report waits for the line feed.
        if (options.onProgress && sent < file.size()) {
            const port::Clock::Duration now = clock.now();
            if (now - lastProgress >= options.progressInterval) {
                lastProgress = now;
                options.onProgress(sent);
            }
        }
    }

    if (cancelled())
        return {Status::Cancelled, sent};
    const port::IoResult lineFeed = sendCommand(port, kFeed);
    if (!whole(lineFeed, kFeed.size()))
        return failed(Status::LineFeedFailed, sent, lineFeed);
    if (options.onProgress)
        options.onProgress(sent);
    return {Status::Done, sent};
}

} // namespace posmaint::link

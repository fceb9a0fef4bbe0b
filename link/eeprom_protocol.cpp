#include "link/eeprom_protocol.h"

#include "link/hex_codec.h"
#include "link/texts.h"

#include <span>

namespace posmaint::link {

namespace {

using port::PortError;
using port::WriteMode;

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kRead = 0x6A;
constexpr std::uint8_t kWrite = 0x73;

bool writeAll(port::Port &port, std::span<const std::uint8_t> bytes)
{
    const port::IoResult result = port.write(bytes, WriteMode::Command);
    return result.ok() && result.count == bytes.size();
}

// Reads everything waiting: the first bytes complete the reply, the rest
// (a printer that answered twice, line noise) are dropped. A read that
// leaves the buffer unfilled has emptied the queue.
PortError takeWaiting(port::Port &port, Reply &reply)
{
    std::array<std::uint8_t, 64> buffer{};
    for (;;) {
        const port::IoResult got = port.read(buffer);
        if (!got.ok())
            return got.error;
        for (std::size_t i = 0; i < got.count && reply.count < 2; ++i) {
            (reply.count == 0 ? reply.low : reply.high) = buffer[i];
            ++reply.count;
        }
        if (got.count < buffer.size())
            return PortError::None;
    }
}

Reply::Status statusOf(PortError error)
{
    return error == PortError::NotSupported ? Reply::Status::NotSupported : Reply::Status::Failed;
}

} // namespace

Reply readReply(port::Port &port, port::Clock::Duration window)
{
    Reply reply;
    // A port that cannot deliver input is reported at once, not after the
    // window.
    if (const port::IoResult waiting = port.inputCount(); !waiting.ok()) {
        reply.status = statusOf(waiting.error);
        return reply;
    }
    const port::Deadline deadline(port.clock(), window);
    for (;;) {
        if (const PortError e = takeWaiting(port, reply); e != PortError::None) {
            reply.status = statusOf(e);
            return reply;
        }
        if (reply.count == 2 || deadline.passed())
            break;
        const PortError e = port.waitForInput(deadline.remaining());
        if (e != PortError::None && e != PortError::TimedOut) {
            reply.status = statusOf(e);
            return reply;
        }
    }
    reply.status = reply.count > 0 ? Reply::Status::Ok : Reply::Status::NoReply;
    return reply;
}

bool sendReadCommand(const std::shared_ptr<port::Port> &port, std::uint8_t address)
{
    if (!port)
        return false;
    // Whatever the printer sent before (a late answer to an earlier read)
    // must not pass for this reply. A port without input has nothing to
    // discard, and a device that failed fails the write below as well.
    (void)port->purge(false, true);
    const std::array<std::uint8_t, 3> command{kEsc, kRead, address};
    return writeAll(*port, command);
}

bool sendWriteCommand(const std::shared_ptr<port::Port> &port, std::uint8_t low, std::uint8_t high,
                      std::uint8_t address)
{
    const std::array<std::uint8_t, 6> header{kEsc,           kWrite,         kAccessCode[0],
                                             kAccessCode[1], kAccessCode[2], kAccessCode[3]};
    // The printer takes the operands one write each; after any write that
    // did not go out whole, sending the rest would only feed it a broken
    // command.
    bool sent = port && writeAll(*port, header);
    for (const std::uint8_t byte : {low, high, address}) {
        if (!sent)
            break;
        sent = writeAll(*port, std::span(&byte, 1));
    }
    return sent;
}

EepromProtocol::EepromProtocol(Messages &messages) : m_messages(messages) {}

bool EepromProtocol::SendEepromRead(const std::shared_ptr<port::Port> &port, std::uint8_t address)
{
    return sendReadCommand(port, address);
}

bool EepromProtocol::SendEepromReadGuarded(const std::shared_ptr<port::Port> &port, std::uint8_t pageAddress,
                                           std::uint8_t base)
{
    if (pageAddress >= 0x80) {
        m_messages.show(texts::kAddressOverflow);
        return false;
    }
    if (!sendReadCommand(port, static_cast<std::uint8_t>(base + pageAddress))) {
        m_messages.show(texts::kCommError);
        return false;
    }
    return true;
}

bool EepromProtocol::SendEepromWrite(const std::shared_ptr<port::Port> &port, std::uint8_t low, std::uint8_t high,
                                     std::uint8_t address)
{
    const bool sent = sendWriteCommand(port, low, high, address);
    m_messages.show(sent ? texts::kWriteDone : texts::kWriteFailed);
    return sent;
}

bool EepromProtocol::SendEepromWriteGuarded(const std::shared_ptr<port::Port> &port, std::uint8_t low,
                                            std::uint8_t high, std::uint8_t address)
{
    if (low >= 0x80 || high >= 0x80 || address >= 0x80) {
        m_messages.show(texts::kInputError);
        return false;
    }
    return SendEepromWrite(port, low, high, address);
}

bool EepromProtocol::ReadEepromReply(const std::shared_ptr<port::Port> &port)
{
    const Reply reply = port ? readReply(*port, kReplyWindow) : Reply{Reply::Status::NotSupported};
    if (reply.status != Reply::Status::Ok) {
        m_messages.show(texts::kReplyFailed);
        return false;
    }
    ReplyLowText = hexByte(reply.low, false);
    ReplyHighText = hexByte(reply.high, false);
    return true;
}

} // namespace posmaint::link

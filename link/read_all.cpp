#include "link/read_all.h"

#include "link/eeprom_protocol.h"

namespace posmaint::link {

ReadAllResult readAllWords(const std::shared_ptr<port::Port> &port, const PrinterModelFacts &model,
                           const WordRead &onWord)
{
    using Status = ReadAllResult::Status;
    // A failure caused by a release is the closer's doing: the caller shows
    // nothing for it.
    auto failedAt = [&port](int address) {
        return ReadAllResult{port && port->isReleased() ? Status::PortClosed : Status::Failed, address};
    };
    for (int address = 0; address < kEepromWords; ++address) {
        // Output left from the last address goes; sendReadCommand discards
        // waiting input itself. A device that fails the purge fails the
        // command too, which is reported.
        if (port)
            (void)port->purge(true, false);
        if (!sendReadCommand(port, model.readCommandByte(static_cast<std::uint8_t>(address))))
            return failedAt(address);
        const Reply reply = readReply(*port, model.readAllWindow);
        if (reply.status != Reply::Status::Ok)
            return failedAt(address);
        if (!onWord(address, reply.low, reply.high))
            return {Status::Stopped, address + 1};
    }
    return {Status::Done, kEepromWords};
}

} // namespace posmaint::link

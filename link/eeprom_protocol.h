#pragma once

// The configuration EEPROM commands and the reply reader.
//
//   read   1B 6A n                      answered by two bytes, low then high
//   write  1B 73 51 44 A7 C5 lo hi addr sent as 6 + 1 + 1 + 1 bytes
//
// A write counts as done only when the device took every byte of it; the
// first write not taken in full ends the command (nothing after a broken
// header goes out). Before a read command, input left over from earlier
// traffic is discarded, so it is never taken for the reply. Waits are
// poll()-based with the port's clock; nothing spins.

#include "link/messages.h"
#include "platform/port/port.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace posmaint::link {

inline constexpr std::array<std::uint8_t, 4> kAccessCode{0x51, 0x44, 0xA7, 0xC5};
inline constexpr std::chrono::milliseconds kReplyWindow{2000};

// The outcome of waiting for one reply.
struct Reply {
    enum class Status {
        Ok,           // at least one byte arrived; a missing second byte is 00
        NoReply,      // nothing within the window
        NotSupported, // the port cannot deliver input (parallel)
        Failed,       // the device failed, vanished or was released
    };
    Status status = Status::NoReply;
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    int count = 0; // reply bytes that arrived (0, 1 or 2)
};

// Waits up to `window` (the port's clock) for the reply to the read command
// just sent: returns as soon as two bytes are there; one byte by the end of
// the window gives high 00. Bytes beyond the second are read and discarded.
[[nodiscard]] Reply readReply(port::Port &port, port::Clock::Duration window);

// Sends 1B 6A address after discarding waiting input. True when all three
// bytes were taken. No message. A null port fails.
[[nodiscard]] bool sendReadCommand(const std::shared_ptr<port::Port> &port, std::uint8_t address);

// Sends 1B 73, the access code, low, high and address (the plain word
// address for every model), operand by operand; nothing follows a write not
// taken in full. True when all nine bytes were taken. No message. A null
// port fails.
[[nodiscard]] bool sendWriteCommand(const std::shared_ptr<port::Port> &port, std::uint8_t low, std::uint8_t high,
                                    std::uint8_t address);

// The commands with the messages the pages show, and the texts of the last
// reply. User-interface thread only.
class EepromProtocol {
public:
    explicit EepromProtocol(Messages &messages);

    // No message; false when not all three bytes were taken.
    [[nodiscard]] bool SendEepromRead(const std::shared_ptr<port::Port> &port, std::uint8_t address);
    // "地址位数据溢出!" for pageAddress >= 0x80 (nothing sent); "通讯错误!"
    // when the command was not taken in full.
    [[nodiscard]] bool SendEepromReadGuarded(const std::shared_ptr<port::Port> &port, std::uint8_t pageAddress,
                                             std::uint8_t base);
    // "写入数据成功，请重新开关打印机!" when all nine bytes were taken, else
    // "写入数据错误!".
    [[nodiscard]] bool SendEepromWrite(const std::shared_ptr<port::Port> &port, std::uint8_t low, std::uint8_t high,
                                       std::uint8_t address);
    // "输入数据错误!" when any byte is 0x80 or more (nothing sent), else as
    // SendEepromWrite.
    [[nodiscard]] bool SendEepromWriteGuarded(const std::shared_ptr<port::Port> &port, std::uint8_t low,
                                              std::uint8_t high, std::uint8_t address);
    // Waits for the reply (kReplyWindow) and fills the two texts; on failure
    // shows "通讯错误!请检查串口配置!" (at once when the port cannot deliver
    // input) and leaves the texts as they were.
    [[nodiscard]] bool ReadEepromReply(const std::shared_ptr<port::Port> &port);

    std::string ReplyLowText;  // "0a"; empty until the first reply
    std::string ReplyHighText; // "ff"

private:
    Messages &m_messages;
};

} // namespace posmaint::link

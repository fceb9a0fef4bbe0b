#pragma once

// Fixed printer commands, each sent in one write.

#include "platform/port/port.h"

#include <array>
#include <cstdint>
#include <memory>

namespace posmaint::link {

// LF: feed one line. Also the probe written when a port is opened.
inline constexpr std::array<std::uint8_t, 1> kFeed{0x0A};
inline constexpr std::array<std::uint8_t, 1> kProbe = kFeed;
// GS V B 0: cut the paper.
inline constexpr std::array<std::uint8_t, 4> kCut{0x1D, 0x56, 0x42, 0x00};
// GS ( A, two parameter bytes 00 02: print the self-test page.
inline constexpr std::array<std::uint8_t, 7> kSelfTest{0x1D, 0x28, 0x41, 0x02, 0x00, 0x00, 0x02};

// One write of the command on the port, or a failure when none is held.
[[nodiscard]] port::IoResult sendCommand(const std::shared_ptr<port::Port> &handle,
                                         std::span<const std::uint8_t> bytes);

} // namespace posmaint::link

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace posmaint::port::testing {

// i * 131 + 7 over 256 consecutive i is every byte value once.
std::vector<std::uint8_t> pattern(std::size_t size, std::size_t offset = 0);

} // namespace posmaint::port::testing

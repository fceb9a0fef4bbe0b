#include "test_pattern.h"

namespace posmaint::port::testing {

std::vector<std::uint8_t> pattern(std::size_t size, std::size_t offset)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i + offset) * 131 + 7);
    return bytes;
}

} // namespace posmaint::port::testing

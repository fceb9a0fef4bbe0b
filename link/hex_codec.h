#pragma once

// Hexadecimal text and the zero-byte marker. Byte strings are std::string
// (any byte value); inside them the four characters "NULL" stand for one
// zero byte (ZeroByteMarker), as everywhere in the tool.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace posmaint::link {

inline constexpr std::string_view ZeroByteMarker = "NULL";

// The value of a hexadecimal digit of either case; -1 for anything else.
int digitValue(char c);

// How formatHex() lays bytes out.
struct HexLayout {
    bool upperCase = true;
    // 0: one line. Otherwise a line break takes the place of the blank after
    // every bytesPerLine-th byte but the last.
    std::size_t bytesPerLine = 0;
    // Each ZeroByteMarker among the bytes is one zero byte ("00").
    bool zeroMarkers = true;
};

// Two digits and one blank per byte, the last included ("1B 6A 02 ").
std::string formatHex(std::string_view bytes, HexLayout layout);

// Two upper-case digits and one blank per byte, the last included
// ("1B 6A 02 "); each ZeroByteMarker gives "00 ". Never fails.
inline std::string BytesToHexText(std::string_view bytes) { return formatHex(bytes, {}); }

struct HexConversion {
    bool ok = false;
    // The text-mode form: the bytes, each zero byte as ZeroByteMarker. On a
    // format error, what was converted before the bad character.
    std::string bytes;
    // Where the first character that is neither a digit nor skipped stands;
    // npos when there is none. The caller says what is wrong (the tool's
    // text for it is texts::kFormatError).
    std::size_t badAt = std::string_view::npos;
};

// Digits of either case; blanks, CR and LF skipped anywhere (also between
// the two digits of a byte); a digit left over at the end is dropped. Empty
// text: not ok, nothing bad in it. Any other character: not ok, badAt says
// where.
[[nodiscard]] HexConversion HexTextToBytes(std::string_view text);

// Exactly two hexadecimal digits of either case, nothing else: the byte.
[[nodiscard]] std::optional<std::uint8_t> parseHexByte(std::string_view text);
// Two digits for a byte: "0a" or "0A".
[[nodiscard]] std::string hexByte(std::uint8_t value, bool upperCase);

// The text-mode form back to the bytes it stands for: each ZeroByteMarker
// becomes one zero byte.
std::string ExpandZeroMarkers(std::string_view textForm);

// Bytes to their text-mode form: each zero byte becomes ZeroByteMarker.
std::string insertZeroMarkers(std::string_view bytes);

} // namespace posmaint::link

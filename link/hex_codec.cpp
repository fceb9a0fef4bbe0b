/*
 * Converts between raw byte strings, their text-mode form (each zero byte written as
 * ZeroByteMarker) and hexadecimal text. HexTextToBytes reads hex digits into the text-mode form,
 * and formatHex renders either form back as two digits and a blank per byte. ExpandZeroMarkers and
 * insertZeroMarkers move between the text-mode form and raw bytes.
 */
#include "link/hex_codec.h"

#include <cstddef>

namespace posmaint::link {

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

bool isSkipped(char c) { return c == ' ' || c == '\n' || c == '\r'; }

// Callers pass at <= text.size(), so the subtraction cannot wrap; it checks that a whole marker
// fits before comparing.
bool markerAt(std::string_view text, std::size_t at)
{
    return text.size() - at >= ZeroByteMarker.size() && text.compare(at, ZeroByteMarker.size(), ZeroByteMarker) == 0;
}

} // namespace

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string formatHex(std::string_view bytes, HexLayout layout)
{
    const char *const digits = layout.upperCase ? kUpperDigits : kLowerDigits;
    std::string text;
    text.reserve(3 * bytes.size());
    std::size_t onLine = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        unsigned char byte = 0;
        // With zeroMarkers set, a marker consumes four input characters but yields the single byte
        // 0, printed as "00".
        if (layout.zeroMarkers && markerAt(bytes, i)) {
            i += ZeroByteMarker.size();
        } else {
            byte = static_cast<unsigned char>(bytes[i]);
            ++i;
        }
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
        // The line break replaces the blank only when more bytes follow, so the last byte always
        // ends in a blank; with bytesPerLine 2 the bytes AA BB CC give "AA BB\nCC ".
        if (layout.bytesPerLine != 0 && ++onLine == layout.bytesPerLine && i < bytes.size()) {
            text += '\n';
            onLine = 0;
        } else {
            text += ' ';
        }
    }
    return text;
}

HexConversion HexTextToBytes(std::string_view text)
{
    HexConversion result;
    if (text.empty())
        return result;
    // Two digits become at most the four characters of the marker.
    result.bytes.reserve(2 * text.size());
    // A skipped character may fall between the two digits, because only digits change this state;
    // a digit still held at the end is never emitted.
    int high = -1; // the first digit of a byte, while waiting for its second
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isSkipped(c))
            continue;
        const int digit = digitValue(c);
        if (digit < 0) {
            // badAt is an index into the original text, counting skipped characters, while bytes
            // keeps what was converted so far.
            result.badAt = i;
            return result;
        }
        if (high < 0) {
            high = digit;
            continue;
        }
        const int byte = 16 * high + digit;
        high = -1;
        // A zero byte is written as the marker, so the result is the text-mode form and
        // ExpandZeroMarkers restores the raw bytes.
        if (byte == 0)
            result.bytes += ZeroByteMarker;
        else
            result.bytes += static_cast<char>(byte);
    }
    result.ok = true;
    return result;
}

std::string ExpandZeroMarkers(std::string_view textForm)
{
    std::string bytes;
    bytes.reserve(textForm.size());
    for (std::size_t i = 0; i < textForm.size();) {
        // Any literal "NULL" in the input becomes one zero byte; there is no escape for those four
        // characters.
        if (markerAt(textForm, i)) {
            bytes += '\0';
            i += ZeroByteMarker.size();
        } else {
            bytes += textForm[i++];
        }
    }
    return bytes;
}

std::optional<std::uint8_t> parseHexByte(std::string_view text)
{
    if (text.size() != 2)
        return std::nullopt;
    const int high = digitValue(text[0]);
    const int low = digitValue(text[1]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<std::uint8_t>(16 * high + low);
}

std::string hexByte(std::uint8_t value, bool upperCase)
{
    const char *const digits = upperCase ? kUpperDigits : kLowerDigits;
    return {digits[value >> 4], digits[value & 0x0F]};
}

std::string insertZeroMarkers(std::string_view bytes)
{
    std::string form;
    form.reserve(bytes.size());
    for (const char c : bytes) {
        if (c == '\0')
            form += ZeroByteMarker;
        else
            form += c;
    }
    return form;
}

} // namespace posmaint::link

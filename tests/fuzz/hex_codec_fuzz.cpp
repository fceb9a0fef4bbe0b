// Hex text to bytes and back on arbitrary input.
//
// Text side: never more than two output characters per input character; not
// ok exactly when the text is empty (nothing named bad) or holds a character
// other than a digit, blank, CR or LF (the first such is named, and the
// result is what the text before it gives); an ok result printed and parsed
// again is unchanged.
// Bytes side: printing and parsing any bytes gives them back in text form
// (each 0x00 as the marker). That holds with "NULL" among the input bytes
// too: the printer writes it as 00, which parses back to the marker. Since
// the marker cannot overlap itself, expanding both sides gives equal bytes.

#include "link/hex_codec.h"
#include "link/texts.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace posmaint::link;

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

bool allowed(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ' ' ||
           c == '\r' || c == '\n';
}

void checkText(std::string_view text)
{
    const HexConversion got = HexTextToBytes(text);
    check(got.bytes.size() <= 2 * text.size(), "text: output within two characters per input");

    const std::size_t bad = [&] {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!allowed(text[i]))
                return i;
        return text.size();
    }();
    if (text.empty()) {
        check(!got.ok && got.bytes.empty() && got.badAt == std::string_view::npos, "text: empty is not ok, nothing bad");
        return;
    }
    if (bad < text.size()) {
        check(!got.ok, "text: a bad character is not ok");
        check(got.badAt == bad, "text: the bad character is named");
        const HexConversion prefix = HexTextToBytes(text.substr(0, bad));
        check(prefix.bytes == got.bytes, "text: stops at the first bad character");
        return;
    }
    check(got.ok && got.badAt == std::string_view::npos, "text: good text is ok, nothing bad");
    if (got.bytes.empty())
        return;
    const HexConversion reparsed = HexTextToBytes(BytesToHexText(got.bytes));
    check(reparsed.ok && reparsed.bytes == got.bytes, "text: print and parse keeps the result");
}

void checkBytes(std::string_view bytes)
{
    const std::string text = BytesToHexText(bytes);
    check(text.size() <= 3 * bytes.size() && text.size() % 3 == 0, "bytes: three characters per byte at most");
    std::string textForm;
    for (const char c : bytes) {
        if (c == '\0')
            textForm += ZeroByteMarker;
        else
            textForm += c;
    }
    const HexConversion back = HexTextToBytes(text);
    check(back.badAt == std::string_view::npos, "bytes: printed text has nothing bad");
    check(back.ok == !bytes.empty(), "bytes: printed text parses");
    check(back.bytes == textForm, "bytes: round trip gives the text form");
    check(ExpandZeroMarkers(back.bytes) == ExpandZeroMarkers(bytes), "bytes: expanded sides agree");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    checkText(input);
    checkBytes(input);
    return 0;
}

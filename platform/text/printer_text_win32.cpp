// Text to printer bytes through Windows' own code page 936, one character
// at a time, with the rules of the data editor (editor_text.h).
//
// Compared with the POSIX build's tables (Qt over ICU's "GBK") for every
// character of the Basic Multilingual Plane under Wine's code page 936: the
// same bytes for every character, the one-byte euro 0x80 for U+20AC
// included. A lone 0xFF has no character on either side (Windows gives
// U+F8F5, a private-use stand-in, where it maps it at all): it is sent only
// as its raw-byte character U+10FEFF. Windows' own tables were not compared.

#include "platform/text/printer_text.h"

#include <windows.h>

namespace posmaint::text {

namespace {

constexpr unsigned kGbkCodePage = 936;
constexpr char32_t kRawByteBase = 0x10FE00;

// Characters the data editor hands back as something else, which its tables
// leave out (editor_text.cpp): refused here alike.
bool editorRewrites(char32_t c) { return c == 0x00A0 || c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1; }

bool isPrivateUse(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// The one or two bytes of `c` in code page 936, when they decode back to
// `c` alone; empty when the code page has no bytes of its own for it (no
// best-fit substitute, no default character).
std::string gbkBytes(char32_t c)
{
    const wchar_t wide = wchar_t(c);
    char out[4] = {};
    BOOL usedDefault = FALSE;
    const int n =
        WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, &wide, 1, out, sizeof out, nullptr, &usedDefault);
    if (n < 1 || n > 2 || usedDefault)
        return {};
    if (n == 1 && (static_cast<unsigned char>(out[0]) < 0x80 || isPrivateUse(c)))
        return {};
    wchar_t back[4] = {};
    if (MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, out, n, back, 4) != 1 || back[0] != wide)
        return {};
    return std::string(out, std::size_t(n));
}

} // namespace

PrinterBytes utf8ToPrinterBytes(std::string_view utf8)
{
    PrinterBytes result;
    std::string &bytes = result.bytes;
    bytes.reserve(utf8.size());
    // A byte order mark at the start is no text (the POSIX build's UTF-8
    // decoder drops it too); anywhere else it is a character GBK lacks.
    const std::size_t first = utf8.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (std::size_t at = first; at < utf8.size();) {
        const std::size_t start = at;
        const char32_t c = nextUtf8Character(utf8, at);
        std::string gbk;
        if (c == U'\n') {
            bytes += "\r\n";
            continue;
        }
        if (c < 0x80) {
            bytes += char(c);
            continue;
        }
        if (c >= kRawByteBase && c <= kRawByteBase + 0xFF) {
            bytes += char(c - kRawByteBase);
            continue;
        }
        if (c <= 0xFFFF && !(c >= 0xD800 && c <= 0xDFFF) && !editorRewrites(c))
            gbk = gbkBytes(c);
        if (gbk.empty()) {
            result.bytes.clear();
            result.badCharacter = c;
            result.badOffset = start;
            return result;
        }
        bytes += gbk;
    }
    result.ok = true;
    return result;
}

} // namespace posmaint::text

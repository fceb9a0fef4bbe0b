#include "platform/text/wide_text.h"

#include "platform/text/printer_text.h"

static_assert(sizeof(wchar_t) == 2, "Windows' UTF-16 wchar_t");

namespace posmaint::text {

std::wstring wideFromUtf8(std::string_view utf8)
{
    std::wstring wide;
    wide.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t c = nextUtf8Character(utf8, at);
        if (c >= 0x10000) {
            wide += wchar_t(0xD800 + ((c - 0x10000) >> 10));
            wide += wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            wide += wchar_t(c);
        }
    }
    return wide;
}

std::string utf8FromWide(std::wstring_view wide)
{
    std::string utf8;
    utf8.reserve(wide.size() * 3);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char32_t c = char16_t(wide[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && char16_t(wide[i + 1]) >= 0xDC00 &&
            char16_t(wide[i + 1]) <= 0xDFFF) {
            utf8 += utf8Of(0x10000 + ((c - 0xD800) << 10) + (char16_t(wide[i + 1]) - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            utf8 += char(0xE0 | (c >> 12));
            utf8 += char(0x80 | ((c >> 6) & 0x3F));
            utf8 += char(0x80 | (c & 0x3F));
        } else {
            utf8 += utf8Of(c);
        }
    }
    return utf8;
}

} // namespace posmaint::text

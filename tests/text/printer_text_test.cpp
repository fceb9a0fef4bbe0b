// Command-line text to printer bytes: the same table on every system, so the
// POSIX build (the data editor's tables) and the Windows build (code page
// 936 of the system) are held to the same bytes.

#include "platform/text/printer_text.h"

#include <gtest/gtest.h>

namespace posmaint::text {
namespace {

TEST(PrinterText, TextBecomesTheDataEditorsBytes)
{
    const struct {
        const char *name;
        std::string text;
        std::string bytes;
    } cases[] = {
        {"ASCII", "Feed 1B 40!", "Feed 1B 40!"},
        {"NUL and control bytes", std::string("a\0\x1b\x7f", 4), std::string("a\0\x1b\x7f", 4)},
        {"a line break is CR LF", "a\nb\n", "a\r\nb\r\n"},
        {"a lone CR stays one byte", "a\rb", "a\rb"},
        {"Chinese", "你好，打印机", "\xC4\xE3\xBA\xC3\xA3\xAC\xB4\xF2\xD3\xA1\xBB\xFA"},
        {"full-width and the ideographic space", "ＡＢ　", "\xA3\xC1\xA3\xC2\xA1\xA1"},
        {"the one-byte euro", "€", "\x80"},
        {"pinyin's e with acute", "caf\xC3\xA9", "caf\xA8\xA6"},
        // U+10FE00 + byte: the raw-byte characters, any byte value.
        {"raw bytes", "\xF4\x8F\xB8\x80\xF4\x8F\xBB\xBF\xF4\x8F\xB8\x8A", std::string("\x00\xFF\x0A", 3)},
        {"a raw byte inside a character's bytes", "\xF4\x8F\xBA\x81\xF4\x8F\xB9\x80", "\x81\x40"},
        {"empty", "", ""},
        {"a byte order mark at the start is no text",
         "\xEF\xBB\xBF"
         "AB",
         "AB"},
    };
    for (const auto &c : cases) {
        const PrinterBytes converted = utf8ToPrinterBytes(c.text);
        EXPECT_TRUE(converted.ok) << c.name << ": refused U+" << std::hex << unsigned(converted.badCharacter);
        EXPECT_EQ(converted.bytes, c.bytes) << c.name;
    }
}

TEST(PrinterText, NoSubstituteIsEverSent)
{
    const struct {
        const char *name;
        std::string text;
        char32_t bad;
        std::size_t offset;
    } cases[] = {
        {"an emoji", "ab😀", 0x1F600, 2},
        {"Hangul, which GBK lacks", "ab\xED\x95\x9C", 0xD55C, 2},
        {"a character past the raw bytes", "\xF4\x8F\xBF\xBF", 0x10FFFF, 0},
        {"a lone high surrogate", "x\xED\xA0\x80y", 0xD800, 1},
        {"a lone low surrogate", "\xED\xBF\xBF", 0xDFFF, 0},
        {"a byte that is not UTF-8", "ok\xFFok", 0xFFFD, 2},
        {"a no-break space, which the editor turns into a blank", "a\xC2\xA0", 0xA0, 1},
        {"the first of two", "你😀한", 0x1F600, 3},
        {"a byte order mark inside the text", "A\xEF\xBB\xBF", 0xFEFF, 1},
    };
    for (const auto &c : cases) {
        const PrinterBytes converted = utf8ToPrinterBytes(c.text);
        EXPECT_FALSE(converted.ok) << c.name;
        EXPECT_EQ(converted.bytes, "") << c.name;
        // POSIX reads text through Qt, which turns what is not UTF-8 into
        // U+FFFD before the tables see it.
        if (c.bad < 0xD800 || c.bad > 0xDFFF)
            EXPECT_EQ(unsigned(converted.badCharacter), unsigned(c.bad)) << c.name;
        else
            EXPECT_TRUE(converted.badCharacter == c.bad || converted.badCharacter == 0xFFFD) << c.name;
        EXPECT_EQ(converted.badOffset, c.offset) << c.name;
    }
    EXPECT_EQ(utf8Of(0x1F600), "😀");
    EXPECT_EQ(utf8Of(0xD800), "\xEF\xBF\xBD");
}

} // namespace
} // namespace posmaint::text

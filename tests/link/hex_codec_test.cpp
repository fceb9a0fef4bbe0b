// Hex text to bytes and back, with the zero-byte marker.

#include "link/hex_codec.h"
#include "link/texts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace posmaint::link {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Each 0x00 byte as the marker: what the text form of `bytes` looks like.
std::string withMarkers(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        if (c == '\0')
            out += ZeroByteMarker;
        else
            out += c;
    }
    return out;
}

TEST(FormatHex, LinesLetterCaseAndMarkers)
{
    const std::string seventeen = "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\xAB"s;
    const struct {
        std::string bytes;
        HexLayout layout;
        std::string text;
    } cases[] = {
        // A break replaces the blank after every full line, never the last blank.
        {seventeen, {true, 16, false},
         "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\nAB "},
        {"\x1B\x6A\x02\x0A", {true, 2, false}, "1B 6A\n02 0A "},
        {"\x1B\x6A", {true, 2, false}, "1B 6A "},
        {"\xAB\xCD", {false, 0, false}, "ab cd "},
        // The marker is one byte wherever it stands; with markers off it is text.
        {"NULL\x01", {true, 1, true}, "00\n01 "},
        {"NULL", {false, 0, false}, "4e 55 4c 4c "},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatHex(c.bytes, c.layout), c.text) << c.text;
        // Whatever the layout, the parser gives the same bytes back (in text
        // form: a zero byte as the marker).
        EXPECT_EQ(HexTextToBytes(formatHex(c.bytes, c.layout)).bytes, insertZeroMarkers(c.bytes));
    }
}

TEST(ZeroMarkers, InsertAndExpandAreInverse)
{
    EXPECT_EQ(insertZeroMarkers("A\0B\0"s), "ANULLBNULL");
    std::mt19937 random(3);
    for (int n = 0; n < 200; ++n) {
        std::string bytes(random() % 40, '\0');
        for (char &c : bytes)
            c = "\0NUL\x01"[random() % 5];
        // Bytes that spell the marker come back as the zero byte they stand for.
        EXPECT_EQ(ExpandZeroMarkers(insertZeroMarkers(bytes)), ExpandZeroMarkers(bytes));
        if (bytes.find("NULL") == std::string::npos) {
            EXPECT_EQ(ExpandZeroMarkers(insertZeroMarkers(bytes)), bytes);
        }
    }
}

TEST(BytesToHexText, UpperCaseDigitsAndABlankPerByte)
{
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"\x1B\x6A\x02", "1B 6A 02 "},
        {"ANULLB", "41 00 42 "},
        {"\0"s, "00 "},
        {"\xFF", "FF "},
        {"NULL", "00 "},
        {"NULLNULL", "00 00 "},
        {"NULLL", "00 4C "},
        {"NNULL", "4E 00 "},
        {"NUL", "4E 55 4C "},             // three characters are not the marker
        {"NUL\0"s, "4E 55 4C 00 "},       // nor is a real zero in fourth place
        {"null", "6E 75 6C 6C "},         // the marker is upper case only
        {"\x0a\xab\xcd", "0A AB CD "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BytesToHexText(c.bytes), c.text) << c.text;
}

TEST(HexTextToBytes, ConvertsOrStopsAtTheFirstBadCharacter)
{
    const struct {
        std::string_view text;
        bool ok;
        std::string bytes;
        bool bad; // a character that is not hexadecimal, at the end of `bytes`' digits
    } cases[] = {
        {"1B 6A 02", true, "\x1B\x6A\x02", false},
        {"1b6a02", true, "\x1B\x6A\x02", false},
        {"1 B", true, "\x1B", false},
        {"1\r\n\r\nB", true, "\x1B", false},
        {"00", true, "NULL", false},
        {"1B 00 4E", true, "\x1BNULL\x4E", false},
        {"fF", true, "\xFF", false},
        {"ABC", true, "\xAB", false},  // the odd digit is dropped
        {"A", true, "", false},
        {"   ", true, "", false},
        {"\r\n", true, "", false},
        {"", false, "", false},       // empty: quietly not ok
        {"0x1B", false, "", true},
        {"1B 2G", false, "\x1B", true},
        {"1B\t2C", false, "\x1B", true},
        {"1B -2", false, "\x1B", true},
        {"1B +2", false, "\x1B", true},
        {"5\0"sv, false, "", true},    // a zero byte inside the text
        {"41 \xE6\x95\xB0", false, "A", true}, // a multi-byte character
        {"4\x80", false, "", true},
        {"g", false, "", true},
    };
    for (const auto &c : cases) {
        const HexConversion got = HexTextToBytes(c.text);
        EXPECT_EQ(got.ok, c.ok) << c.text;
        EXPECT_EQ(got.bytes, c.bytes) << c.text;
        if (c.bad) {
            ASSERT_LT(got.badAt, c.text.size()) << c.text;
            EXPECT_EQ(HexTextToBytes(c.text.substr(0, got.badAt)).bytes, c.bytes) << "stops right at the bad character";
            EXPECT_LT(digitValue(c.text[got.badAt]), 0) << c.text;
        } else {
            EXPECT_EQ(got.badAt, std::string_view::npos) << c.text;
        }
    }
}

TEST(ExpandZeroMarkers, EachMarkerBecomesOneZeroByte)
{
    const struct {
        std::string textForm;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"ANULLB", "A\0B"s},
        {"NULLL", "\0L"s},
        {"NULLNULL", "\0\0"s},
        {"NUL", "NUL"},
        {"NNULL", "N\0"s},
        {"\x1B\x6A\x02", "\x1B\x6A\x02"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExpandZeroMarkers(c.textForm), c.bytes) << c.textForm;
}

// Text -> bytes -> text, and bytes -> text -> bytes, including the marker.
TEST(HexCodecRoundTrip, EveryByteValueComesBackInTextForm)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const HexConversion back = HexTextToBytes(BytesToHexText(one));
        EXPECT_TRUE(back.ok) << b;
        EXPECT_EQ(back.bytes, withMarkers(one)) << b;
        EXPECT_EQ(ExpandZeroMarkers(back.bytes), one) << b;
    }
    const HexConversion back = HexTextToBytes(BytesToHexText(all));
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.bytes, withMarkers(all));
    EXPECT_EQ(back.badAt, std::string_view::npos);

    EXPECT_EQ(BytesToHexText(HexTextToBytes("1B 00").bytes), "1B 00 ");
}

TEST(HexCodecRoundTrip, RandomBytesAndTextsKeepTheirProperties)
{
    std::mt19937 random(20240611);
    // Bytes drawn so that zeros and the marker's letters come up often.
    const auto randomBytes = [&](std::size_t size, bool allowMarker) {
        std::string bytes;
        while (bytes.size() < size) {
            const unsigned pick = random() % 8;
            if (pick == 0)
                bytes += '\0';
            else if (pick == 1 && allowMarker)
                bytes += ZeroByteMarker;
            else if (pick == 2)
                bytes += "NUL"[random() % 3];
            else
                bytes += static_cast<char>(random() % 256);
        }
        return bytes;
    };
    for (int round = 0; round < 2000; ++round) {
        const std::size_t size = 1 + random() % 40;
        // A literal "NULL" among the bytes goes out as 00 and reads back as
        // the marker, so the text form comes back the same either way.
        const std::string bytes = randomBytes(size, round % 2 == 1);
        const std::string text = BytesToHexText(bytes);
        EXPECT_LE(text.size(), 3 * bytes.size());
        const HexConversion back = HexTextToBytes(text);
        ASSERT_TRUE(back.ok) << text;
        EXPECT_EQ(back.bytes, withMarkers(bytes)) << text;
        EXPECT_EQ(ExpandZeroMarkers(back.bytes), ExpandZeroMarkers(bytes)) << text;
    }

    const std::string_view alphabet = "0123456789abcdefABCDEF \r\n\t-xg\x00\x80"sv;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const std::size_t size = random() % 30;
        for (std::size_t i = 0; i < size; ++i)
            text += alphabet[random() % (i % 5 == 4 ? alphabet.size() : 22)];
        const HexConversion got = HexTextToBytes(text);
        EXPECT_LE(got.bytes.size(), 3 * text.size() + 1) << text;
        EXPECT_EQ(got.ok, !text.empty() && got.badAt == std::string_view::npos) << text;
        if (got.ok && !got.bytes.empty()) {
            EXPECT_EQ(HexTextToBytes(BytesToHexText(got.bytes)).bytes, got.bytes) << text;
        }
    }
}

} // namespace
} // namespace posmaint::link

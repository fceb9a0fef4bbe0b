#include "platform/text/editor_text.h"
#include "tests/text/text_cases.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace posmaint::text {
namespace {

using namespace Qt::StringLiterals;

using testing::bytes;
using testing::hex;
using testing::raw;

std::string roundTrip(const std::string &in)
{
    const EditorBytes back = editorTextToBytes(bytesToEditorText(in));
    EXPECT_TRUE(back.ok) << hex(in);
    return back.bytes;
}

TEST(EditorText, EverySingleByteRoundTrips)
{
    for (int b = 0; b < 256; ++b) {
        const std::string in(1, char(b));
        EXPECT_EQ(roundTrip(in), in) << hex(in);
    }
}

// Every two-byte string comes back, and shows as one character exactly when it
// is a GBK pair or CR LF.
TEST(EditorText, EveryPairRoundTrips)
{
    std::string failures;
    for (int lead = 0; lead < 256; ++lead) {
        for (int trail = 0; trail < 256; ++trail) {
            const std::string in = bytes({lead, trail});
            const QString text = bytesToEditorText(in);
            const EditorBytes back = editorTextToBytes(text);
            const bool gbkPair = lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE
                && trail != 0x7F;
            const bool crLf = lead == '\r' && trail == '\n';
            if (!back.ok || back.bytes != in || (text.size() == 1) != (gbkPair || crLf))
                failures += hex(in) + " | ";
            if (failures.size() > 300)
                break;
        }
    }
    EXPECT_EQ(failures, "");
}

struct Shown {
    std::string bytes;
    QString text;
};

void PrintTo(const Shown &c, std::ostream *os)
{
    *os << hex(c.bytes);
}

class EditorTextShows : public ::testing::TestWithParam<Shown> {};

TEST_P(EditorTextShows, BothWays)
{
    const Shown &c = GetParam();
    EXPECT_EQ(bytesToEditorText(c.bytes), c.text) << hex(c.bytes);
    const EditorBytes back = editorTextToBytes(c.text);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.bytes, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(SingleBytes, EditorTextShows, ::testing::Values(
    Shown{bytes({0x00}), raw(0x00)},
    Shown{"A", u"A"_s},
    Shown{"\t", u"\t"_s},
    Shown{"\x7F", QString(QChar(0x7F))},
    Shown{bytes({0x80}), u"€"_s},
    Shown{bytes({0x81}), raw(0x81)},
    Shown{bytes({0xA1}), raw(0xA1)},
    Shown{bytes({0xFE}), raw(0xFE)},
    // ICU decodes it to a private-use placeholder; it is no GBK character.
    Shown{bytes({0xFF}), raw(0xFF)}));

INSTANTIATE_TEST_SUITE_P(GbkCharacters, EditorTextShows, ::testing::Values(
    Shown{bytes({0xD6, 0xD0, 0xCE, 0xC4}), u"中文"_s},
    Shown{bytes({0xB4, 0xF2, 0xD3, 0xA1}), u"打印"_s},
    Shown{bytes({0xA3, 0xBA}), u"："_s},
    Shown{bytes({0xA1, 0xA4}), u"·"_s},
    Shown{bytes({0x81, 0x40}), u"丂"_s},  // trail in the ASCII range
    Shown{bytes({0xAA, 0xA1}), QString(QChar(0xE000))}, // user-defined area
    Shown{"Total" + bytes({0xA3, 0xBA}) + "12.50\r\n", u"Total：12.50\n"_s}));

INSTANTIATE_TEST_SUITE_P(NotGbk, EditorTextShows, ::testing::Values(
    Shown{bytes({0x81, 0x7F}), raw(0x81) + QChar(0x7F)},
    Shown{bytes({0xFF, 0xFF}), raw(0xFF) + raw(0xFF)},
    Shown{bytes({0x80, 0x40}), u"€@"_s},
    Shown{bytes({0xD6, 0x0D, 0x0A}), raw(0xD6) + u"\n"_s},
    Shown{bytes({0xD6, 0xD0, 0xCE}), u"中"_s + raw(0xCE)},
    Shown{bytes({0xFE, 0xFF, 0x40}), raw(0xFE) + raw(0xFF) + u"@"_s},
    Shown{bytes({0x00, 0x00}), raw(0x00) + raw(0x00)}));

INSTANTIATE_TEST_SUITE_P(LineBreaks, EditorTextShows, ::testing::Values(
    Shown{"A\r\nB", u"A\nB"_s},
    Shown{"\r", raw(0x0D)},
    Shown{"\n", raw(0x0A)},
    Shown{"\n\r", raw(0x0A) + raw(0x0D)},
    Shown{"\r\r\n", raw(0x0D) + u"\n"_s},
    Shown{"\r\n\n", u"\n"_s + raw(0x0A)},
    Shown{"\r\n\r\n", u"\n\n"_s},
    Shown{"a\nb\rc\r\n", u"a"_s + raw(0x0A) + u"b"_s + raw(0x0D) + u"c\n"_s}));

// The bytes may be a view into a longer buffer: what follows is not theirs.
TEST(EditorText, StopsAtTheEndOfTheView)
{
    const std::string buffer = "A\r\n" + bytes({0xD6, 0xD0});
    EXPECT_EQ(bytesToEditorText(std::string_view(buffer).substr(0, 2)), u"A"_s + raw(0x0D));
    EXPECT_EQ(bytesToEditorText(std::string_view(buffer).substr(3, 1)), raw(0xD6));
}

TEST(EditorText, RandomBytesRoundTrip)
{
    for (const std::string &in : testing::randomByteStrings(20240601, 300, 257))
        ASSERT_EQ(roundTrip(in), in) << hex(in);
    for (const std::string &in : testing::randomByteStrings(7, 4, 1 << 16))
        ASSERT_EQ(roundTrip(in), in);
}

// Text that did not come from bytes: what typing and pasting produce.
TEST(EditorText, TypedTextEncodes)
{
    const struct {
        QString text;
        std::string bytes;
    } cases[] = {
        {u""_s, ""},
        {u"line 1\nline 2\n"_s, "line 1\r\nline 2\r\n"},
        {u"\r"_s, "\r"},
        {u"\r\n"_s, "\r\r\n"},
        {raw(0x41), "A"},
        {raw(0xD6) + raw(0xD0), bytes({0xD6, 0xD0})},
        {QString(QChar(0)), bytes({0x00})},
        {u"中\t€"_s, bytes({0xD6, 0xD0, 0x09, 0x80})},
    };
    for (const auto &c : cases) {
        const EditorBytes out = editorTextToBytes(c.text);
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.bytes, c.bytes) << ::testing::PrintToString(c.text);
    }
}

TEST(EditorText, RefusesWhatGbkCannotEncode)
{
    const QChar highAlone(char16_t(0xD83D));
    const QChar lowAlone(char16_t(0xDE00));
    const struct {
        QString text;
        qsizetype position;
        char32_t character;
    } cases[] = {
        {u"😀"_s, 0, 0x1F600},
        {u"ab😀c😀"_s, 2, 0x1F600},
        {u"中\n😀"_s, 2, 0x1F600},
        {u"✓"_s, 0, 0x2713},
        {u"한"_s, 0, 0xD55C},
        {QString(QChar(0x00A0)), 0, 0x00A0},
        {u"a"_s + highAlone, 1, 0xD83D},
        {u"a"_s + highAlone + u"b"_s, 1, 0xD83D},
        {u"a"_s + lowAlone + u"b"_s, 1, 0xDE00},
        {u"a"_s + lowAlone + highAlone, 1, 0xDE00},
        // Just outside the raw-byte range.
        {QString::fromUcs4(U"\U0010FDFF"), 0, 0x10FDFF},
        {QString::fromUcs4(U"\U0010FF00"), 0, 0x10FF00},
    };
    for (const auto &c : cases) {
        const EditorBytes out = editorTextToBytes(c.text);
        EXPECT_FALSE(out.ok) << ::testing::PrintToString(c.text);
        EXPECT_EQ(out.bytes, "");
        EXPECT_EQ(out.badPosition, c.position) << ::testing::PrintToString(c.text);
        EXPECT_EQ(out.badCharacter, c.character) << ::testing::PrintToString(c.text);
    }
}

} // namespace
} // namespace posmaint::text

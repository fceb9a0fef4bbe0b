// The codec's text through a real QPlainTextEdit: the editor must keep the
// raw-byte characters and hand back line breaks as '\n' only.

#include "platform/text/editor_text.h"
#include "tests/text/text_cases.h"

#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace posmaint::text {
namespace {

using namespace Qt::StringLiterals;
using testing::hex;

class EditorWidget : public ::testing::Test {
protected:
    // bytes -> editor -> bytes
    std::string throughEditor(const std::string &in)
    {
        const QString shown = bytesToEditorText(in);
        edit.setPlainText(shown);
        const QString kept = edit.toPlainText();
        EXPECT_EQ(kept, shown) << hex(in);
        const EditorBytes back = editorTextToBytes(kept);
        EXPECT_TRUE(back.ok) << hex(in);
        return back.bytes;
    }

    QPlainTextEdit edit;
};

TEST_F(EditorWidget, KeepsEverySingleByte)
{
    for (int b = 0; b < 256; ++b) {
        const std::string in = "a" + std::string(1, char(b)) + "b";
        EXPECT_EQ(throughEditor(in), in) << hex(in);
    }
}

TEST_F(EditorWidget, KeepsEveryGbkCharacter)
{
    std::string all;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail != 0x7F)
                all += testing::bytes({lead, trail});
        }
        all += "\r\n";
    }
    EXPECT_EQ(throughEditor(all), all);
}

TEST_F(EditorWidget, KeepsRandomBytes)
{
    for (const std::string &in : testing::randomByteStrings(99, 40, 300))
        ASSERT_EQ(throughEditor(in), in) << hex(in);
}

TEST_F(EditorWidget, EnterMeansCrLf)
{
    QTest::keyClicks(&edit, u"ab"_s);
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClicks(&edit, u"cd"_s);
    QTest::keyClick(&edit, Qt::Key_Enter);
    const EditorBytes out = editorTextToBytes(edit.toPlainText());
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.bytes, "ab\r\ncd\r\n");
}

} // namespace
} // namespace posmaint::text

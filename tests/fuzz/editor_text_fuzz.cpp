// The data editor's text codec on arbitrary input.
//
// Bytes side: every byte string shown as editor text and read back is the
// same byte string; shown in its text-mode form (each zero byte as the
// marker) and read back, it stands for the same bytes once the markers are
// expanded.
// Text side: the input read as UTF-16 (lone surrogates and all) is arbitrary
// editor text. Converting it never crashes; a failure names a position
// inside the text whose character (or lone surrogate) is the one reported;
// a success gives bytes that show as text which converts back to them.

#include "link/hex_codec.h"
#include "platform/text/editor_text.h"

#include <QChar>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace posmaint;

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

void checkBytes(std::string_view bytes)
{
    const text::EditorBytes back = text::editorTextToBytes(text::bytesToEditorText(bytes));
    check(back.ok, "bytes: shown text converts back");
    check(back.bytes == bytes, "bytes: round trip gives the same bytes");

    const std::string form = link::insertZeroMarkers(bytes);
    const text::EditorBytes formBack = text::editorTextToBytes(text::bytesToEditorText(form));
    check(formBack.ok && formBack.bytes == form, "bytes: the text-mode form round-trips");
    check(link::ExpandZeroMarkers(formBack.bytes) == link::ExpandZeroMarkers(bytes),
          "bytes: expanded, both stand for the same bytes");
}

void checkText(const std::uint8_t *data, std::size_t size)
{
    QString text;
    text.resize(qsizetype(size / 2));
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text[qsizetype(i / 2)] = QChar(char16_t(data[i] | (data[i + 1] << 8)));

    const text::EditorBytes got = text::editorTextToBytes(text);
    if (!got.ok) {
        check(got.bytes.empty(), "text: a failure gives no bytes");
        check(got.badPosition >= 0 && got.badPosition < text.size(), "text: the bad position is inside");
        const char16_t at = text.at(got.badPosition).unicode();
        const bool pair = QChar::isHighSurrogate(at) && got.badPosition + 1 < text.size() &&
                          QChar::isLowSurrogate(text.at(got.badPosition + 1).unicode());
        const char32_t expected = pair ? QChar::surrogateToUcs4(at, text.at(got.badPosition + 1).unicode()) : at;
        check(got.badCharacter == expected, "text: the bad character is the one at the position");
        return;
    }
    check(got.bytes.size() <= 2 * std::size_t(text.size()), "text: two bytes per unit at most");
    const text::EditorBytes again = text::editorTextToBytes(text::bytesToEditorText(got.bytes));
    check(again.ok && again.bytes == got.bytes, "text: bytes shown again convert to the same bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    checkBytes({reinterpret_cast<const char *>(data), size});
    checkText(data, size);
    return 0;
}

#include "platform/text/editor_text.h"

#include <QByteArrayView>
#include <QChar>
#include <QStringDecoder>
#include <QStringEncoder>

#include <array>
#include <cstddef>
#include <cstdint>

namespace posmaint::text {

namespace {

// Qt's built-in encodings are the UTF ones, Latin-1 and the system's; GBK
// comes from ICU through the converter constructed by name. Its aliases differ between ICU builds,
// so take the first name that opens both ways. GB18030 is the last resort:
// it lacks GBK's one-byte euro, which the round-trip checks below drop.
constexpr const char *gbkNames[] = {"GBK", "CP936", "windows-936", "GB18030"};

// Characters that QPlainTextEdit::toPlainText() hands back as something else
// (a space or a line break). A GBK character among them could not survive the
// editor, so it would show as raw bytes instead.
bool editorRewrites(char16_t c) { return c == 0x00A0 || c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1; }

bool isPrivateUse(char16_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// Every GBK sequence the converter maps to one character and back to the same
// bytes, built once so that converting is a lookup per byte. Anything else,
// including sequences the converter would only decode lossily, stays raw.
struct Tables {
    // Single bytes 0x80..0xFF; 0 where the byte has no character of its own.
    std::array<char16_t, 0x80> single{};
    // Indexed by ((lead - 0x80) << 8) | trail; 0 where the pair is no character.
    std::array<char16_t, 0x8000> pair{};
    // Character -> bytes: below 0x100 one byte, otherwise lead << 8 | trail;
    // 0 where GBK has no bytes for it.
    std::array<std::uint16_t, 0x10000> bytesFor{};

    Tables();
};

char16_t roundTripChar(QStringDecoder &decoder, QStringEncoder &encoder, QByteArrayView bytes)
{
    // hasError() is not reliable for ICU-backed converters in Qt 6.4 (it
    // stays set, or is never set), so judge by what comes out.
    decoder.resetState();
    encoder.resetState();
    const QString decoded = decoder.decode(bytes);
    if (decoded.size() != 1)
        return 0;
    const char16_t c = decoded.front().unicode();
    if (c < 0x80 || c == QChar::ReplacementCharacter || QChar::isSurrogate(c) || editorRewrites(c))
        return 0;
    const QByteArray back = encoder.encode(decoded);
    return QByteArrayView(back) == bytes ? c : 0;
}

Tables::Tables()
{
    for (const char *name : gbkNames) {
        QStringDecoder decoder(name, QStringConverter::Flag::Stateless);
        QStringEncoder encoder(name, QStringConverter::Flag::Stateless);
        if (!decoder.isValid() || !encoder.isValid())
            continue;

        auto add = [&](QByteArrayView bytes, char16_t &slot, std::uint16_t code) {
            const char16_t c = roundTripChar(decoder, encoder, bytes);
            if (c == 0 || bytesFor[c] != 0)
                return;
            // A private-use answer for a lone byte (ICU gives U+F8F5 for
            // 0xFF) is only the converter's placeholder for a byte GBK leaves
            // undefined: show it raw like every other such byte. Pairs keep
            // theirs, those are GBK's user-defined characters.
            if (bytes.size() == 1 && isPrivateUse(c))
                return;
            slot = c;
            bytesFor[c] = code;
        };
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail == 0x7F)
                    continue;
                const char two[2] = {char(lead), char(trail)};
                add(QByteArrayView(two, 2), pair[((lead - 0x80) << 8) | trail], std::uint16_t(lead << 8 | trail));
            }
        }
        for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
            const char one = char(byte);
            add(QByteArrayView(&one, 1), single[byte - 0x80], std::uint16_t(byte));
        }
        return;
    }
    // No GBK converter at all: every high byte shows raw, which still round-trips.
}

const Tables &tables()
{
    static const Tables built;
    return built;
}

} // namespace

QString bytesToEditorText(std::string_view bytes)
{
    const Tables &t = tables();
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();

    QString text;
    text.resize(qsizetype(n) * 2); // a raw byte takes two UTF-16 units, nothing takes more
    QChar *const begin = text.data();
    QChar *out = begin;

    for (std::size_t i = 0; i < n;) {
        const unsigned char b = in[i];
        if (b == '\r' && i + 1 < n && in[i + 1] == '\n') {
            *out++ = u'\n';
            i += 2;
            continue;
        }
        if (b < 0x80) {
            // A lone CR or LF would become the editor's line break, which
            // means CR LF. NUL shows raw too: passed on as a C string it
            // would cut the text short.
            if (b != 0 && b != '\r' && b != '\n') {
                *out++ = QChar(char16_t(b));
                ++i;
                continue;
            }
        } else {
            if (i + 1 < n) {
                if (const char16_t c = t.pair[((b - 0x80u) << 8) | in[i + 1]]) {
                    *out++ = QChar(c);
                    i += 2;
                    continue;
                }
            }
            if (const char16_t c = t.single[b - 0x80u]) {
                *out++ = QChar(c);
                ++i;
                continue;
            }
        }
        const char32_t raw = rawByteBase + b;
        *out++ = QChar(QChar::highSurrogate(raw));
        *out++ = QChar(QChar::lowSurrogate(raw));
        ++i;
    }
    text.truncate(out - begin);
    return text;
}

EditorBytes editorTextToBytes(QStringView text)
{
    const Tables &t = tables();
    const char16_t *in = text.utf16();
    const qsizetype n = text.size();

    EditorBytes result;
    auto fail = [&result](qsizetype position, char32_t c) {
        result.bytes.clear();
        result.badPosition = position;
        result.badCharacter = c;
        return result;
    };

    std::string &bytes = result.bytes;
    bytes.resize(std::size_t(n) * 2); // '\n' and GBK characters take two bytes, nothing takes more
    char *const begin = bytes.data();
    char *out = begin;

    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = in[i];
        if (c == u'\n') {
            *out++ = '\r';
            *out++ = '\n';
        } else if (c < 0x80) {
            *out++ = char(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
            const char32_t cp = QChar::surrogateToUcs4(c, in[i + 1]);
            if (cp < rawByteBase || cp > rawByteBase + 0xFF)
                return fail(i, cp);
            *out++ = char(cp - rawByteBase);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            return fail(i, c);
        } else if (const std::uint16_t code = t.bytesFor[c]) {
            if (code > 0xFF)
                *out++ = char(code >> 8);
            *out++ = char(code & 0xFF);
        } else {
            return fail(i, c);
        }
    }
    bytes.resize(std::size_t(out - begin));
    result.ok = true;
    return result;
}

} // namespace posmaint::text

#pragma once

// Printer bytes as text for the data editor, and back.
//
// The printer speaks code page 936 (GBK), but the editor holds Unicode, turns
// every CR LF and lone CR into its own line break, and has no way to hold a
// byte that is not valid GBK. So the text shown stands for the bytes exactly:
//
//   CR LF                          <-> '\n' (what Enter inserts)
//   a byte below 0x80              <-> that ASCII character, except
//                                      0x00, a lone CR and a lone LF
//   a GBK character (two bytes, or <-> that character, when the GBK converter
//   one high byte such as 0x80)        maps it both ways to the same bytes
//   any other byte                 <-> U+10FE00 + the byte (a surrogate pair)
//
// bytes -> text -> bytes gives back every byte string unchanged. The other way
// round need not hold: a raw-byte character typed for 'A' comes back as "A".

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

namespace posmaint::text {

// The character standing for a byte that has no text of its own is
// rawByteBase + byte.
inline constexpr char32_t rawByteBase = 0x10FE00;

// Never fails: a byte that is not part of a GBK character shows as its
// raw-byte character.
QString bytesToEditorText(std::string_view bytes);

struct EditorBytes {
    bool ok = false;
    std::string bytes; // empty unless ok
    // On failure, the first character that has no bytes: its index in the
    // text (UTF-16 units, as a QTextCursor counts in plain text) and the
    // character, or the lone surrogate's own value.
    qsizetype badPosition = -1;
    char32_t badCharacter = 0;
};

// '\n' becomes CR LF and '\r' the single byte 0x0D. Fails on a character GBK
// cannot encode and on a lone surrogate, rather than sending a substitute.
EditorBytes editorTextToBytes(QStringView text);

} // namespace posmaint::text

#pragma once

// Text typed on a command line or in a script, as the bytes the printer
// gets: the data editor's rules (editor_text.h) without Qt.
//
//   '\n'                          -> CR LF
//   a character below 0x80        -> that byte ('\r' is the single byte 0x0D)
//   U+10FE00 + byte               -> that byte (the raw-byte characters)
//   a GBK (code page 936) character -> its one or two bytes, when they map
//                                    back to the same character
//   anything else                 -> failure: the first such character, never
//                                    a substitute byte
//
// A byte order mark (U+FEFF) at the very start is dropped, as Qt's UTF-8
// decoder drops it; anywhere else it is a character GBK lacks.
//
// The POSIX build converts through the data editor's own tables
// (editor_text.cpp), the Windows build through code page 936 of the system
// (printer_text_win32.cpp).

#include <cstddef>
#include <string>
#include <string_view>

namespace posmaint::text {

struct PrinterBytes {
    bool ok = false;
    std::string bytes; // empty unless ok
    // On failure: the first character that has no bytes (a lone surrogate's
    // own value; U+FFFD for a byte that is not UTF-8), and where it starts in
    // the UTF-8 input.
    char32_t badCharacter = 0;
    std::size_t badOffset = 0;
};

PrinterBytes utf8ToPrinterBytes(std::string_view utf8);

// `c` as UTF-8; U+FFFD for a surrogate or a value past U+10FFFF.
std::string utf8Of(char32_t c);

// The character starting at `at`, which moves past it. A surrogate encoded
// on its own (ED A0..BF xx, as Windows' lone surrogates travel) comes back
// as its own value; any other byte that starts no character of UTF-8 comes
// back as U+FFFD and is passed over alone.
char32_t nextUtf8Character(std::string_view utf8, std::size_t &at);

} // namespace posmaint::text

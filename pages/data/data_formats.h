#pragma once

// The data page's byte formats that need no window: the lenient parser that
// saves hexadecimal text, the download kinds and their name check, the size
// text, and the download-mode command.

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace posmaint {

// Hexadecimal text as a save writes it: blanks, CR and LF skipped; a
// non-digit counts as its low four bits in the first place of a byte and as
// its whole code in the second; the byte is taken modulo 256; a digit left
// over at the end is dropped. Zero bytes are written as zero bytes.
std::string parseHexForSave(std::string_view text);

enum class FileKind { BootLoader = 0, Eeprom = 1, Monitor = 2, Font = 3, Data = 4 };

struct FileKindInfo {
    std::string_view filterLabel; // "BootLoader文件 (*.jk)"
    std::string_view pattern;     // "*.jk"
    std::string_view ending;      // the last three characters of the path, upper case
};
const FileKindInfo &fileKindInfo(FileKind kind);

// The last three characters of the path, upper-cased, against the kind's
// ending; "sleep" passes as an EEPROM image, "font.zk2" not as a font.
bool nameFitsKind(const QString &path, FileKind kind);

// " 文件大小:  0.50K"
std::string fileSizeText(long long bytes);

// Files of this size or more cannot be counted in a signed 32-bit length.
inline constexpr long long kMaxFileSize = 0x7FFFFFFFLL;

// The most data the editor shows. Laying out text costs Qt time and memory
// in proportion to its length, most of all for one long paragraph: binary
// data in text mode (every byte a raw-byte character, no line breaks) takes
// about a second and 350 MB per 4 MiB on a modest two-core machine, and the
// hexadecimal view of 40 MB crashes inside Qt's layout. 4 MiB keeps loading
// and switching modes within about two seconds and comfortably holds
// everything a printer takes as free data; larger files are downloads.
inline constexpr std::size_t kMaxEditorBytes = std::size_t(4) << 20;
// Text the editor may hold: the hexadecimal view of kMaxEditorBytes.
inline constexpr std::size_t kMaxEditorCharacters = 3 * kMaxEditorBytes + kMaxEditorBytes / 16;

// Hexadecimal text of more than about a screenful of the editor goes in
// lines of this many bytes; the hex parsers skip the line breaks.
inline constexpr std::size_t kHexBytesPerLine = 16;
inline constexpr std::size_t kHexOneLineMax = 256;

// The editor's hexadecimal view: upper case with each ZeroByteMarker a zero
// byte (the data editor), or lower case byte for byte (an EEPROM image).
enum class HexView { Editor, EepromImage };
std::string editorHexText(std::string_view bytes, HexView view);

} // namespace posmaint

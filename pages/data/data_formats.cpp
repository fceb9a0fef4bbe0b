/*
 * Helpers for the data page that need no window: a lenient hex parser for saving, a table of the
 * five file kinds with their dialog filters and name endings, the editor's hex layout, and the
 * file size text.
 */
#include "pages/data/data_formats.h"

#include "link/hex_codec.h"
#include "link/texts.h"

#include <cstdio>

namespace posmaint {

std::string parseHexForSave(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size() / 2);
    bool second = false;
    int high = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ' || c == '\n' || c == '\r')
            continue;
        const int digit = link::digitValue(char(c));
        if (!second) {
            high = digit >= 0 ? digit : (c & 0x0F);
            second = true;
        } else {
            const int low = digit >= 0 ? digit : c;
            // The mask matters only when the second place is a non-digit, whose whole code can
            // push the sum past 255.
            bytes.push_back(static_cast<char>((high * 16 + low) & 0xFF));
            second = false;
        }
    }
    return bytes;
}

const FileKindInfo &fileKindInfo(FileKind kind)
{
    static const FileKindInfo kinds[] = {
        {"BootLoader文件 (*.jk)", "*.jk", ".JK"}, {"EEPROM文件 (*.eep)", "*.eep", "EEP"},
        {"监控文件 (*.jk)", "*.jk", ".JK"},       {"字库文件 (*.zk)", "*.zk", ".ZK"},
        {"DATA文件 (*.dat)", "*.dat", "DAT"},
    };
    // The array follows the enum's order, so the cast indexes it directly; each of the five kinds
    // has one entry.
    return kinds[static_cast<int>(kind)];
}

bool nameFitsKind(const QString &path, FileKind kind)
{
    const std::string_view ending = fileKindInfo(kind).ending;
    return path.size() >= 3 && path.right(3).toUpper() == QString::fromUtf8(ending.data(), qsizetype(ending.size()));
}

std::string editorHexText(std::string_view bytes, HexView view)
{
    link::HexLayout layout;
    layout.upperCase = view == HexView::Editor;
    layout.zeroMarkers = view == HexView::Editor;
    // Data longer than 256 bytes is laid out 16 bytes a line; anything shorter is passed 0.
    layout.bytesPerLine = bytes.size() > kHexOneLineMax ? kHexBytesPerLine : 0;
    return link::formatHex(bytes, layout);
}

std::string fileSizeText(long long bytes)
{
    char text[64];
    // The size goes in as kibibytes: 512 bytes give 0.5, which the format string then prints.
    std::snprintf(text, sizeof text, texts::kFileSizeFormat, double(bytes) / 1024.0);
    return text;
}

} // namespace posmaint

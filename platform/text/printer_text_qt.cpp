// Text to printer bytes through the data editor's GBK tables.

#include "platform/text/editor_text.h"
#include "platform/text/printer_text.h"

#include <QString>

namespace posmaint::text {

PrinterBytes utf8ToPrinterBytes(std::string_view utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    EditorBytes converted = editorTextToBytes(text);
    PrinterBytes result;
    if (converted.ok) {
        result.ok = true;
        result.bytes = std::move(converted.bytes);
        return result;
    }
    result.badCharacter = converted.badCharacter;
    result.badOffset = std::size_t(QStringView(text).left(converted.badPosition).toUtf8().size());
    return result;
}

} // namespace posmaint::text

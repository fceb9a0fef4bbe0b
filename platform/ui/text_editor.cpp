/*
 * Enforces the editor's length limit on pastes and drops by working out, before Qt inserts
 * anything, how long the text would be once the selection is replaced.
 */
#include "platform/ui/text_editor.h"

#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>

namespace posmaint::ui {

TextEditor::TextEditor(QWidget *parent) : QPlainTextEdit(parent) {}

void TextEditor::insertFromMimeData(const QMimeData *source)
{
    if (m_maxLength > 0 && source != nullptr && source->hasText()) {
        const QTextCursor cursor = textCursor();
        // characterCount() counts the document's closing paragraph mark.
        const qsizetype kept = document()->characterCount() - 1 - (cursor.selectionEnd() - cursor.selectionStart());
        if (kept + source->text().size() > m_maxLength) {
            Q_EMIT insertRefused();
            return;
        }
    }
    QPlainTextEdit::insertFromMimeData(source);
}

} // namespace posmaint::ui

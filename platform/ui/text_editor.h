#pragma once

// The multi-line edit of a dialog: a plain-text editor that can be told how
// much text it may hold. Qt's text layout crashes or takes minutes on text of
// some hundred million characters, so a paste or a drop that would make the
// text longer than the limit is refused whole (and insertRefused() tells the
// window, which says why); nothing of it is inserted.

#include <QPlainTextEdit>

namespace posmaint::ui {

class TextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextEditor(QWidget *parent = nullptr);

    // UTF-16 units; 0 for no limit (the default).
    void setMaxLength(qsizetype units) { m_maxLength = units; }
    qsizetype maxLength() const { return m_maxLength; }

Q_SIGNALS:
    void insertRefused();

protected:
    void insertFromMimeData(const QMimeData *source) override;

private:
    qsizetype m_maxLength = 0;
};

} // namespace posmaint::ui

/*
 * Implements the Qt side of the dialog service: message boxes captioned by messageCaption(), and
 * open and save dialogs that share one helper set up from a FileDialogRequest, whose filters
 * nameFilters() turns into Qt's filter string. Each dialog is a local object run modally with
 * exec(), so it is destroyed when the call returns, whatever the user chose.
 */
#include "platform/ui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace posmaint::ui {

QString messageCaption() { return QStringLiteral("posmaint"); }

namespace {

} // namespace

QString nameFilters(const FileDialogRequest &request)
{
    // Each filter shows its label as it stands; the patterns Qt matches
    // follow in a second pair of parentheses that the dialog hides. "*.*"
    // means every file, as on the system the labels come from: on Linux it
    // would hide names without a dot.
    QStringList parts;
    for (const FileFilter &filter : request.filters) {
        const QString patterns = filter.pattern == QStringLiteral("*.*") ? QStringLiteral("*") : filter.pattern;
        // For example {label "Data文件 (*.dat)", pattern "*.dat"} becomes "Data文件 (*.dat) (*.dat)",
        // and a pattern "*.*" becomes "(*)" in that second group.
        parts << filter.label + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return parts.join(QStringLiteral(";;"));
}

namespace {

std::optional<QString> runFileDialog(QWidget *parent, const FileDialogRequest &request, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(mode);
    // An open dialog accepts only a file that exists; a save dialog accepts any name, new or
    // existing.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Qt asks before overwriting by default, so the option is switched on unless the request wants
    // the question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setNameFilter(nameFilters(request));
    if (!request.directory.isEmpty())
        dialog.setDirectory(request.directory);
    if (!request.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.initialName.isEmpty())
        dialog.selectFile(request.initialName);
    // Cancelling, or accepting with nothing selected, yields nullopt; otherwise the first selected
    // path is returned, as both file modes select a single file.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace

void QtDialogService::showMessage(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, messageCaption(), text, QMessageBox::Ok, parent);
    box.exec();
}

bool QtDialogService::ask(QWidget *parent, const QString &question)
{
    QMessageBox box(QMessageBox::Question, messageCaption(), question, QMessageBox::Yes | QMessageBox::No, parent);
    // No is the default button, so Enter alone answers no; only a Yes result returns true.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogService::openFile(QWidget *parent, const FileDialogRequest &request)
{
    return runFileDialog(parent, request, QFileDialog::AcceptOpen);
}

std::optional<QString> QtDialogService::saveFile(QWidget *parent, const FileDialogRequest &request)
{
    return runFileDialog(parent, request, QFileDialog::AcceptSave);
}

} // namespace posmaint::ui

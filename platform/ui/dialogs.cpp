#include "platform/ui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace posmaint::ui {

QString messageCaption() { return QStringLiteral("posmaint"); }

namespace {

QString filterString(const FileDialogRequest &request)
{
    QStringList parts;
    for (const FileFilter &filter : request.filters)
        parts << filter.label.section(QLatin1Char('('), 0, 0).trimmed() + QStringLiteral(" (") + filter.pattern +
                     QLatin1Char(')');
    return parts.join(QStringLiteral(";;"));
}

std::optional<QString> runFileDialog(QWidget *parent, const FileDialogRequest &request, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setNameFilter(filterString(request));
    if (!request.initialName.isEmpty())
        dialog.selectFile(request.initialName);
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

std::optional<QString> QtDialogService::openFile(QWidget *parent, const FileDialogRequest &request)
{
    return runFileDialog(parent, request, QFileDialog::AcceptOpen);
}

std::optional<QString> QtDialogService::saveFile(QWidget *parent, const FileDialogRequest &request)
{
    return runFileDialog(parent, request, QFileDialog::AcceptSave);
}

} // namespace posmaint::ui

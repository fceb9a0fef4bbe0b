#pragma once

// Message boxes and file dialogs go through this interface: Qt's dialogs in
// the program, a recorder in tests, so no test ever blocks on a modal dialog.
// Calls are made on the user-interface thread only.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class QWidget;

namespace posmaint::ui {

struct FileFilter {
    QString label;   // "Data文件 (*.dat)"
    QString pattern; // "*.dat"
};

struct FileDialogRequest {
    QString initialName;
    std::vector<FileFilter> filters; // the first one is selected
    bool confirmOverwrite = false;
    // Where the dialog starts; empty for its own choice.
    QString directory;
    // Added to a name typed without an ending (save dialogs).
    QString defaultSuffix;
};

// UTF-8 text as the widgets take it.
inline QString uiText(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

// The filters as a Qt file dialog takes them: "label (patterns)" joined by
// ";;", shown with the details hidden so that each label reads as given.
QString nameFilters(const FileDialogRequest &request);

class DialogService {
public:
    virtual ~DialogService() = default;
    // A modal message box with a single OK button.
    virtual void showMessage(QWidget *parent, const QString &text) = 0;
    void showMessage(QWidget *parent, std::string_view utf8) { showMessage(parent, uiText(utf8)); }
    // A modal question with 是 and 否, 否 the default: true for 是.
    virtual bool ask(QWidget *parent, const QString &question) = 0;
    bool ask(QWidget *parent, std::string_view utf8) { return ask(parent, uiText(utf8)); }
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<QString> openFile(QWidget *parent, const FileDialogRequest &request) = 0;
    virtual std::optional<QString> saveFile(QWidget *parent, const FileDialogRequest &request) = 0;
};

class QtDialogService final : public DialogService {
public:
    void showMessage(QWidget *parent, const QString &text) override;
    bool ask(QWidget *parent, const QString &question) override;
    std::optional<QString> openFile(QWidget *parent, const FileDialogRequest &request) override;
    std::optional<QString> saveFile(QWidget *parent, const FileDialogRequest &request) override;
};

// The caption of the tool's message boxes.
QString messageCaption();

} // namespace posmaint::ui

#pragma once

// A dialog service for tests: nothing blocks on a modal dialog.

#include "platform/ui/dialogs.h"

namespace posmaint::ui {

// Records messages and answers file dialogs from a queue: an empty answer,
// or none left, is a cancelled dialog.
class RecordingDialogService final : public DialogService {
public:
    void showMessage(QWidget *parent, const QString &text) override;
    // Records the question and answers from `answers`; 是 when none is left.
    bool ask(QWidget *parent, const QString &question) override;
    std::optional<QString> openFile(QWidget *parent, const FileDialogRequest &request) override;
    std::optional<QString> saveFile(QWidget *parent, const FileDialogRequest &request) override;

    QStringList messages;
    QStringList questions;
    QList<bool> answers;
    // Called with each message as it is shown (to look at the window then).
    std::function<void(const QString &)> onMessage;
    std::vector<FileDialogRequest> fileRequests;
    QStringList fileAnswers;

    // Messages recorded since the last call, then forgets them.
    QStringList takeMessages();
};

} // namespace posmaint::ui

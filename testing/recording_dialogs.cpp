/*
 * Implements the test dialog service: every call is recorded in a public list, questions and file
 * dialogs are answered from queues taken front first, and takeMessages drains the messages so a
 * test sees only those shown since its last check.
 */
#include "testing/recording_dialogs.h"

namespace posmaint::ui {

void RecordingDialogService::showMessage(QWidget *, const QString &text)
{
    messages << text;
    if (onMessage)
        onMessage(text);
}

bool RecordingDialogService::ask(QWidget *, const QString &question)
{
    questions << question;
    return answers.isEmpty() ? true : answers.takeFirst();
}

std::optional<QString> RecordingDialogService::openFile(QWidget *, const FileDialogRequest &request)
{
    fileRequests.push_back(request);
    const QString answer = fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
    if (answer.isEmpty())
        return std::nullopt;
    return answer;
}

std::optional<QString> RecordingDialogService::saveFile(QWidget *parent, const FileDialogRequest &request)
{
    // Save dialogs share the open dialog's record and answer queue, so one fileAnswers list serves
    // both.
    return openFile(parent, request);
}

QStringList RecordingDialogService::takeMessages()
{
    QStringList taken;
    taken.swap(messages);
    return taken;
}

} // namespace posmaint::ui

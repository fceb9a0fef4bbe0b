/*
 * Shows the printer's status and the port's service log, and backs up, compares and restores the
 * printer's EEPROM words through backup files. Status queries run as PortCommands commands (in the
 * background when an auto-refresh tick starts them), and their answers come back through then();
 * an answer is dropped if m_portRun changed after its query started. A timer pulls new service-log
 * entries by sequence number and feeds them to a decoder whose time base is the first entry seen.
 * Backup, compare and restore take the port lease themselves, read all words on a worker and post
 * progress to the host; on the window's thread they then clear m_wordsJobRunning, end the progress
 * and show the result. Auto-refresh skips its ticks while that flag is set.
 */
#include "pages/status/status_log_page.h"

#include "link/hex_codec.h"
#include "link/printer_model.h"
#include "link/texts.h"
#include "platform/files/files.h"
#include "platform/ui/text_editor.h"
#include "res/layouts.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QStringList>

#include <chrono>
#include <vector>

#ifndef POSMAINT_VERSION
// Builds that do not define the version write "0" into exported logs and backups.
#define POSMAINT_VERSION "0"
#endif

namespace posmaint {

namespace id = res::id;
using ui::uiText;

namespace {

// Folders remembered per kind of file; past the data page's kinds.
constexpr int kBackupFolderKind = 10;
constexpr int kLogFolderKind = 11;

QString qs(const std::string &text) { return QString::fromStdString(text); }

// The low byte's text comes first, then the high byte's: the word 0x0201 gives the text of 0x01
// followed by that of 0x02.
QString wordText(std::uint16_t word)
{
    return qs(link::hexByte(std::uint8_t(word & 0xFF), true) + link::hexByte(std::uint8_t(word >> 8), true));
}

// The address is cast to one byte, so only its low eight bits are shown.
QString addressText(int address) { return qs(link::hexByte(std::uint8_t(address), true)); }

// "05：0100 / 0200", one line per word.
QStringList differenceLines(const std::vector<link::WordDifference> &differences)
{
    QStringList lines;
    for (const link::WordDifference &d : differences)
        lines << uiText(texts::kWordDifference)
                     .arg(addressText(d.address), wordText(d.file), wordText(d.printer));
    return lines;
}

QString addressList(const std::vector<int> &addresses)
{
    // An empty list reads as the none-written text rather than as an empty string.
    if (addresses.empty())
        return uiText(texts::kNoneWritten);
    QStringList list;
    for (int address : addresses)
        list << addressText(address);
    return list.join(QLatin1Char(' '));
}

// The short model name for file names: "KT20" of "TRX－KT20".
QString shortModelName(const link::PrinterModelFacts &model)
{
    const QString text = uiText(model.listText);
    // Cuts after the last dash of the kind shown in the example above; a name without one is used
    // whole.
    const qsizetype dash = text.lastIndexOf(QChar(0xFF0D));
    return dash >= 0 ? text.mid(dash + 1) : text;
}

// Local time to the second, so two files of one kind made within the same second get the same
// proposed name.
QString stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")); }

} // namespace

StatusLogPage::StatusLogPage(PageContext &context, std::shared_ptr<port::ServiceLog> log, QWidget *parent)
    : ui::DialogWindow(res::statusLogLayout(), parent),
      m_context(context),
      m_log(std::move(log)),
      m_statusView(control<ui::TextEditor>(id::StatusView)),
      m_logView(control<ui::TextEditor>(id::LogView))
{
    // The log keeps its newest entries; the view keeps as many lines.
    m_logView->setMaximumBlockCount(int(port::ServiceLog::kDefaultCapacity));
    m_logView->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_logView->setFont(ui::editorFont(layout().pointSize));
    m_logView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    control<QLabel>(id::LogCount)->setWordWrap(true);
    // The printer buttons start disabled; onPortOpened enables them.
    enablePrinterControls(false);

    // The refresh timer only starts when the box is ticked with a port open.
    m_refreshTimer.setInterval(kRefreshInterval);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { refreshTick(); });
    m_logTimer.setInterval(kLogInterval);
    connect(&m_logTimer, &QTimer::timeout, this, [this] { updateLog(); });
    // The log timer runs for the page's whole life; the direct update fills the view and the count
    // at once rather than a tick later.
    m_logTimer.start();
    updateLog();

    // Binds each button's click to a member handler through a pointer to member function.
    auto onClick = [this](int controlId, void (StatusLogPage::*handler)()) {
        connect(control<QAbstractButton>(controlId), &QAbstractButton::clicked, this,
                [this, handler] { (this->*handler)(); });
    };
    onClick(id::QueryStatus, &StatusLogPage::OnQueryStatus);
    onClick(id::AutoRefresh, &StatusLogPage::OnAutoRefresh);
    onClick(id::ClearLog, &StatusLogPage::OnClearLog);
    onClick(id::ExportLog, &StatusLogPage::OnExportLog);
    onClick(id::Backup, &StatusLogPage::OnBackup);
    onClick(id::Compare, &StatusLogPage::OnCompare);
    onClick(id::Restore, &StatusLogPage::OnRestore);
}

void StatusLogPage::showMessage(std::string_view text) { m_context.dialogs.showMessage(this, text); }
void StatusLogPage::showMessage(const QString &text) { m_context.dialogs.showMessage(this, text); }

void StatusLogPage::enablePrinterControls(bool enabled)
{
    for (int button : {id::QueryStatus, id::AutoRefresh, id::Backup, id::Compare, id::Restore})
        enableControl(button, enabled);
}

// Unticking the box in code keeps it in step with the timer when refresh stops for a reason other
// than the user's click.
void StatusLogPage::stopAutoRefresh()
{
    m_refreshTimer.stop();
    setChecked(id::AutoRefresh, false);
}

void StatusLogPage::onPortKindChosen(port::PortKind)
{
    // The window no longer counts the port as open (also at the start).
    stopAutoRefresh();
    enablePrinterControls(false);
}

void StatusLogPage::onPortOpened()
{
    enablePrinterControls(true);
    m_statusView->clear();
}

void StatusLogPage::onPortClosed()
{
    // Bumping the run number makes the run check fail for every query answer and words-job
    // progress started on the old port, so those are dropped.
    ++m_portRun;
    stopAutoRefresh();
    enablePrinterControls(false);
    // What was shown belongs to a printer no longer connected.
    m_statusView->clear();
}

// --- Status -------------------------------------------------------------------

void StatusLogPage::OnQueryStatus()
{
    if (!m_context.host.IsPortOpen()) {
        showMessage(texts::kOpenPortFirst);
        return;
    }
    startQuery(false);
}

void StatusLogPage::OnAutoRefresh()
{
    // clicked comes after the toggle, so the checked state read here is the new one.
    if (!isChecked(id::AutoRefresh)) {
        m_refreshTimer.stop();
        return;
    }
    if (!m_context.host.IsPortOpen()) {
        showMessage(texts::kOpenPortFirst);
        setChecked(id::AutoRefresh, false);
        return;
    }
    m_refreshTimer.start();
    refreshTick(); // the first answer at once
}

void StatusLogPage::refreshTick()
{
    // Never beside or inside another command, a read-all or a download:
    // the next tick looks again.
    if (!m_context.host.IsPortOpen() || m_wordsJobRunning)
        return;
    // runInBackground refuses while any command runs or waits; its false is ignored and the next
    // tick simply tries again.
    startQuery(true);
}

void StatusLogPage::startQuery(bool background)
{
    // The page pointer and run number are captured so an answer reaching a destroyed page, or a
    // port closed since, is dropped.
    QPointer<StatusLogPage> page(this);
    const int run = m_portRun;
    auto work = [page, run](CommandContext &command) {
        const std::shared_ptr<port::Port> &port = command.port();
        if (!port)
            return;
        port::PrinterLines lines;
        // Printer lines exist only on a parallel port; other ports get NotSupported, which
        // showStatus does not read for them.
        const port::PortError linesError =
            port->kind() == port::PortKind::Parallel ? port->printerLines(lines) : port::PortError::NotSupported;
        const link::StatusReport report = link::queryStatus(*port);
        // then() skips this hand-over if the port was released meanwhile.
        command.then([page, run, report, linesError, lines] {
            if (page && run == page->m_portRun)
                page->showStatus(report, linesError, lines);
        });
    };
    if (background)
        (void)m_context.commands.runInBackground(this, std::move(work));
    else
        (void)m_context.commands.run(this, std::move(work));
}

void StatusLogPage::showStatus(const link::StatusReport &report, port::PortError linesError,
                               const port::PrinterLines &lines)
{
    // Looks at the port held now; the run check in startQuery has already dropped answers from an
    // earlier port.
    const bool parallel = m_context.session.handle() && m_context.session.handle()->kind() == port::PortKind::Parallel;
    struct Shown {
        QString text;
        bool error;
    };
    std::vector<Shown> shown;
    shown.push_back({uiText(texts::kStatusQueriedAt).arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))),
                     false});
    if (parallel) {
        if (linesError == port::PortError::None) {
            const QString head = uiText(texts::kLinesHead);
            shown.push_back({head + uiText(lines.paperOut ? texts::kLinesPaperOut : texts::kLinesPaperIn), lines.paperOut});
            shown.push_back({head + uiText(lines.selected ? texts::kLinesSelected : texts::kLinesNotSelected),
                             !lines.selected});
            shown.push_back({head + uiText(lines.error ? texts::kLinesError : texts::kLinesNoError), lines.error});
        } else {
            shown.push_back({uiText(texts::kLinesUnavailable), false});
        }
    }
    for (const link::StatusLine &line : link::describe(report))
        shown.push_back({qs(line.text), line.error});

    // A printer that answers nothing is not asked again every two seconds:
    // each silent query holds the port for two seconds.
    bool silent = true;
    // A report with no answers at all also counts as silent.
    for (const link::StatusAnswer &answer : report.answers)
        silent = silent && answer.kind == link::StatusAnswer::Kind::NoAnswer;
    // Only auto-refresh is stopped; a manual query of a silent printer just shows its lines.
    if (silent && m_refreshTimer.isActive()) {
        stopAutoRefresh();
        shown.push_back({uiText(texts::kStatusAutoStopped), true});
    }

    m_statusView->clear();
    for (const Shown &line : shown) {
        // Escaped first, so characters such as < and & in a line show as text, inside the red span
        // or not.
        const QString html = line.text.toHtmlEscaped();
        m_statusView->appendHtml(line.error ? QStringLiteral("<span style=\"color:#d00000\">%1</span>").arg(html)
                                            : html);
    }
}

// --- Service log ----------------------------------------------------------------

void StatusLogPage::updateLog()
{
    // Comparing sequence numbers first avoids copying entries when nothing new was logged.
    if (m_log->nextSeq() != m_nextSeq) {
        const std::vector<port::TapEntry> entries = m_log->since(m_nextSeq);
        if (!entries.empty()) {
            // The next poll asks for entries after the last one received: a last seq of 41 gives
            // 42.
            m_nextSeq = entries.back().seq + 1;
            // The first entry ever seen fixes the time base for both the decoder and exports;
            // clearing the log keeps it.
            if (!m_began) {
                m_began = entries.front().at;
                m_decoder.emplace(*m_began);
            }
            const std::vector<std::string> lines = m_decoder->feed(entries);
            if (!lines.empty()) {
                QScrollBar *bar = m_logView->verticalScrollBar();
                // New lines are followed only if the view was already scrolled to the end; a view
                // scrolled back stays where it is.
                const bool atEnd = bar->value() == bar->maximum();
                QStringList text;
                text.reserve(qsizetype(lines.size()));
                for (const std::string &line : lines)
                    text << qs(line);
                m_logView->appendPlainText(text.join(QLatin1Char('\n')));
                if (atEnd)
                    bar->setValue(bar->maximum());
            }
        }
    }
    const std::size_t kept = m_log->size();
    const std::uint64_t dropped = m_log->dropped();
    // The dropped form is used once the log has lost entries, and it carries both the kept and the
    // dropped counts.
    const QString count = dropped == 0 ? uiText(texts::kLogCount).arg(kept)
                                       : uiText(texts::kLogCountDropped).arg(kept).arg(dropped);
    if (controlText(id::LogCount) != count)
        setControlText(id::LogCount, count);
}

void StatusLogPage::OnClearLog()
{
    m_log->clear();
    // Restarting at the log's next sequence number, with a fresh decoder on the same time base,
    // keeps cleared entries out of the view.
    m_nextSeq = m_log->nextSeq();
    if (m_began)
        m_decoder.emplace(*m_began);
    m_logView->clear();
    // Refreshes the count label right away.
    updateLog();
}

void StatusLogPage::OnExportLog()
{
    // Pulls pending entries first, so the view matches what is exported.
    updateLog();
    const std::vector<port::TapEntry> entries = m_log->snapshot();
    // m_began stays set after a clear while the log is empty, hence both checks.
    if (entries.empty() || !m_began) {
        showMessage(texts::kLogEmpty);
        return;
    }
    ui::FileDialogRequest request;
    request.initialName = QStringLiteral("posmaint-%1.log").arg(stamp());
    request.filters = {{uiText(texts::kLogFilesFilter), QStringLiteral("*.log")},
                       {uiText(texts::kAllFilesFilter), QStringLiteral("*.*")}};
    request.confirmOverwrite = true;
    request.defaultSuffix = QStringLiteral("log");
    request.directory = m_context.host.folderFor(kLogFolderKind);
    const std::optional<QString> path = m_context.dialogs.saveFile(this, request);
    if (!path)
        return;
    // The export decodes the whole snapshot afresh instead of reusing the view's incremental
    // decoder.
    const std::string text = link::exportText(
        link::decodeServiceLog(entries, *m_began),
        link::exportHeader(POSMAINT_VERSION, m_context.host.portDescription().toStdString()));
    (void)save(*path, text, kLogFolderKind); // it says why a save failed
}

// --- Backup, compare, restore -----------------------------------------------------

void StatusLogPage::showResult(const QString &text) { setControlText(id::BackupResult, text); }

std::optional<link::Backup> StatusLogPage::chooseBackup(QString &path)
{
    ui::FileDialogRequest request;
    request.filters = {{uiText(texts::kBackupFilesFilter), QStringLiteral("*.txt")},
                       {uiText(texts::kAllFilesFilter), QStringLiteral("*.*")}};
    request.directory = m_context.host.folderFor(kBackupFolderKind);
    const std::optional<QString> chosen = m_context.dialogs.openFile(this, request);
    if (!chosen)
        return std::nullopt;
    // path is set as soon as a file is chosen, even if reading or parsing it fails afterwards.
    path = *chosen;
    files::ReadableFile file(path.toStdString());
    if (!file.ok()) {
        showMessage(texts::kOpenFileError);
        return std::nullopt;
    }
    // The size cap is checked before any memory is taken for the text.
    if (file.size() > kMaxBackupFileBytes) {
        showMessage(texts::kBackupFileTooLarge);
        return std::nullopt;
    }
    std::string text(std::size_t(file.size()), '\0');
    if (!file.read(reinterpret_cast<std::uint8_t *>(text.data()), text.size())) {
        showMessage(texts::kOpenFileError);
        return std::nullopt;
    }
    // The folder is remembered once the file is read, even if its contents then fail to parse.
    m_context.host.rememberFolder(kBackupFolderKind, QFileInfo(path).absolutePath());
    const link::ParseResult parsed = link::parseBackup(text);
    if (!parsed.ok()) {
        showMessage(qs(link::backupFaultText(parsed)));
        return std::nullopt;
    }
    return parsed.backup;
}

const link::PrinterModelFacts *StatusLogPage::modelForWords()
{
    const link::PrinterModelFacts *model = link::printerModelAt(m_context.host.PrinterModel());
    if (!model)
        return nullptr; // no model chosen: nothing to read, nothing to report
    if (!m_context.host.IsPortOpen()) {
        showMessage(texts::kOpenPortFirst);
        return nullptr;
    }
    return model;
}

bool StatusLogPage::save(const QString &path, const std::string &text, int folderKind)
{
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    // Any error other than the two named ones is reported as a failure to create the file.
    switch (files::saveFile(path.toStdString(), {bytes, text.size()})) {
    case files::FileError::None:
        m_context.host.rememberFolder(folderKind, QFileInfo(path).absolutePath());
        return true;
    case files::FileError::NotRegular:
        showMessage(texts::kNotARegularFile);
        return false;
    case files::FileError::WriteFailed:
        showMessage(texts::kWriteFileError);
        return false;
    default:
        showMessage(texts::kCreateFileError);
        return false;
    }
}

void StatusLogPage::OnBackup()
{
    const link::PrinterModelFacts *model = modelForWords();
    if (!model)
        return;
    ui::FileDialogRequest request;
    request.initialName = QStringLiteral("EEPROM-%1-%2.txt").arg(shortModelName(*model), stamp());
    request.filters = {{uiText(texts::kBackupFilesFilter), QStringLiteral("*.txt")}};
    request.confirmOverwrite = true;
    request.defaultSuffix = QStringLiteral("txt");
    request.directory = m_context.host.folderFor(kBackupFolderKind);
    std::optional<QString> path = m_context.dialogs.saveFile(this, request);
    if (!path)
        return;
    // A name without any dot gets ".txt"; one with a dot, such as "old.bak", is kept as typed.
    if (!QFileInfo(*path).fileName().contains(u'.'))
        *path += QStringLiteral(".txt");
    runWordsJob(WordsJob::Backup, *model, std::nullopt, *path);
}

void StatusLogPage::OnCompare()
{
    const link::PrinterModelFacts *model = modelForWords();
    if (!model)
        return;
    QString path;
    std::optional<link::Backup> backup = chooseBackup(path);
    if (!backup)
        return;
    runWordsJob(WordsJob::Compare, *model, std::move(backup), path);
}

void StatusLogPage::OnRestore()
{
    const link::PrinterModelFacts *model = modelForWords();
    if (!model)
        return;
    QString path;
    std::optional<link::Backup> backup = chooseBackup(path);
    if (!backup)
        return;
    // A backup of another model is restored only after the technician agrees; an unknown model
    // leaves its name empty in the question.
    if (!link::sameModel(*backup, *model)) {
        const link::PrinterModelFacts *from = link::printerModelAt(int(backup->model));
        const QString fromName = from ? uiText(from->listText) : QString();
        if (!m_context.dialogs.ask(this, uiText(texts::kOtherModelQuestion).arg(fromName, uiText(model->listText))))
            return;
    }
    runWordsJob(WordsJob::Restore, *model, std::move(backup), path);
}

void StatusLogPage::runWordsJob(WordsJob job, const link::PrinterModelFacts &model, std::optional<link::Backup> backup,
                                const QString &path)
{
    // This job takes the lease itself rather than through PortCommands, so refreshTick checks
    // m_wordsJobRunning to stay out of its way.
    link::PortSession::Lease lease = m_context.session.leaseForWorker();
    if (!lease) {
        // A status refresh ends within a moment: the job waits for it.
        if (m_context.commands.retryAfterBackground(
                [page = QPointer<StatusLogPage>(this), job, model = &model, backup, path] {
                    // The retry checks again that the page still exists and a port is open, then
                    // asks for the lease once more.
                    if (page && page->m_context.host.IsPortOpen())
                        page->runWordsJob(job, *model, backup, path);
                }))
            return;
        // The port is not held by a background command, so the busy message is shown at once.
        showMessage(texts::kPortBusy);
        return;
    }
    std::shared_ptr<port::Port> port = m_context.session.handle();
    QPointer<StatusLogPage> page(this);
    PageHost *host = &m_context.host;
    // Only progress updates check this run number; the final result is shown even after the port
    // was closed.
    const int run = m_portRun;
    m_wordsJobRunning = true;
    m_job = job;
    showResult(QString());
    host->showProgress(uiText(texts::kReadingWords) + QStringLiteral("0/%1").arg(link::kEepromWords));
    // Taken on the window's thread when the job starts, in whole seconds UTC; a backup records it.
    const std::string time = link::isoTimeUtc(std::chrono::time_point_cast<std::chrono::seconds>(
        std::chrono::system_clock::now()));

    m_context.workers.start([port, lease, page, host, run, job, modelPtr = &model, backup = std::move(backup), path,
                             time](ui::WorkerContext &worker) mutable {
        const link::PrinterModelFacts &facts = *modelPtr;
        // Whatever ends, the window hears of it on its own thread; a run on
        // a port closed meanwhile still says what it wrote.
        auto finish = [&](std::function<void(StatusLogPage &)> show) {
            // The lease is released on the worker before the result is handed over, so the port is
            // free again by the time the result shows.
            lease.reset();
            worker.invoke([page, host, show = std::move(show)] {
                if (!page)
                    return;
                // Runs on the window's thread: it clears the flag that holds off auto-refresh,
                // then ends the progress display in the pane.
                page->m_wordsJobRunning = false;
                host->endProgress();
                show(*page);
            });
        };
        auto progress = [&](const QString &text) {
            // Progress is posted and dropped once the port run has changed, so a closed port's
            // pane is not overwritten.
            worker.post([page, host, run, text] {
                if (page && run == page->m_portRun)
                    host->showProgress(text);
            });
        };
        const auto cancelled = [&worker] { return worker.cancelled(); };

        const link::WordsReadResult read = link::readPrinterWords(
            port, facts, [&](int done, int total) {
                progress(uiText(texts::kReadingWords) + QStringLiteral("%1/%2").arg(done).arg(total));
            }, cancelled);
        // A stopped read comes from cancelled(), which is set as the window closes, so nothing is
        // shown.
        if (read.status == link::ReadAllResult::Status::Stopped)
            return; // the window is closing
        if (!read.done()) {
            const bool closed = read.status == link::ReadAllResult::Status::PortClosed;
            const int count = read.count;
            // count is how many words were read before the failure; the message shows it.
            finish([job, closed, count](StatusLogPage &p) {
                if (closed)
                    return; // the technician closed the port: nothing was written
                std::string_view text = job == WordsJob::Backup    ? texts::kBackupReadFailed
                                        : job == WordsJob::Compare ? texts::kCompareReadFailed
                                                                   : texts::kRestoreReadFailed;
                const QString message = uiText(text).arg(count);
                p.showResult(message);
                p.showMessage(message);
            });
            return;
        }

        if (job == WordsJob::Backup) {
            // The backup text is built on the worker; only saving it to the file happens on the
            // window's thread.
            link::Backup made{facts.model, time, POSMAINT_VERSION, read.words};
            const std::string text = link::formatBackup(made);
            finish([text, path](StatusLogPage &p) {
                if (!p.save(path, text, kBackupFolderKind))
                    return;
                const QString message = uiText(texts::kBackupSaved).arg(path);
                p.showResult(message);
                p.showMessage(message);
            });
            return;
        }

        // Compare and restore both start from the differences between the backup and the words
        // just read.
        const link::CompareResult differences = link::compare(*backup, read.words);
        if (job == WordsJob::Compare) {
            finish([differences](StatusLogPage &p) {
                if (differences.same()) {
                    p.showResult(uiText(texts::kCompareSame));
                    p.showMessage(texts::kCompareSame);
                    return;
                }
                const QString head = uiText(texts::kCompareDiffers).arg(differences.differences.size());
                p.showResult((QStringList{head} + differenceLines(differences.differences)).join(QLatin1Char('\n')));
                p.showMessage(head);
            });
            return;
        }

        // Nothing differs: restore writes nothing and says so.
        if (differences.same()) {
            finish([](StatusLogPage &p) {
                p.showResult(uiText(texts::kRestoreNothing));
                p.showMessage(texts::kRestoreNothing);
            });
            return;
        }
        const link::RestoreResult result = link::restore(
            port, facts, *backup, read.words,
            [&](int done, int total) { progress(uiText(texts::kRestoringWords).arg(done).arg(total)); },
            cancelled);
        // A cancel from a closing window shows nothing; any other stop is reported with the
        // addresses written.
        if (result.status == link::RestoreResult::Status::Cancelled && worker.cancelled())
            return; // the window is closing
        finish([result](StatusLogPage &p) {
            const qsizetype written = qsizetype(result.written.size());
            QString message;
            QStringList details;
            switch (result.status) {
            case link::RestoreResult::Status::Done:
                message = uiText(texts::kRestoreDone).arg(written);
                break;
            case link::RestoreResult::Status::NotEqual:
                message = uiText(texts::kRestoreNotEqual).arg(written).arg(result.notEqual.size());
                // Lists the words that still differ after the restore wrote them.
                details = differenceLines(result.notEqual);
                break;
            case link::RestoreResult::Status::Failed:
                // A negative failedAt is shown as address 0.
                message = uiText(texts::kRestoreFailed)
                              .arg(addressText(std::max(result.failedAt, 0)))
                              .arg(written)
                              .arg(addressList(result.written));
                break;
            case link::RestoreResult::Status::PortClosed:
            case link::RestoreResult::Status::Cancelled:
                message = uiText(texts::kRestoreStopped).arg(written).arg(addressList(result.written));
                break;
            }
            p.showResult((QStringList{message} + details).join(QLatin1Char('\n')));
            // A port closed by the technician gets no box: the result field says it.
            if (result.status != link::RestoreResult::Status::PortClosed)
                p.showMessage(message);
        });
    });
}

} // namespace posmaint

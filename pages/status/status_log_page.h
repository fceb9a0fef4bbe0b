#pragma once

#include "link/eeprom_backup.h"
#include "link/printer_status.h"
#include "link/service_log.h"
#include "pages/page_context.h"
#include "platform/port/port_tap.h"
#include "platform/ui/dialog_window.h"

#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace posmaint {

namespace ui {
class TextEditor;
}

// Tab 3: what the printer says and what went over the line. The printer's
// real-time status on request or every two seconds; the service log of the
// port's traffic; backup, compare and restore of the 128 EEPROM words.
//
// Everything that talks to the printer runs on a worker holding the port.
// The status refresh is a background command: it starts only while nothing
// else holds the port and never makes the technician wait for it (a
// command clicked meanwhile starts as soon as the query ends).
class StatusLogPage : public ui::DialogWindow, public PageEvents {
    Q_OBJECT
public:
    static constexpr int kRefreshInterval = 2000; // ms
    static constexpr int kLogInterval = 200;      // ms between updates of the log view
    // No backup file is larger than this (128 lines of 8 bytes and a header).
    static constexpr long long kMaxBackupFileBytes = 64 * 1024;

    StatusLogPage(PageContext &context, std::shared_ptr<port::ServiceLog> log, QWidget *parent);

    void OnQueryStatus();
    void OnAutoRefresh();
    void OnClearLog();
    void OnExportLog();
    void OnBackup();
    void OnCompare();
    void OnRestore();

    void onPortKindChosen(port::PortKind kind) override;
    void onPortOpened() override;
    void onPortClosed() override;

    // Tests: how often the status refresh runs, its timer, and bringing the
    // log view up to date now rather than at the next tick.
    void setRefreshInterval(int ms) { m_refreshTimer.setInterval(ms); }
    const QTimer &refreshTimer() const { return m_refreshTimer; }
    void updateLog();
    // A restore is writing words now.
    bool restoring() const { return m_wordsJobRunning && m_job == WordsJob::Restore; }

private:
    enum class WordsJob { Backup, Compare, Restore };

    void refreshTick();
    void startQuery(bool background);
    void showStatus(const link::StatusReport &report, port::PortError linesError, const port::PrinterLines &lines);
    void enablePrinterControls(bool enabled);
    void stopAutoRefresh();
    // Opens, reads and checks a backup file the technician chooses; says why
    // when it is not one.
    std::optional<link::Backup> chooseBackup(QString &path);
    // Reads the words on a worker holding the port, then does `job`.
    void runWordsJob(WordsJob job, const link::PrinterModelFacts &model, std::optional<link::Backup> backup,
                     const QString &path);
    // The chosen model, when a port is open to read it through; says why not.
    const link::PrinterModelFacts *modelForWords();
    // Saves safely; says why not, and remembers the folder when saved.
    bool save(const QString &path, const std::string &text, int folderKind);
    void showResult(const QString &text);
    void showMessage(std::string_view text);
    void showMessage(const QString &text);

    PageContext &m_context;
    std::shared_ptr<port::ServiceLog> m_log;
    ui::TextEditor *m_statusView;
    ui::TextEditor *m_logView;
    QTimer m_refreshTimer;
    QTimer m_logTimer;
    // The log view's decoder, from the time of the first entry seen.
    std::optional<link::ServiceLogDecoder> m_decoder;
    std::optional<port::Clock::Duration> m_began;
    std::uint64_t m_nextSeq = 0;
    // Runs on a port closed meanwhile show nothing.
    int m_portRun = 0;
    bool m_wordsJobRunning = false;
    WordsJob m_job = WordsJob::Backup; // the one running, or last run
};

} // namespace posmaint

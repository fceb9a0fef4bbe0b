#pragma once

// Printer commands run on a worker that holds the port, so the window keeps
// repainting and answering while a printer that takes no bytes holds a
// command up to its write deadline (22 s for a feed).
//
// While a command runs, every other command gets the busy message. Closing
// the port or the window ends the wait at once (the port is interrupted);
// a command ended that way shows nothing more. The window shows nothing of a
// command for its first 200 ms, so commands that finish within a blink do
// not flicker; after that the cursor says the window is busy.

#include "link/messages.h"
#include "link/port_session.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/worker.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace posmaint {

// What a command's work has at hand on its worker.
class CommandContext {
public:
    // The port the command talks to (null when none was held: every call
    // on it then fails as the link's functions say).
    const std::shared_ptr<port::Port> &port() const { return m_port; }
    // Message boxes over the command's window, shown on the user-interface
    // thread while the work waits for their OK; none once the technician
    // ended the command.
    link::Messages &messages() { return m_messages; }
    // Runs `fn` on the user-interface thread after what the work handed
    // over before, unless the technician ended the command meanwhile.
    void then(std::function<void()> fn);
    // Whether the technician ended the command (closed the port or the window).
    bool ended() const;

private:
    friend class PortCommands;
    class WorkerMessages final : public link::Messages {
    public:
        explicit WorkerMessages(CommandContext &context) : m_context(context) {}
        void show(std::string_view text) override;

    private:
        CommandContext &m_context;
    };

    CommandContext(ui::WorkerContext &worker, std::shared_ptr<port::Port> port, ui::DialogService &dialogs,
                   QPointer<QWidget> parent);

    ui::WorkerContext &m_worker;
    std::shared_ptr<port::Port> m_port;
    ui::DialogService &m_dialogs;
    QPointer<QWidget> m_parent;
    WorkerMessages m_messages{*this};
};

class PortCommands : public QObject {
    Q_OBJECT
public:
    PortCommands(link::PortSession &session, ui::WorkerSet &workers, ui::DialogService &dialogs);
    ~PortCommands() override;

    using Work = std::function<void(CommandContext &)>;
    // Starts `work` on a worker holding the port lease, with the port held
    // now. False, with the busy message over `parent`, while a worker owns
    // the port. While a background command holds the port, the command
    // waits for it instead and starts as soon as it ends (true).
    bool run(QWidget *parent, Work work);
    // A command the technician did not start (the status refresh): never
    // shows the busy message or the busy cursor, and starts only when the
    // port is free and no command waits. False when it did not start.
    bool runInBackground(QWidget *parent, Work work);
    // Commands started and not yet finished (their last hand-over included).
    int running() const { return m_running; }
    // Whether a background command holds the port now.
    bool backgroundRunning() const { return m_backgroundRunning > 0; }
    // For work that takes the port lease itself (a read-all, a download):
    // when it found the port held by a background command, `retry` runs
    // once that command ends, and true is returned; otherwise false.
    bool retryAfterBackground(std::function<void()> retry);
    // Commands waiting for a background command to end.
    std::size_t waiting() const { return m_waiting.size(); }

private:
    bool start(QWidget *parent, Work work, bool background);
    void finished(bool background);
    void showBusy();

    link::PortSession &m_session;
    ui::WorkerSet &m_workers;
    ui::DialogService &m_dialogs;
    QTimer m_busyDelay;
    bool m_cursorSet = false;
    int m_running = 0;
    int m_backgroundRunning = 0;
    std::vector<std::function<void()>> m_waiting;
};

} // namespace posmaint

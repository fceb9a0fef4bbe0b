#include "pages/port_commands.h"

#include "link/texts.h"

#include <QApplication>
#include <QCursor>

#include <chrono>

namespace posmaint {

namespace {

// Commands that end sooner show nothing of the worker.
constexpr std::chrono::milliseconds kBusyDelay{200};

} // namespace

CommandContext::CommandContext(ui::WorkerContext &worker, std::shared_ptr<port::Port> port, ui::DialogService &dialogs,
                               QPointer<QWidget> parent)
    : m_worker(worker),
      m_port(std::move(port)),
      m_dialogs(dialogs),
      m_parent(std::move(parent))
{
}

bool CommandContext::ended() const
{
    // Closing the port releases it and closing the window interrupts it;
    // nothing else does.
    return m_worker.cancelled() || (m_port && m_port->isReleased());
}

void CommandContext::then(std::function<void()> fn)
{
    auto port = m_port;
    m_worker.post([port, fn = std::move(fn)] {
        if (!(port && port->isReleased()))
            fn();
    });
}

void CommandContext::WorkerMessages::show(std::string_view text)
{
    if (m_context.ended())
        return;
    const QString message = QString::fromUtf8(text.data(), qsizetype(text.size()));
    ui::DialogService *dialogs = &m_context.m_dialogs;
    QPointer<QWidget> parent = m_context.m_parent;
    auto port = m_context.m_port;
    m_context.m_worker.invoke([dialogs, parent, port, message] {
        if (parent && !(port && port->isReleased()))
            dialogs->showMessage(parent, message);
    });
}

PortCommands::PortCommands(link::PortSession &session, ui::WorkerSet &workers, ui::DialogService &dialogs)
    : m_session(session),
      m_workers(workers),
      m_dialogs(dialogs)
{
    m_busyDelay.setSingleShot(true);
    m_busyDelay.setInterval(kBusyDelay);
    connect(&m_busyDelay, &QTimer::timeout, this, [this] { showBusy(); });
}

PortCommands::~PortCommands()
{
    if (m_cursorSet)
        QApplication::restoreOverrideCursor();
}

bool PortCommands::run(QWidget *parent, Work work)
{
    if (m_backgroundRunning > 0 && m_session.ownedByWorker()) {
        // The technician's command goes next; what the background command
        // was doing (a status query) ends within a second or two.
        m_waiting.push_back([self = QPointer<PortCommands>(this), parent = QPointer<QWidget>(parent),
                             work = std::move(work)]() mutable {
            if (self && parent)
                self->run(parent, std::move(work));
        });
        return true;
    }
    return start(parent, std::move(work), false);
}

bool PortCommands::runInBackground(QWidget *parent, Work work)
{
    if (m_session.ownedByWorker() || m_running > 0 || !m_waiting.empty())
        return false;
    return start(parent, std::move(work), true);
}

bool PortCommands::retryAfterBackground(std::function<void()> retry)
{
    if (m_backgroundRunning == 0 || !m_session.ownedByWorker())
        return false;
    m_waiting.push_back(std::move(retry));
    return true;
}

bool PortCommands::start(QWidget *parent, Work work, bool background)
{
    link::PortSession::Lease lease = m_session.leaseForWorker();
    if (!lease) {
        if (!background)
            m_dialogs.showMessage(parent, texts::kPortBusy);
        return false;
    }
    ++m_running;
    if (background)
        ++m_backgroundRunning;
    else
        m_busyDelay.start();
    QPointer<PortCommands> self(this);
    m_workers.start([self, background, port = m_session.handle(), dialogs = &m_dialogs,
                     parent = QPointer<QWidget>(parent), work = std::move(work),
                     lease = std::move(lease)](ui::WorkerContext &worker) mutable {
        CommandContext context(worker, port, *dialogs, parent);
        work(context);
        // The lease goes with the last hand-over, after everything the work
        // handed over has run: the next command starts on a settled window.
        worker.post([self, background, lease = std::move(lease)]() mutable {
            lease.reset();
            if (self)
                self->finished(background);
        });
    });
    return true;
}

void PortCommands::finished(bool background)
{
    --m_running;
    if (background && --m_backgroundRunning == 0 && !m_waiting.empty()) {
        // In the order the technician asked; each takes the port in turn
        // (the second finds the first holding it and says the port is busy,
        // as it would have without the background command).
        // Nothing waits for a port closed meanwhile.
        std::vector<std::function<void()>> waiting;
        waiting.swap(m_waiting);
        if (m_session.isHeld())
            for (std::function<void()> &next : waiting)
                next();
    }
    if (m_running > 0)
        return;
    m_busyDelay.stop();
    if (m_cursorSet) {
        QApplication::restoreOverrideCursor();
        m_cursorSet = false;
    }
}

void PortCommands::showBusy()
{
    if (m_running == 0 || m_cursorSet)
        return;
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    m_cursorSet = true;
}

} // namespace posmaint

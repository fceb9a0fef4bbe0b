// posmaint-automated: the tool as the end-to-end tests run it. The same
// application and window, with message boxes recorded and file dialogs
// answered from commands, ports opened on a clock that may run faster than
// real time, and controls driven by lines on standard input. Never installed.
//
//   posmaint-automated [--clock-scale FACTOR]
//
// One command a line, one reply line each ("ok[ VALUE]" or "err WHY"), in
// order. WIN is main, common, map, data or status; ID a control id of that window;
// TEXT percent-encoded UTF-8, empty when left out.
//
//   click WIN ID         a button, radio button or check box, as a mouse click,
//                        then waits until the printer command it started (an
//                        open, a quick command, a single read or write, a
//                        send) has shown its outcome, as the technician waits
//   press WIN ID         the same click without waiting for the command
//   choose WIN ID ROW    a list row, as the user picks it (and waits as click)
//   text WIN ID [TEXT]   the text of an edit field or of an editable list
//   get WIN ID           -> TEXT
//   enabled WIN ID       -> 1 or 0 (whether the user can reach it now)
//   checked WIN ID       -> 1 or 0
//   row WIN ID           -> the list's row, -1 for none
//   tab N                shows tab N, as a click on its title
//   file [TEXT]          answers the next file dialog with a path (none: cancel)
//   messages             -> every message box shown since the last clear, each as TEXT
//   clear                forgets the message boxes shown
//   answer 1|0           answers the next question with 是 (1) or 否 (0);
//                        unanswered questions get 是
//   questions            -> every question asked since the last call, each as TEXT
//   bar                  -> the download bar's text (empty when it shows none)
//   idle [MS]            waits until no worker runs and no command is under
//                        way (default 20000 ms)
//   repaint              paints the whole window now -> the milliseconds it took
//   refresh-interval MS  how often the status page's 自动刷新 queries
//   log-now              brings the status page's log view up to date now
//   ping                 -> ok
//   close                the window's close box -> 1 when the window closed
//   quit                 ends the program as the close button does
//
// The end of standard input ends the program too.

#include "app/application.h"
#include "app/main_window.h"
#include "pages/status/status_log_page.h"
#include "pages/windows.h"
#include "platform/port/clock.h"
#include "platform/ui/dialogs.h"
#include "testing/recording_dialogs.h"
#include "res/layouts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QTabBar>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

#include <unistd.h>

namespace {

using namespace posmaint;

QByteArray encode(const QString &text) { return text.toUtf8().toPercentEncoding(); }
QString decode(const QByteArray &text) { return QString::fromUtf8(QByteArray::fromPercentEncoding(text)); }

ui::DialogWindow *windowNamed(const QByteArray &name)
{
    if (name == "main")
        return theMainWindow;
    if (name == "common")
        return theCommonSettingsPage;
    if (name == "map")
        return theEepromMapPage;
    if (name == "data")
        return theDataPage;
    if (name == "status")
        return theStatusLogPage;
    return nullptr;
}

// Whether the user can type into the control.
bool takesText(QWidget *control)
{
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        return !edit->isReadOnly();
    if (auto *editor = qobject_cast<QPlainTextEdit *>(control))
        return !editor->isReadOnly();
    auto *list = qobject_cast<QComboBox *>(control);
    return list && list->isEditable();
}

class Driver {
public:
    Driver(MainWindow &window, ui::RecordingDialogService &dialogs)
        : m_window(window), m_dialogs(dialogs), m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_input, &QSocketNotifier::activated, &m_window, [this] { readInput(); });
    }

private:
    void readInput()
    {
        char buffer[64 * 1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            return;
        if (n <= 0) {
            // Whoever drove us is gone.
            m_input.setEnabled(false);
            m_window.reject();
            return;
        }
        m_pending.append(buffer, qsizetype(n));
        // `idle` runs the event loop: no second command may start inside it.
        m_input.setEnabled(false);
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0 && !m_quit; end = m_pending.indexOf('\n')) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            reply(run(line));
        }
        if (m_quit)
            m_window.reject();
        else
            m_input.setEnabled(true);
    }

    static void reply(QByteArray text)
    {
        text += '\n';
        const char *at = text.constData();
        qsizetype left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, at, std::size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            at += n;
            left -= n;
        }
    }

    QByteArray run(const QByteArray &line)
    {
        const QList<QByteArray> words = line.split(' ');
        auto arg = [&words](int i) { return i < words.size() ? words[i] : QByteArray(); };
        const QByteArray verb = arg(0);
        if (verb == "ping")
            return "ok";
        if (verb == "quit") {
            m_quit = true;
            return "ok";
        }
        if (verb == "messages") {
            QByteArrayList out{"ok"};
            for (const QString &message : m_dialogs.messages)
                out << encode(message);
            return out.join(' ');
        }
        if (verb == "close") {
            m_window.close();
            return m_window.isVisible() ? "ok 0" : "ok 1";
        }
        if (verb == "answer") {
            m_dialogs.answers << (arg(1) == "1");
            return "ok";
        }
        if (verb == "questions") {
            QByteArrayList out{"ok"};
            for (const QString &question : m_dialogs.questions)
                out << encode(question);
            m_dialogs.questions.clear();
            return out.join(' ');
        }
        if (verb == "bar") {
            auto *bar = theDataPage->control<QProgressBar>(res::id::Progress);
            return "ok " + encode(bar->isTextVisible() ? bar->text() : QString());
        }
        if (verb == "clear") {
            m_dialogs.messages.clear();
            return "ok";
        }
        if (verb == "file") {
            m_dialogs.fileAnswers << decode(arg(1));
            return "ok";
        }
        if (verb == "idle")
            return waitIdle(arg(1).isEmpty() ? 20000 : arg(1).toInt());
        if (verb == "repaint") {
            QElapsedTimer painting;
            painting.start();
            m_window.repaint();
            return "ok " + QByteArray::number(painting.elapsed());
        }
        if (verb == "refresh-interval") {
            // The status refresh's period, in ms: tests do not wait 2 s a round.
            bool ok = false;
            const int ms = arg(1).toInt(&ok);
            if (!ok || ms <= 0 || !theStatusLogPage)
                return "err bad interval";
            static_cast<StatusLogPage *>(theStatusLogPage)->setRefreshInterval(ms);
            return "ok";
        }
        if (verb == "log-now") {
            // The log view brought up to date now, not at its next tick.
            static_cast<StatusLogPage *>(theStatusLogPage)->updateLog();
            return "ok";
        }
        if (verb == "tab") {
            QTabBar *bar = m_window.control<ui::TabHost>(res::id::Tabs)->tabBar();
            bool ok = false;
            const int index = arg(1).toInt(&ok);
            if (!ok || index < 0 || index >= bar->count())
                return "err no such tab";
            bar->setCurrentIndex(index);
            return "ok";
        }

        ui::DialogWindow *window = windowNamed(arg(1));
        bool ok = false;
        const int id = arg(2).toInt(&ok);
        QWidget *control = window && ok ? window->control(id) : nullptr;
        if (!control)
            return "err no such control";
        if (verb == "get")
            return "ok " + encode(window->controlText(id));
        if (verb == "enabled")
            return control->isEnabled() ? "ok 1" : "ok 0";
        if (verb == "checked")
            return window->isChecked(id) ? "ok 1" : "ok 0";
        if (verb == "row")
            return "ok " + QByteArray::number(window->currentRow(id));

        // What follows is what a user does: only with a control in reach.
        if (verb != "click" && verb != "press" && verb != "choose" && verb != "text")
            return "err unknown command";
        if (!control->isEnabled())
            return "err disabled";
        if (verb == "click" || verb == "press") {
            auto *button = qobject_cast<QAbstractButton *>(control);
            if (!button)
                return "err not a button";
            button->click();
            return verb == "click" ? waitForCommands() : "ok";
        }
        if (verb == "choose") {
            auto *list = qobject_cast<QComboBox *>(control);
            const int row = arg(3).toInt(&ok);
            if (!list || !ok || row < 0 || row >= list->count())
                return "err no such row";
            list->setCurrentIndex(row);
            Q_EMIT list->activated(row);
            return waitForCommands();
        }
        if (!takesText(control))
            return "err takes no text";
        window->setControlText(id, decode(arg(3)));
        return "ok";
    }

    template <class Done> static QByteArray runEventsUntil(Done done, int limitMs)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        QTimer tick; // wakes the loop when a worker ends without handing anything over
        tick.start(5);
        while (!done() && elapsed.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return done() ? "ok" : "err busy";
    }

    QByteArray waitIdle(int limitMs)
    {
        return runEventsUntil([this] { return m_window.workers().running() == 0 && m_window.commands().running() == 0; },
                              limitMs);
    }

    // A stalled command ends within its write deadline (162 s at most, for
    // 8 bytes), far less on a scaled clock.
    QByteArray waitForCommands()
    {
        return runEventsUntil([this] { return m_window.commands().running() == 0; }, 180000);
    }

    MainWindow &m_window;
    ui::RecordingDialogService &m_dialogs;
    QSocketNotifier m_input;
    QByteArray m_pending;
    bool m_quit = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    setUpApplication(app);

    double scale = 1;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        bool ok = false;
        if (args[i] == QLatin1String("--clock-scale") && i + 1 < args.size())
            scale = args[++i].toDouble(&ok);
        if (!ok || scale < 1) {
            std::fprintf(stderr, "usage: posmaint-automated [--clock-scale FACTOR >= 1]\n");
            return 2;
        }
    }
    // A reply written after the tests went away must not kill us.
    port::ignoreBrokenPipe();

    // Every port keeps a reference to the clock: it outlives the window.
    std::optional<port::ScaledClock> scaled;
    const port::Clock &clock = scale > 1 ? scaled.emplace(scale) : port::steadyClock();
    link::PortOpener opener = [&clock](std::string_view name, port::PortKind kind) {
        return port::openPort(name, kind, port::DeviceNamespace::fromEnvironment(), clock);
    };

    ui::RecordingDialogService dialogs;
    {
        MainWindow window(dialogs, opener, RememberedChoices::defaultPath());
        Driver driver(window, dialogs);
        window.exec();
    }
    return 0;
}

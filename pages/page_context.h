#pragma once

// What the pages share with the window: dialogs, the port, the workers, the
// EEPROM commands and their messages. The window owns all of it and outlives
// its pages.

#include "link/eeprom_protocol.h"
#include "link/messages.h"
#include "link/port_session.h"
#include "link/texts.h"
#include "pages/port_commands.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/worker.h"

#include <QWidget>

namespace posmaint {

// The link's messages as message boxes over a window.
class WindowMessages final : public link::Messages {
public:
    WindowMessages(ui::DialogService &dialogs, QWidget *parent) : m_dialogs(dialogs), m_parent(parent) {}
    void show(std::string_view text) override
    {
        m_dialogs.showMessage(m_parent, QString::fromUtf8(text.data(), qsizetype(text.size())));
    }

private:
    ui::DialogService &m_dialogs;
    QWidget *m_parent;
};

// What the pages ask of the window: the model row and whether a port is
// open (the window's close-port button says so), and where the file size
// goes in its status bar.
class PageHost {
public:
    virtual ~PageHost() = default;
    // The row of the model list: 0 KT10, 1 KT20, 2 HM30, 3 HM50, -1 none.
    virtual int PrinterModel() const = 0;
    virtual bool IsPortOpen() const = 0;
    virtual void showFileSize(const QString &text) = 0;
    // How far a long read has come, in the port status pane, unless the
    // window has reported something else there since the read began.
    virtual void showProgress(const QString &text) { (void)text; }
    // The read is over: the pane shows again what it showed before the read,
    // unless something else was reported there meanwhile.
    virtual void endProgress() {}
    // Says in the port status pane for a moment that something went out.
    virtual void flashPortStatus(const QString &text) { (void)text; }
    // The folder a file dialog of a kind of file starts in: the one the
    // last file of that kind came from or went to; empty for none.
    virtual QString folderFor(int fileKind) const { (void)fileKind; return {}; }
    // The port opened last as the service log names it ("COM1 9600bps 8N1 DSR/DTR").
    virtual QString portDescription() const { return {}; }
    virtual void rememberFolder(int fileKind, const QString &folder) { (void)fileKind, (void)folder; }
};

// What the window tells each page; each page sets its own controls.
class PageEvents {
public:
    virtual ~PageEvents() = default;
    // 串口 or 并口 chosen (also on every start of the window's state).
    virtual void onPortKindChosen(port::PortKind kind) = 0;
    // A different port chosen in a port list.
    virtual void onPortChoiceChanged() {}
    virtual void onPortOpened() {}
    virtual void onPortClosed() = 0;
    // A row of the model list chosen by the user.
    virtual void onModelChosen(int row) { (void)row; }
};

struct PageContext {
    PageHost &host;
    ui::DialogService &dialogs;
    link::PortSession &session;
    ui::WorkerSet &workers;
    link::EepromProtocol &eeprom;
    PortCommands &commands;

    // False, with the busy message shown, while a worker owns the port.
    bool portFree(QWidget *parent) const
    {
        if (!session.ownedByWorker())
            return true;
        dialogs.showMessage(parent, texts::kPortBusy);
        return false;
    }
};

} // namespace posmaint

#pragma once

// What the pages share with the window: dialogs, the port, the workers, the
// EEPROM commands and their messages. The window owns all of it and outlives
// its pages.

#include "link/eeprom_protocol.h"
#include "link/messages.h"
#include "link/port_session.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/worker.h"

#include <QWidget>

namespace posmaint {

// Shown when the tool is asked to talk to the printer while a worker (a
// read of all words, a download) owns the port.
inline constexpr const char *kPortBusyMessage = "端口正忙，请等待当前的读取或下载结束后再操作!";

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

struct PageContext {
    ui::DialogService &dialogs;
    link::PortSession &session;
    ui::WorkerSet &workers;
    link::Messages &messages;
    link::EepromProtocol &eeprom;

    // False, with the busy message shown, while a worker owns the port.
    bool portFree(QWidget *parent) const
    {
        if (!session.ownedByWorker())
            return true;
        dialogs.showMessage(parent, QString::fromUtf8(kPortBusyMessage));
        return false;
    }
};

// The window's state as the pages read it: the model row (-1 for none) and
// whether the close-port button says a port is open.
int currentPrinterModel();
bool IsPortOpen();

} // namespace posmaint

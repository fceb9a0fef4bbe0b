#pragma once

#include "app/device_map_dialog.h"
#include "app/remembered_choices.h"
#include "platform/port/device_list.h"
#include "link/eeprom_protocol.h"
#include "link/port_session.h"
#include "pages/page_context.h"
#include "platform/port/port_tap.h"
#include "platform/ui/dialog_window.h"
#include "platform/ui/qt_dispatcher.h"
#include "platform/ui/worker.h"

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QIcon>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

class QComboBox;
class QRadioButton;

namespace posmaint::ui {
class DialogService;
class TabHost;
} // namespace posmaint::ui

namespace posmaint {

class HangUpWatch;

namespace ui {
class DeviceWatch;
}

// The clock pane's text: "时间： 2007-1-5  09:03:07".
QString formatClock(const QDateTime &time);

// The tool's one window: port settings, model list, port and quick-command
// buttons, the four tab pages and the status bar.
class MainWindow : public ui::DialogWindow, private PageHost {
    Q_OBJECT
public:
    // `choicesPath`: where the choices made last are kept (empty: nowhere).
    MainWindow(ui::DialogService &dialogs, link::PortOpener opener, const QString &choicesPath = {},
               QWidget *parent = nullptr);
    ~MainWindow() override;

    link::PortSession &portSession() { return m_session; }
    ui::WorkerSet &workers() { return m_workers; }
    PortCommands &commands() { return m_commands; }
    ui::DialogService &dialogs() { return m_dialogs; }

    void showPage(int index);

    // Port session
    void OpenPort();
    void ClosePort();
    void ResetPortStatus();
    bool IsPortOpen() const override;
    // The model list's row: 0 KT10, 1 KT20, 2 HM30, 3 HM50, -1 none.
    int PrinterModel() const override;
    // What the printer and the tool said to each other.
    const std::shared_ptr<port::ServiceLog> &serviceLog() const { return m_serviceLog; }

    // Quick printer commands
    void SendFeed();
    void SendCut();
    void SendSelfTest();

    // Port choice and model
    void OnSerialChosen();
    void OnParallelChosen();
    void OnModelChanged();

    void OnTimer();
    void OnSystemCommand(int command);
    // The window menu's entries (the About entry), for the context menu.
    QString aboutMenuText() const;
    // 设备映射: opens the device mapping dialog (modal, not blocking the caller)
    // over the devices detected now; the dialog deletes itself when closed.
    DeviceMapDialog *OpenDeviceMap();
    // Follows devices plugged in and out: the port lists, the mapping
    // dialog's devices, and the open port's device (unplugged, back).
    void watchDevices(std::unique_ptr<port::DeviceMonitor> monitor);
    const ui::DeviceWatch *deviceWatch() const { return m_deviceWatch; }
    // Where the devices the mapping dialog offers come from.
    void setMapCandidates(std::function<std::vector<MapCandidate>()> candidates)
    {
        m_mapCandidates = std::move(candidates);
    }

    // Cancel: stops the clock, stops workers, ends the modal run.
    void reject() override;
    // Asks before a running download or unsaved editor pages are given up.
    bool mayClose();

protected:
    void timerEvent(QTimerEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void initialise();
    void connectHandlers();
    void stopWorkers();
    // The device name for the typed or chosen serial port: "COM1".."COM8", a
    // typed absolute path, or empty when the text names no port.
    std::string serialPortName() const;
    port::LineSettings serialSettings() const;
    void enableOpenedControls();
    // "COM1 9600bps 8N1 DSR/DTR", "LPT1", "192.168.1.50:9100".
    static std::string describePort(bool serial, const std::string &name, const port::LineSettings &settings);
    // The session's opener, attaching the service log to every port it opens.
    link::PortOpener tappedOpener(std::string description, bool reconnecting) const;
    QString portDescription() const override { return QString::fromStdString(m_portDescription); }
    void openFinished(bool serial, const std::string &name, const port::LineSettings &settings,
                      link::OpenAttempt attempt);
    // The detected devices and each fixed name's device, in the port lists.
    void refreshPortLists();
    // Watches the open port for its device going away.
    void watchOpenPort();
    // The open port's device went away: said, and its return looked for.
    void deviceLost();
    // Whether a fixed name's link leads to a device again: then reconnect().
    void lookForReturn();
    void onDeviceRemoved(const port::DetectedDevice &device);
    void onDeviceAdded(const port::DetectedDevice &device);
    // Opens the open port's device again after it came back; sends nothing.
    void reconnect();
    void sendQuickCommand(std::span<const std::uint8_t> bytes, std::string_view sentText);
    // Shows `text` in the port-status pane for a moment, then what it hid.
    void flashPortStatus(const QString &text) override;
    // A line setting chosen while a serial port is open takes effect at once.
    void OnLineSettingChanged();
    void contextMenuAt(const QPoint &globalPos);
    void showFileSize(const QString &text) override;
    QString folderFor(int fileKind) const override;
    void rememberFolder(int fileKind, const QString &folder) override;
    // The start values, then the choices made last where they still apply.
    void restoreChoices();
    void rememberPortChoices();
    void showProgress(const QString &text) override;
    void endProgress() override;
    // Tells every page.
    template <class Event> void tellPages(Event event);
    // The close, feed, cut and self-test buttons, which say whether a port is open.
    void enablePortButtons(bool enabled);

    int m_timerId = 0;
    QTimer *m_statusRestore = nullptr;
    QString m_statusBeforeFlash;
    QString m_flashedStatus;
    QComboBox *m_modelList;
    ui::TabHost *m_tabs;
    QComboBox *m_stopBitsList;
    QComboBox *m_parityList;
    QComboBox *m_flowControlList;
    QComboBox *m_parallelPortList;
    QComboBox *m_dataBitsList;
    QComboBox *m_serialPortList;
    QComboBox *m_baudList;
    QRadioButton *m_serialRadio;
    QIcon m_icon;

    ui::DialogService &m_dialogs;
    RememberedChoices m_choices;
    // Every byte to and from the printer; kept while the window lives.
    std::shared_ptr<port::ServiceLog> m_serviceLog = std::make_shared<port::ServiceLog>();
    std::string m_portDescription; // of the port opened last
    link::PortSession m_session;
    ui::QtUiDispatcher m_dispatcher;
    ui::WorkerSet m_workers;
    WindowMessages m_messages;
    link::EepromProtocol m_eeprom;
    PortCommands m_commands;
    PageContext m_context;
    std::array<ui::DialogWindow *, 4> m_pages{};
    std::array<PageEvents *, 4> m_pageEvents{};
    // While a read shows its progress: the pane's text before it, and the
    // progress text last shown (empty when no read is shown).
    QString m_statusBeforeProgress;
    QString m_progressShown;
    std::function<std::vector<MapCandidate>()> m_mapCandidates;
    ui::DeviceWatch *m_deviceWatch = nullptr;
    // The port open now, as it was opened, and whether its device is gone.
    struct OpenedPort {
        std::string name;
        bool serial = true;
        port::LineSettings settings;
        std::optional<port::DetectedDevice> device; // where it was detected
        bool lost = false;
    };
    std::optional<OpenedPort> m_opened;
    std::unique_ptr<HangUpWatch> m_hangUpWatch;
    QFileSystemWatcher *m_devicesFolderWatch = nullptr;
};

} // namespace posmaint

#include "app/main_window.h"

#include "app/about_box.h"
#include "app/hang_up_watch.h"
#include "app/port_lists.h"
#include "link/printer_model.h"
#include "link/quick_commands.h"
#include "link/texts.h"
#include "pages/data/data_page.h"
#include "pages/eeprom/common_settings_page.h"
#include "pages/eeprom/eeprom_map_page.h"
#include "pages/status/status_log_page.h"
#include "pages/windows.h"
#include "platform/port/port_names.h"
#include "platform/ui/device_watch.h"
#include "platform/ui/dialogs.h"
#include "res/layouts.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSessionManager>
#include <QShortcut>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabBar>

#include <filesystem>

namespace posmaint {

namespace id = res::id;
using port::FlowControl;
using port::Parity;

namespace {

using namespace texts;
using ui::uiText;

// How long a quick command's "sent" shows before the port status returns.
constexpr int kStatusFlash = 2000;

// Where the pages stand inside the tab control.
constexpr ui::DuRect kPageRect{3, 15, 347, 245};
// The fixed rows of the port lists: COM1…COM8, LPT1…LPT3.
constexpr int kSerialNames = 8;
constexpr int kParallelNames = 3;

} // namespace

QString formatClock(const QDateTime &time)
{
    const QDate date = time.date();
    return (uiText(kClockPrefix) + QStringLiteral("%1-%2-%3  %4"))
        .arg(date.year())
        .arg(date.month())
        .arg(date.day())
        .arg(time.time().toString(QStringLiteral("HH:mm:ss")));
}

MainWindow::MainWindow(ui::DialogService &dialogs, link::PortOpener opener, const QString &choicesPath,
                       QWidget *parent)
    : ui::DialogWindow(res::mainLayout(), parent),
      m_modelList(control<QComboBox>(id::ModelList)),
      m_tabs(control<ui::TabHost>(id::Tabs)),
      m_stopBitsList(control<QComboBox>(id::StopBitsList)),
      m_parityList(control<QComboBox>(id::ParityList)),
      m_flowControlList(control<QComboBox>(id::FlowControlList)),
      m_parallelPortList(control<QComboBox>(id::ParallelPortList)),
      m_dataBitsList(control<QComboBox>(id::DataBitsList)),
      m_serialPortList(control<QComboBox>(id::SerialPortList)),
      m_baudList(control<QComboBox>(id::BaudList)),
      m_serialRadio(control<QRadioButton>(id::SerialRadio)),
      m_icon(),
      m_dialogs(dialogs),
      m_choices(choicesPath),
      m_session(std::move(opener)),
      m_dispatcher(this),
      m_workers(m_dispatcher),
      m_messages(dialogs, this),
      m_eeprom(m_messages),
      m_commands(m_session, m_workers, dialogs),
      m_context{*this, dialogs, m_session, m_workers, m_eeprom, m_commands}
{
    m_icon.addFile(QString::fromUtf8(res::kIconPath.data(), qsizetype(res::kIconPath.size())), QSize(32, 32));
    m_icon.addFile(QString::fromUtf8(res::kIconSmallPath.data(), qsizetype(res::kIconSmallPath.size())), QSize(16, 16));
    // Fixed frame with caption, window menu and minimise box, in the task bar.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    initialise();
    connectHandlers();
    restoreChoices();
    refreshPortLists();
    // The session ending asks as the close box does.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &session) {
        if (session.allowsInteraction() && !mayClose())
            session.cancel();
        session.release();
    });
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
    // No page may be used by a worker after it is deleted.
    stopWorkers();
    m_hangUpWatch.reset(); // its wait woke when the port was interrupted
    for (ui::DialogWindow *&page : m_pages) {
        delete page;
        page = nullptr;
    }
    if (theMainWindow == this) {
        theMainWindow = nullptr;
        theCommonSettingsPage = nullptr;
        theEepromMapPage = nullptr;
        theDataPage = nullptr;
        theStatusLogPage = nullptr;
    }
}

void MainWindow::initialise()
{
    // Window icon, large then small.
    setWindowIcon(m_icon);

    m_timerId = startTimer(1000);

    auto *common = new CommonSettingsPage(m_context, m_tabs);
    auto *map = new EepromMapPage(m_context, m_tabs);
    auto *data = new DataPage(m_context, m_tabs);
    auto *status = new StatusLogPage(m_context, m_serviceLog, m_tabs);
    theCommonSettingsPage = common;
    theEepromMapPage = map;
    theDataPage = data;
    theStatusLogPage = status;
    m_pages = {common, map, data, status};
    m_pageEvents = {common, map, data, status};
    for (ui::DialogWindow *page : m_pages) {
        page->placeAt(kPageRect, page->units());
        page->hide();
    }

    for (const std::string_view title : kTabTitles)
        m_tabs->tabBar()->addTab(uiText(title));
    m_tabs->tabBar()->setCurrentIndex(0);
    showPage(0);

    theMainWindow = this;

    setChecked(id::SerialRadio, true);
    setCurrentRow(id::SerialPortList, 0);
    setCurrentRow(id::BaudList, 1);
    setCurrentRow(id::DataBitsList, 1);
    setCurrentRow(id::StopBitsList, 0);
    setCurrentRow(id::ParityList, 0);
    setCurrentRow(id::FlowControlList, 0);
    setCurrentRow(id::ParallelPortList, 0);
    for (int control : {id::ParallelPortList, id::ClosePort, id::Feed, id::Cut, id::SelfTest})
        enableControl(control, false);
    setControlText(id::PortStatusPane, uiText(kPortStatusStart));
    setControlText(id::FileSizePane, uiText(kFileSizeEmpty));

    setCurrentRow(id::ModelList, 1);
    enableControl(id::ModelList, false);

    control(id::CloseWindow)->setFocus();
}

void MainWindow::connectHandlers()
{
    auto onClick = [this](int controlId, void (MainWindow::*handler)()) {
        connect(control<QAbstractButton>(controlId), &QAbstractButton::clicked, this,
                [this, handler] { (this->*handler)(); });
    };
    onClick(id::CloseWindow, &MainWindow::reject);
    onClick(id::OpenPort, &MainWindow::OpenPort);
    onClick(id::ClosePort, &MainWindow::ClosePort);
    onClick(id::Feed, &MainWindow::SendFeed);
    onClick(id::Cut, &MainWindow::SendCut);
    onClick(id::SelfTest, &MainWindow::SendSelfTest);
    onClick(id::SerialRadio, &MainWindow::OnSerialChosen);
    onClick(id::ParallelRadio, &MainWindow::OnParallelChosen);
    // A choice in a list by the user; the rows the handlers set themselves
    // run nothing.
    connect(m_modelList, &QComboBox::activated, this, [this] { OnModelChanged(); });
    connect(m_serialPortList, &QComboBox::activated, this, [this] { ResetPortStatus(); });
    connect(m_parallelPortList, &QComboBox::activated, this, [this] { ResetPortStatus(); });
    for (QComboBox *list : {m_baudList, m_dataBitsList, m_stopBitsList, m_parityList, m_flowControlList})
        connect(list, &QComboBox::activated, this, [this] { OnLineSettingChanged(); });
    connect(m_tabs->tabBar(), &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0)
            showPage(index);
    });
    // Ctrl+Tab and Ctrl+PgDn go to the next tab, Ctrl+Shift+Tab and
    // Ctrl+PgUp to the one before, round: the four titles are wider than the
    // bar, so the last one is partly hidden until it is chosen.
    auto stepTab = [this](int step) {
        QTabBar *bar = m_tabs->tabBar();
        bar->setCurrentIndex((bar->currentIndex() + step + bar->count()) % bar->count());
    };
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [stepTab] { stepTab(1); });
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                                     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                                     QKeySequence(Qt::CTRL | Qt::Key_PageUp)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [stepTab] { stepTab(-1); });
}

void MainWindow::showPage(int index)
{
    const int last = int(m_pages.size()) - 1;
    index = std::clamp(index, 0, last);
    for (int i = 0; i <= last; ++i) {
        ui::DialogWindow *page = m_pages[std::size_t(i)];
        if (i == index) {
            page->setEnabled(true);
            page->show();
        } else {
            page->setEnabled(false);
            page->hide();
        }
    }
}

// --- Port session ---------------------------------------------------------

std::string MainWindow::serialPortName() const
{
    const QString typed = m_serialPortList->currentText().trimmed();
    for (int row = 0; row < kSerialNames; ++row) {
        if (typed.compare(m_serialPortList->itemText(row), Qt::CaseInsensitive) == 0)
            return m_serialPortList->itemText(row).toStdString();
    }
    // A detected device or an address from the list, or what was typed: a
    // device path or a network address, which the port layer tells apart.
    return chosenTarget(m_serialPortList).toStdString();
}

port::LineSettings MainWindow::serialSettings() const
{
    static constexpr int kBauds[] = {4800, 9600, 19200, 38400, 57600};
    // A row outside the listed rows takes the value of the last row.
    auto row = [](const QComboBox *list, int rows) {
        const int r = list->currentIndex();
        return (r < 0 || r >= rows) ? rows - 1 : r;
    };
    port::LineSettings settings;
    settings.baud = kBauds[row(m_baudList, 5)];
    settings.dataBits = row(m_dataBitsList, 2) == 0 ? 7 : 8;
    settings.stopBits = row(m_stopBitsList, 2) == 0 ? 1 : 2;
    static constexpr Parity kParities[] = {Parity::None, Parity::Odd, Parity::Even};
    settings.parity = kParities[row(m_parityList, 3)];
    static constexpr FlowControl kFlows[] = {FlowControl::DsrDtr, FlowControl::CtsRts, FlowControl::XonXoff};
    settings.flow = kFlows[row(m_flowControlList, 3)];
    return settings;
}

void MainWindow::enablePortButtons(bool enabled)
{
    for (int control : {id::ClosePort, id::Feed, id::Cut, id::SelfTest})
        enableControl(control, enabled);
}

template <class Event> void MainWindow::tellPages(Event event)
{
    for (PageEvents *page : m_pageEvents)
        event(*page);
}

void MainWindow::showFileSize(const QString &text) { setControlText(id::FileSizePane, text); }

namespace {

const QString kKindKey = QStringLiteral("port/kind");
const QString kSerialKey = QStringLiteral("port/serial");
const QString kParallelKey = QStringLiteral("port/parallel");
const QString kModelKey = QStringLiteral("printer/model");
// COM1…COM8 and LPT1…LPT3 as the window opens them (upper case).
bool isFixedName(const std::string &name)
{
    static const QRegularExpression fixed(QStringLiteral("^(COM[1-8]|LPT[1-3])$"));
    return fixed.match(QString::fromStdString(name)).hasMatch();
}
const QString kRecentAddressesKey = QStringLiteral("network/recent"); // up to 8, newest first
QString folderKey(int fileKind) { return QStringLiteral("folders/kind%1").arg(fileKind); }

} // namespace

QString MainWindow::folderFor(int fileKind) const { return m_choices.text(folderKey(fileKind)).value_or(QString()); }

void MainWindow::rememberFolder(int fileKind, const QString &folder) { m_choices.set(folderKey(fileKind), folder); }

void MainWindow::rememberPortChoices()
{
    const bool serial = m_serialRadio->isChecked();
    m_choices.set(kKindKey, serial ? QStringLiteral("serial") : QStringLiteral("parallel"));
    if (serial)
        m_choices.set(kSerialKey, QString::fromStdString(serialPortName()));
    else if (m_parallelPortList->currentIndex() < kParallelNames)
        m_choices.set(kParallelKey, m_parallelPortList->currentIndex());
    for (QComboBox *list : {m_baudList, m_dataBitsList, m_stopBitsList, m_parityList, m_flowControlList})
        m_choices.set(QStringLiteral("line/") + list->objectName(), list->currentIndex());
}

void MainWindow::restoreChoices()
{
    auto restoreRow = [this](QComboBox *list, const QString &key) {
        if (const std::optional<int> row = m_choices.row(key); row && *row >= 0 && *row < list->count())
            list->setCurrentIndex(*row);
    };
    if (m_choices.text(kKindKey) == QStringLiteral("parallel")) {
        setChecked(id::ParallelRadio, true);
        OnParallelChosen();
        restoreRow(m_parallelPortList, kParallelKey);
    } else if (const std::optional<QString> name = m_choices.text(kSerialKey)) {
        // COM1…COM8 are rows; a typed device path only while it is there.
        const int row = m_serialPortList->findText(*name, Qt::MatchFixedString);
        if (row >= 0)
            m_serialPortList->setCurrentIndex(row);
        else if (name->startsWith(u'/') && QFileInfo::exists(*name))
            m_serialPortList->setEditText(*name);
    }
    for (QComboBox *list : {m_baudList, m_dataBitsList, m_stopBitsList, m_parityList, m_flowControlList})
        restoreRow(list, QStringLiteral("line/") + list->objectName());
    restoreRow(m_modelList, kModelKey);
}

void MainWindow::showProgress(const QString &text)
{
    const QString pane = controlText(id::PortStatusPane);
    if (m_progressShown.isEmpty())
        m_statusBeforeProgress = pane;
    else if (pane != m_progressShown)
        return; // another status came meanwhile: it stays in view
    m_progressShown = text;
    setControlText(id::PortStatusPane, text);
}

void MainWindow::endProgress()
{
    if (!m_progressShown.isEmpty() && controlText(id::PortStatusPane) == m_progressShown)
        setControlText(id::PortStatusPane, m_statusBeforeProgress);
    m_progressShown.clear();
    m_statusBeforeProgress.clear();
}

void MainWindow::enableOpenedControls()
{
    enablePortButtons(true);
    enableControl(id::ModelList, true);
    tellPages([](PageEvents &page) { page.onPortOpened(); });
}

void MainWindow::OpenPort()
{
    // Replacing the port under a running worker would cut its traffic short;
    // a status refresh is waited for.
    if (m_commands.retryAfterBackground([self = QPointer<MainWindow>(this)] {
            if (self)
                self->OpenPort();
        }))
        return;
    if (!m_context.portFree(this))
        return;
    const bool serial = m_serialRadio->isChecked();
    static const char *const kNames[] = {"LPT1", "LPT2", "LPT3"};
    const int row = m_parallelPortList->currentIndex();
    const std::string name = serial                   ? serialPortName()
                             : row >= kParallelNames ? chosenTarget(m_parallelPortList).toStdString()
                                                     : kNames[(row == 0 || row == 1) ? row : 2];
    const port::LineSettings settings = serialSettings();
    // The open, the line settings and the probe run on a worker: a printer
    // that takes no byte holds the probe up to its write deadline.
    const std::shared_ptr<link::PendingOpen> pending = m_session.beginOpen();
    QPointer<MainWindow> self(this);
    m_commands.run(this, [self, serial, name, settings, pending,
                          opener = tappedOpener(describePort(serial, name, settings), false)](CommandContext &command) {
        link::OpenAttempt attempt = serial ? link::openSerialPort(opener, name, settings, *pending)
                                           : link::openParallelPort(opener, name, *pending);
        command.then([self, serial, name, settings, attempt = std::move(attempt)]() mutable {
            if (self)
                self->openFinished(serial, name, settings, std::move(attempt));
        });
    });
}

namespace {

// The open error, and why where the system said.
QString openFailedText(bool serial, const link::OpenReport &report)
{
    return QString::fromStdString(link::openFailureText(serial, report));
}

} // namespace

std::string MainWindow::describePort(bool serial, const std::string &name, const port::LineSettings &settings)
{
    if (!serial || port::parseNetworkAddress(name))
        return name;
    static constexpr char kParity[] = {'N', 'O', 'E'};
    static constexpr const char *kFlows[] = {"DSR/DTR", "CTS/RTS", "XON/XOF"};
    return name + ' ' + std::to_string(settings.baud) + "bps " + std::to_string(settings.dataBits) +
           kParity[int(settings.parity)] + std::to_string(settings.stopBits) + ' ' + kFlows[int(settings.flow)];
}

link::PortOpener MainWindow::tappedOpener(std::string description, bool reconnecting) const
{
    // Every port the window opens reports to the service log from its
    // first byte (the probe) on.
    return [opener = m_session.opener(), log = m_serviceLog, description = std::move(description),
            reconnecting](std::string_view name, port::PortKind kind) {
        port::OpenResult result = opener(name, kind);
        if (result.port) {
            result.port->setTap(log);
            std::string text = description;
            if (!result.devicePath.empty() && result.devicePath != description)
                text += "（" + result.devicePath + "）";
            if (reconnecting)
                text = uiText(kLogReconnected).arg(QString::fromStdString(text)).toStdString();
            result.port->tapEvent(port::TapEventKind::Opened, text);
        }
        return result;
    };
}

void MainWindow::openFinished(bool serial, const std::string &name, const port::LineSettings &settings,
                              link::OpenAttempt attempt)
{
    m_opened.reset();
    const link::OpenOutcome outcome = attempt.report.outcome;
    const link::OpenReport report = attempt.report;
    // An open that 关闭端口 or the closing window ended shows nothing.
    if (!m_session.finishOpen(std::move(attempt)))
        return;
    if (outcome != link::OpenOutcome::Opened) {
        // A port held but not configured, or not taking the probe, is an
        // open that failed: say so rather than keep an earlier success.
        setControlText(id::PortStatusPane, openFailedText(serial, report));
        return;
    }
    const bool network = report.kind == port::PortKind::Network;
    m_portDescription = describePort(serial, name, settings);
    setControlText(id::PortStatusPane, uiText(network ? kNetworkOpened : serial ? kSerialOpened : kParallelOpened));
    enableOpenedControls();
    rememberPortChoices();
    if (network) {
        // The address joins those offered in the list, newest first.
        if (const std::optional<port::NetworkAddress> address = port::parseNetworkAddress(name)) {
            m_choices.set(kRecentAddressesKey,
                          withRecent(m_choices.texts(kRecentAddressesKey), QString::fromStdString(address->text())));
            refreshPortLists();
        }
    }
    // Which device it is, so that its unplugging and return are noticed.
    m_opened = OpenedPort{name, serial, settings, std::nullopt, false};
    watchOpenPort();
    if (m_deviceWatch) {
        std::error_code ec;
        const std::string device = std::filesystem::canonical(report.devicePath, ec).string();
        if (const port::DetectedDevice *found = m_deviceWatch->find(ec ? report.devicePath : device))
            m_opened->device = *found;
    }
}

// --- Devices plugged in and out -------------------------------------------

void MainWindow::watchDevices(std::unique_ptr<port::DeviceMonitor> monitor)
{
    delete m_deviceWatch;
    m_deviceWatch = new ui::DeviceWatch(std::move(monitor), this);
    connect(m_deviceWatch, &ui::DeviceWatch::devicesChanged, this, &MainWindow::refreshPortLists);
    connect(m_deviceWatch, &ui::DeviceWatch::deviceRemoved, this, &MainWindow::onDeviceRemoved);
    connect(m_deviceWatch, &ui::DeviceWatch::deviceAdded, this, &MainWindow::onDeviceAdded);
    setMapCandidates([this] {
        std::vector<MapCandidate> candidates;
        for (const port::DetectedDevice &device : m_deviceWatch->devices())
            candidates.push_back({device.stableName.empty() ? device.path : device.stableName,
                                  QString::fromStdString(device.description()),
                                  device.kind == port::PortKind::Parallel});
        return candidates;
    });
    refreshPortLists();
}

void MainWindow::refreshPortLists()
{
    std::vector<PortListEntry> serial;
    std::vector<PortListEntry> parallel;
    if (m_deviceWatch) {
        for (const port::DetectedDevice &device : m_deviceWatch->devices()) {
            QStringList tip;
            if (!device.stableName.empty())
                tip << QString::fromStdString(device.stableName);
            if (!device.serial.empty())
                tip << uiText(kDeviceSerialNumber).arg(QString::fromStdString(device.serial));
            // The stable name where there is one: the row still opens the
            // adapter after it comes back under another number.
            PortListEntry entry{QString::fromStdString(device.description()),
                                QString::fromStdString(device.stableName.empty() ? device.path : device.stableName),
                                tip.join(u'\n')};
            (device.kind == port::PortKind::Serial ? serial : parallel).push_back(std::move(entry));
        }
    }
    std::vector<PortListEntry> recent;
    for (const QString &address : m_choices.texts(kRecentAddressesKey))
        recent.push_back({address, address, uiText(kRecentAddressTip)});
    refillPortList(m_serialPortList, kSerialNames, serial, recent);
    refillPortList(m_parallelPortList, kParallelNames, parallel);
    // Each fixed name says where it leads, and whether that is there.
    for (const port::PortNameInfo &info : port::portNameInfos(port::DeviceNamespace::fromEnvironment())) {
        const QString name = QString::fromStdString(info.name);
        const QString leadsTo = QString::fromStdString(info.target.empty() ? info.device : info.target);
        const QString tip = uiText(kPortLeadsTo).arg(name, leadsTo) + uiText(info.present ? kDevicePresent : kDeviceAbsent);
        QComboBox *list = name.startsWith(QLatin1String("COM")) ? m_serialPortList : m_parallelPortList;
        const int row = name.back().digitValue() - 1;
        if (row >= 0 && row < list->count())
            list->setItemData(row, tip, Qt::ToolTipRole);
    }
}

void MainWindow::watchOpenPort()
{
    m_hangUpWatch.reset();
    if (const std::shared_ptr<port::Port> &held = m_session.handle())
        m_hangUpWatch = std::make_unique<HangUpWatch>(held, this, [this] { deviceLost(); });
}

void MainWindow::deviceLost()
{
    if (!m_opened || m_opened->lost || !IsPortOpen())
        return;
    // Every command now fails as it would have; the technician knows why.
    m_opened->lost = true;
    setControlText(id::PortStatusPane, uiText(kDeviceUnplugged));
    // A name of the device folder comes back when its link leads to a
    // device again (a printer or adapter plugged in and mapped anew).
    const std::string folder = port::DeviceNamespace::fromEnvironment().devicesDir();
    if (isFixedName(m_opened->name) && !folder.empty()) {
        if (!m_devicesFolderWatch) {
            m_devicesFolderWatch = new QFileSystemWatcher(this);
            connect(m_devicesFolderWatch, &QFileSystemWatcher::directoryChanged, this, &MainWindow::lookForReturn);
        }
        if (!m_devicesFolderWatch->directories().contains(QString::fromStdString(folder)))
            m_devicesFolderWatch->addPath(QString::fromStdString(folder));
    }
}

void MainWindow::lookForReturn()
{
    if (!m_opened || !m_opened->lost || !IsPortOpen() || !isFixedName(m_opened->name))
        return;
    const std::string path = port::DeviceNamespace::fromEnvironment().resolve(m_opened->name);
    if (port::devicePresent(path))
        reconnect();
}

void MainWindow::onDeviceRemoved(const port::DetectedDevice &device)
{
    if (m_opened && m_opened->device && m_opened->device->sameDevice(device))
        deviceLost();
}

void MainWindow::onDeviceAdded(const port::DetectedDevice &device)
{
    if (!m_opened || !m_opened->lost || !IsPortOpen())
        return;
    if (m_opened->device && m_opened->device->sameDevice(device)) {
        m_opened->device = device;
        reconnect();
    } else {
        lookForReturn(); // a fixed name whose link leads to this device
    }
}

void MainWindow::reconnect()
{
    if (!m_opened || !m_opened->lost || !IsPortOpen())
        return;
    // A read, download or command that the unplugging ended has yet to let
    // go; the technician is never told the port is busy by a reconnection.
    if (m_session.ownedByWorker() || m_commands.running() > 0) {
        QTimer::singleShot(200, this, &MainWindow::reconnect);
        return;
    }
    // A fixed name leads to the device again through its link; a device
    // chosen from the list is reached by its stable name or new path.
    std::string name = m_opened->name;
    if (!isFixedName(name) && m_opened->device)
        name = m_opened->device->stableName.empty() ? m_opened->device->path : m_opened->device->stableName;
    const port::PortKind kind = m_opened->serial ? port::PortKind::Serial : port::PortKind::Parallel;
    const std::shared_ptr<link::PendingOpen> pending = m_session.beginOpen();
    QPointer<MainWindow> self(this);
    m_commands.run(this, [self, name, kind, settings = m_opened->settings, pending,
                          opener = tappedOpener(describePort(m_opened->serial, name, m_opened->settings), true)](
                             CommandContext &command) {
        link::OpenAttempt attempt = link::reopenPort(opener, name, kind, settings, *pending);
        command.then([self, attempt = std::move(attempt)]() mutable {
            if (!self)
                return;
            const bool opened = attempt.report.outcome == link::OpenOutcome::Opened;
            if (!self->m_session.finishOpen(std::move(attempt)) || !self->m_opened)
                return;
            if (opened) {
                self->m_opened->lost = false;
                self->setControlText(id::PortStatusPane, uiText(kDeviceReconnected));
                self->watchOpenPort();
            }
        });
    });
}

void MainWindow::ClosePort()
{
    // Closing the port ends a download half way: only when the technician says so.
    if (static_cast<DataPage *>(m_pages[2])->downloading() && !m_dialogs.ask(this, kDownloadRunning))
        return;
    if (!m_session.close()) {
        setControlText(id::PortStatusPane, uiText(kCloseError));
        return;
    }
    m_opened.reset();
    m_hangUpWatch.reset();
    enablePortButtons(false);
    enableControl(id::ModelList, false);
    tellPages([](PageEvents &page) { page.onPortClosed(); });
    setControlText(id::PortStatusPane, uiText(kPortClosed));
    setControlText(id::FileSizePane, uiText(kFileSizeEmpty));
}

void MainWindow::ResetPortStatus()
{
    setControlText(id::PortStatusPane, uiText(kPortStatusEmpty));
    setControlText(id::FileSizePane, uiText(kFileSizeEmpty));
    tellPages([](PageEvents &page) { page.onPortChoiceChanged(); });
}

bool MainWindow::IsPortOpen() const
{
    // The close-port button's enabled state is the port-open indication.
    return isControlEnabled(id::ClosePort);
}

int MainWindow::PrinterModel() const { return currentRow(id::ModelList); }

// --- Quick printer commands -----------------------------------------------

namespace {

QString commandFailedText(port::PortError error)
{
    return QString::fromStdString(link::commandFailureText(error));
}


} // namespace

void MainWindow::sendQuickCommand(std::span<const std::uint8_t> bytes, std::string_view sentText)
{
    QPointer<MainWindow> self(this);
    m_commands.run(this, [self, bytes, sentText](CommandContext &command) {
        const port::IoResult written = link::sendCommand(command.port(), bytes);
        const bool sent = written.ok() && written.count == bytes.size();
        // A command that did not go out says so, and the port stays held:
        // the technician decides whether to close it. One that went out
        // says so for a moment.
        command.then([self, sent, error = written.error, sentText] {
            if (!self)
                return;
            if (sent)
                self->flashPortStatus(uiText(sentText));
            else
                self->setControlText(id::PortStatusPane, commandFailedText(error));
        });
    });
}

void MainWindow::flashPortStatus(const QString &text)
{
    if (!m_statusRestore) {
        m_statusRestore = new QTimer(this);
        m_statusRestore->setSingleShot(true);
        connect(m_statusRestore, &QTimer::timeout, this, [this] {
            // Unless something else was shown meanwhile.
            if (controlText(id::PortStatusPane) == m_flashedStatus)
                setControlText(id::PortStatusPane, m_statusBeforeFlash);
        });
    }
    if (!m_statusRestore->isActive() || controlText(id::PortStatusPane) != m_flashedStatus)
        m_statusBeforeFlash = controlText(id::PortStatusPane);
    m_flashedStatus = text;
    setControlText(id::PortStatusPane, text);
    m_statusRestore->start(kStatusFlash);
}

void MainWindow::OnLineSettingChanged()
{
    // Nothing open: the next open applies them, as always. Otherwise the
    // window must never show settings the line does not run at.
    const std::shared_ptr<port::Port> &held = m_session.handle();
    if (!IsPortOpen() || !held || held->kind() != port::PortKind::Serial)
        return;
    if (m_commands.retryAfterBackground([self = QPointer<MainWindow>(this)] {
            if (self)
                self->OnLineSettingChanged();
        }))
        return;
    if (m_session.ownedByWorker()) {
        setControlText(id::PortStatusPane, uiText(kSettingsAtNextOpen));
        return;
    }
    QPointer<MainWindow> self(this);
    m_commands.run(this, [self, settings = serialSettings()](CommandContext &command) {
        const port::PortError error = command.port() ? command.port()->applySettings(settings) : port::PortError::Released;
        command.then([self, error] {
            if (!self)
                return;
            if (error == port::PortError::None) {
                self->flashPortStatus(uiText(kSettingsApplied));
                self->rememberPortChoices(); // the line runs at them now
            } else
                self->setControlText(id::PortStatusPane, uiText(kSettingsRefused));
        });
    });
}

void MainWindow::SendFeed() { sendQuickCommand(link::kFeed, kFeedSent); }

void MainWindow::SendCut()
{
    // Refused on a model without a cutter; with no model chosen the cut is sent.
    const link::PrinterModelFacts *model = link::printerModelAt(m_modelList->currentIndex());
    if (model && !model->hasCutter) {
        m_dialogs.showMessage(this, kNoCutter);
        return;
    }
    sendQuickCommand(link::kCut, kCutSent);
}

void MainWindow::SendSelfTest() { sendQuickCommand(link::kSelfTest, kSelfTestSent); }

// --- Port choice and model ------------------------------------------------

void MainWindow::OnSerialChosen()
{
    enableControl(id::ParallelPortList, false);
    setCurrentRow(id::ParallelPortList, 0);
    for (int control :
         {id::SerialPortList, id::BaudList, id::DataBitsList, id::StopBitsList, id::ParityList, id::FlowControlList})
        enableControl(control, true);
    enableControl(id::ModelList, false);
    enablePortButtons(false);
    setControlText(id::PortStatusPane, uiText(kPortStatusEmpty));
    setControlText(id::FileSizePane, uiText(kFileSizeEmpty));
    tellPages([](PageEvents &page) { page.onPortKindChosen(port::PortKind::Serial); });
}

void MainWindow::OnParallelChosen()
{
    enableControl(id::SerialPortList, false);
    setCurrentRow(id::SerialPortList, 0);
    for (int control : {id::BaudList, id::DataBitsList, id::StopBitsList, id::ParityList, id::FlowControlList})
        enableControl(control, false);
    enableControl(id::ParallelPortList, true);
    enableControl(id::ModelList, false);
    enablePortButtons(false);
    setControlText(id::PortStatusPane, uiText(kPortStatusEmpty));
    setControlText(id::FileSizePane, uiText(kFileSizeEmpty));
    tellPages([](PageEvents &page) { page.onPortKindChosen(port::PortKind::Parallel); });
}

void MainWindow::OnModelChanged()
{
    const int row = m_modelList->currentIndex();
    m_choices.set(kModelKey, row);
    tellPages([row](PageEvents &page) { page.onModelChosen(row); });
    if (const link::PrinterModelFacts *model = link::printerModelAt(row))
        enableControl(id::Cut, model->hasCutter);
}

// --- Clock, About, keys, closing --------------------------------------------

void MainWindow::OnTimer() { setControlText(id::ClockPane, formatClock(QDateTime::currentDateTime())); }

void MainWindow::timerEvent(QTimerEvent *event)
{
    OnTimer();
    ui::DialogWindow::timerEvent(event);
}

DeviceMapDialog *MainWindow::OpenDeviceMap()
{
    auto *dialog = new DeviceMapDialog(this, port::DeviceNamespace::fromEnvironment(),
                                       m_mapCandidates ? m_mapCandidates() : std::vector<MapCandidate>{}, m_dialogs);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, &MainWindow::refreshPortLists);
    dialog->open();
    return dialog;
}

QString MainWindow::aboutMenuText() const
{
    return QString::fromUtf8(res::kAboutMenuText.data(), qsizetype(res::kAboutMenuText.size()));
}

void MainWindow::OnSystemCommand(int command)
{
    if ((command & 0xFFF0) == res::kAboutCommand) {
        AboutBox about(this);
        about.exec();
    }
}

void MainWindow::contextMenuEvent(QContextMenuEvent *event) { contextMenuAt(event->globalPos()); }

void MainWindow::contextMenuAt(const QPoint &globalPos)
{
    // X11 and Wayland give no access to the window menu: the About entry is
    // offered here instead.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("windowMenu"));
#ifdef _WIN32
    // Windows names its ports itself: there is no device folder to map.
    QAction *deviceMap = nullptr;
#else
    QAction *deviceMap = menu.addAction(uiText(res::kDeviceMapMenuText));
#endif
    QAction *about = menu.addAction(aboutMenuText());
    QAction *chosen = menu.exec(globalPos);
    if (chosen == about)
        OnSystemCommand(res::kAboutCommand);
    else if (chosen && chosen == deviceMap)
        OpenDeviceMap();
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter ends the program only from the close button itself; in any
        // other field it must not lose the technician's work.
        if (focusWidget() == control(id::CloseWindow)) {
            reject();
            event->accept();
            return;
        }
        ui::DialogWindow::keyPressEvent(event);
        return;
    default:
        ui::DialogWindow::keyPressEvent(event);
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The window menu is offered over the whole window, tabs and pages
    // included; text fields keep their own menu (copy, paste).
    if (event->type() == QEvent::ContextMenu) {
        auto *widget = qobject_cast<QWidget *>(watched);
        const bool textField = qobject_cast<QLineEdit *>(watched) || qobject_cast<QPlainTextEdit *>(watched) ||
                               (widget && qobject_cast<QPlainTextEdit *>(widget->parentWidget()));
        if (widget && widget != this && widget->window() == this && !textField) {
            contextMenuAt(static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        }
    }
    // Escape never reaches any control of this window.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(watched);
        if (key->key() == Qt::Key_Escape && widget && widget->window() == this)
            return true;
    }
    return ui::DialogWindow::eventFilter(watched, event);
}

void MainWindow::stopWorkers()
{
    // Wake every worker blocked on the port or waiting for this thread, then
    // let them finish before anything they use goes away.
    if (m_workers.running() > 0)
        m_session.interrupt();
    m_workers.cancelAll();
    m_workers.joinAll();
}

bool MainWindow::mayClose()
{
    auto *data = static_cast<DataPage *>(m_pages[2]);
    if (data->downloading() && !m_dialogs.ask(this, kDownloadRunning))
        return false;
    // A restore ended half way leaves some words written and the rest not,
    // and the window that would say which is gone.
    if (static_cast<StatusLogPage *>(m_pages[3])->restoring() && !m_dialogs.ask(this, kRestoreRunning))
        return false;
    return !data->hasUnsavedWork() || m_dialogs.ask(this, kUnsavedData);
}

void MainWindow::reject()
{
    // 关闭窗口 and the close box: never discard a running download or
    // unsaved pages without asking.
    if (!mayClose())
        return;
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    stopWorkers();
    ui::DialogWindow::reject();
}

} // namespace posmaint

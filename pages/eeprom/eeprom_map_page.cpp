/*
 * Shows every EEPROM word on a label whose control id equals its address. Reading all words leases
 * the port session, runs link::readAllWords on a worker thread, and passes each word to the page
 * through worker.invoke, tagged with a run number. The port closing or a new read moves that
 * number on, so words from an older run keep their label greyed. Single reads and writes run as
 * commands through the command runner, and results reach the page only while it still exists.
 * Bytes from 0x80 up are handed to the guarded calls without a port and never become a command.
 */
#include "pages/eeprom/eeprom_map_page.h"

#include "link/hex_codec.h"
#include "link/printer_model.h"
#include "link/read_all.h"
#include "link/texts.h"
#include "res/layouts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace posmaint {

namespace id = res::id;

namespace {

// For example, once address 4 is read, done is 5 and the text ends in "5/" followed by the word
// count.
QString readProgressText(int done)
{
    return ui::uiText(texts::kReadingWords) +
           QStringLiteral("%1/%2").arg(done).arg(link::kEepromWords);
}

} // namespace

// The address is narrowed to one byte before it is formatted.
QString addressLabelText(int address, std::uint8_t low, std::uint8_t high)
{
    return QString::fromStdString(link::hexByte(std::uint8_t(address), true) + "：" + link::hexByte(low, true) +
                                  link::hexByte(high, true));
}

EepromMapPage::EepromMapPage(PageContext &context, QWidget *parent)
    : ui::DialogWindow(res::eepromMapLayout(), parent),
      m_context(context)
{
    for (int field : {id::MapLow, id::MapAddress, id::MapHigh})
        control<QLineEdit>(field)->setMaxLength(2);
    connect(control<QAbstractButton>(id::ReadAll), &QAbstractButton::clicked, this, [this] { OnReadAll(); });
    connect(control<QAbstractButton>(id::MapWrite), &QAbstractButton::clicked, this, [this] { OnWriteAddress(); });
    connect(control<QAbstractButton>(id::MapRead), &QAbstractButton::clicked, this, [this] { OnReadAddress(); });
}

// A parallel port switches off both reads. Writing a single word stays available.
void EepromMapPage::onPortKindChosen(port::PortKind kind)
{
    // Words are read through a serial port only.
    const bool serial = kind == port::PortKind::Serial;
    enableControl(id::MapRead, serial);
    enableControl(id::ReadAll, serial);
}

void EepromMapPage::onPortOpened() { enableControl(id::ReadAll, true); }

void EepromMapPage::onPortClosed()
{
    enableControl(id::ReadAll, false);
    // The values belong to a printer no longer connected.
    greyAllLabels();
    // Moving the run number on makes words still arriving from a running read fail the check in
    // wordOfReadAll.
    ++m_readAllRun;
}

// Depends on the label control ids being the addresses 0 to kEepromWords - 1.
void EepromMapPage::greyAllLabels()
{
    for (int address = 0; address < link::kEepromWords; ++address)
        enableControl(address, false);
}

void EepromMapPage::showWord(int address, std::uint8_t low, std::uint8_t high)
{
    setControlText(address, addressLabelText(address, low, high));
    enableControl(address, true);
}

void EepromMapPage::wordOfReadAll(int run, int address, std::uint8_t low, std::uint8_t high)
{
    // A stale word still updates its label's text, but the label stays disabled and the progress
    // is left alone.
    if (run != m_readAllRun) {
        // Read before the port was closed: the value, but greyed.
        setControlText(address, addressLabelText(address, low, high));
        return;
    }
    showWord(address, low, high);
    // Addresses start at 0, so address + 1 is the count of words read so far.
    m_context.host.showProgress(readProgressText(address + 1));
}

void EepromMapPage::OnReadAll()
{
    // The model row is recorded before it is checked, so a refused attempt records it too.
    ReadAllModel = m_context.host.PrinterModel();
    const link::PrinterModelFacts *model = link::printerModelAt(ReadAllModel);
    if (!model)
        return; // no model chosen: nothing to read, nothing to report
    link::PortSession::Lease lease = m_context.session.leaseForWorker();
    // An empty lease means the port is in use. If retryAfterBackground takes the callback,
    // OnReadAll runs again later, only while the page exists. If it declines, the busy message
    // shows.
    if (!lease) {
        // A status refresh ends within a moment: the read-all waits for it.
        if (m_context.commands.retryAfterBackground([page = QPointer<EepromMapPage>(this)] {
                if (page)
                    page->OnReadAll();
            }))
            return;
        m_context.dialogs.showMessage(this, texts::kPortBusy);
        return;
    }
    // The worker keeps its own reference to the port: closing the port
    // releases it under the worker, whose next call then fails.
    std::shared_ptr<port::Port> port = m_context.session.handle();
    ui::DialogService *dialogs = &m_context.dialogs;
    QPointer<EepromMapPage> page(this);
    // The dialog service and host are reached only after the page check has passed in the GUI
    // callbacks.
    PageHost *host = &m_context.host;
    // Every label is greyed until this run reads its word.
    const int run = ++m_readAllRun;
    greyAllLabels();
    host->showProgress(readProgressText(0));
    // mutable lets the worker reset its copy of the lease.
    m_context.workers.start([port, model, lease, dialogs, page, host, run](ui::WorkerContext &worker) mutable {
        // The per-word callback returns what worker.invoke returns, and a false result stops the
        // read.
        const link::ReadAllResult result =
            link::readAllWords(port, *model, [&](int address, std::uint8_t low, std::uint8_t high) {
                // False when cancelled: the window is closing.
                return worker.invoke([page, run, address, low, high] {
                    if (page)
                        page->wordOfReadAll(run, address, low, high);
                });
            });
        std::string_view message;
        switch (result.status) {
        case link::ReadAllResult::Status::Done:
            message = texts::kReadAllDone;
            break;
        case link::ReadAllResult::Status::Failed:
            message = texts::kCommError;
            break;
        case link::ReadAllResult::Status::PortClosed: // the technician closed the port: nothing to say
            worker.invoke([page, host] {
                if (page)
                    host->endProgress();
            });
            return;
        case link::ReadAllResult::Status::Stopped: // the window is closing
            return;
        }
        // The lease is released before the outcome shows, so the port is free once the technician
        // sees it. On the early returns the lease ends with the worker's closure instead.
        lease.reset();
        worker.invoke([dialogs, page, host, message] {
            if (!page)
                return;
            host->endProgress(); // the count goes before the outcome shows
            dialogs->showMessage(page, message);
        });
    });
}

// Shows the format error itself; callers only return on an empty result.
std::optional<std::uint8_t> EepromMapPage::takeByte(int field)
{
    const std::optional<std::uint8_t> byte = link::parseHexByte(controlText(field).toStdString());
    if (!byte)
        m_context.dialogs.showMessage(this, texts::kFormatError);
    return byte;
}

void EepromMapPage::OnWriteAddress()
{
    // All three fields are required. They are then parsed in the order low, high, address,
    // stopping at the first bad one, so at most one format message shows.
    if (controlText(id::MapLow).isEmpty() || controlText(id::MapHigh).isEmpty() ||
        controlText(id::MapAddress).isEmpty()) {
        m_context.dialogs.showMessage(this, texts::kEnterAllThree);
        return;
    }
    const std::optional<std::uint8_t> low = takeByte(id::MapLow);
    if (!low)
        return;
    const std::optional<std::uint8_t> high = takeByte(id::MapHigh);
    if (!high)
        return;
    const std::optional<std::uint8_t> address = takeByte(id::MapAddress);
    if (!address)
        return;
    // Any byte from 0x80 up goes to the guarded call with no port, which refuses it, and no
    // command is queued.
    if (*low >= 0x80 || *high >= 0x80 || *address >= 0x80) {
        // Refused before anything is sent, busy port or not.
        (void)m_context.eeprom.SendEepromWriteGuarded(nullptr, *low, *high, *address);
        return;
    }
    QPointer<EepromMapPage> page(this);
    m_context.commands.run(this, [page, low = *low, high = *high, address = *address](CommandContext &run) {
        link::EepromProtocol eeprom(run.messages());
        // It says how the write went; only a write taken in full shows in the map.
        if (!eeprom.SendEepromWriteGuarded(run.port(), low, high, address))
            return;
        run.then([page, low, high, address] {
            if (page)
                page->showWord(address, low, high);
        });
    });
}

void EepromMapPage::OnReadAddress()
{
    if (controlText(id::MapAddress).isEmpty()) {
        m_context.dialogs.showMessage(this, texts::kEnterAddress);
        return;
    }
    const std::optional<std::uint8_t> address = takeByte(id::MapAddress);
    if (!address)
        return;
    const link::PrinterModelFacts *model = link::printerModelAt(m_context.host.PrinterModel());
    // Without a model there is no read offset, so nothing is sent and nothing is shown.
    if (!model)
        return;
    const std::uint8_t base = model->readOffset;
    if (*address >= 0x80) {
        // Refused before anything is sent, busy port or not.
        (void)m_context.eeprom.SendEepromReadGuarded(nullptr, *address, base);
        return;
    }
    QPointer<EepromMapPage> page(this);
    m_context.commands.run(this, [page, address = *address, base](CommandContext &run) {
        link::EepromProtocol eeprom(run.messages());
        // Short-circuits, so no reply is awaited when the guarded send fails.
        if (!eeprom.SendEepromReadGuarded(run.port(), address, base) || !eeprom.ReadEepromReply(run.port()))
            return;
        run.then([page, address, low = eeprom.ReplyLowText, high = eeprom.ReplyHighText] {
            if (page)
                page->showReadAddress(address, low, high);
        });
    });
}

// Stores the reply texts in the shared EEPROM state and shows them as received. The map label
// changes only when both texts parse as hexadecimal bytes.
void EepromMapPage::showReadAddress(int address, const std::string &low, const std::string &high)
{
    m_context.eeprom.ReplyLowText = low;
    m_context.eeprom.ReplyHighText = high;
    setControlText(id::MapLow, QString::fromStdString(low));
    setControlText(id::MapHigh, QString::fromStdString(high));
    const std::optional<std::uint8_t> lowByte = link::parseHexByte(low);
    const std::optional<std::uint8_t> highByte = link::parseHexByte(high);
    if (lowByte && highByte)
        showWord(address, *lowByte, *highByte);
}

} // namespace posmaint

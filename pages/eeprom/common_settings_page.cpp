/*
 * Reads and writes the common settings through the shared command runner. The read-mode and
 * write-mode radios decide which controls are live, and port events put every control back to its
 * starting state. A read builds its command byte from the chosen printer model, runs the exchange
 * as a command, and hands the reply texts back through a callback. A write is checked and, for a
 * high density, confirmed before its command is queued. Every callback holds the page through a
 * QPointer, so a page destroyed meanwhile is never touched.
 */
#include "pages/eeprom/common_settings_page.h"

#include "link/common_settings.h"
#include "link/printer_model.h"
#include "link/texts.h"
#include "res/layouts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>

namespace posmaint {

namespace id = res::id;
using link::commonSettings;
using link::kCommonSettingCount;
using link::kCutterRow;
using link::readCommandText;
using link::writeCommandText;

namespace {

// Uses the view's size rather than a terminating zero, since a string_view need not end in one.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

} // namespace

CommonSettingsPage::CommonSettingsPage(PageContext &context, QWidget *parent)
    : ui::DialogWindow(res::commonSettingsLayout(), parent),
      m_context(context),
      m_settingList(control<QComboBox>(id::SettingList))
{
    setCurrentRow(id::SettingList, 0);
    // Limits the read field to two characters.
    control<QLineEdit>(id::ReadValue)->setMaxLength(2);
    // Nothing can be read or written before a port is open and a mode chosen.
    for (int control : {id::SettingList, id::ReadButton, id::WriteValue, id::WriteButton})
        enableControl(control, false);
    setControlText(id::WriteValue, QString());
    setControlText(id::Hint, ui::uiText(texts::kSettingsHint));

    // Connects a button's clicked signal to a member function; the inner lambda drops the signal's
    // checked argument.
    auto onClick = [this](int controlId, void (CommonSettingsPage::*handler)()) {
        connect(control<QAbstractButton>(controlId), &QAbstractButton::clicked, this,
                [this, handler] { (this->*handler)(); });
    };
    onClick(id::ReadModeRadio, &CommonSettingsPage::OnReadModeRadio);
    onClick(id::WriteModeRadio, &CommonSettingsPage::OnWriteModeRadio);
    onClick(id::ReadButton, &CommonSettingsPage::OnReadSetting);
    onClick(id::WriteButton, &CommonSettingsPage::OnWriteSetting);
    // activated fires only when the user picks an entry, not when the row is set from code.
    connect(m_settingList, &QComboBox::activated, this, [this] { OnSettingSelChange(); });
}

// A new port kind clears every field and mode. On a serial port the write field stays off until
// write mode is chosen. On a parallel port the read controls are cleared and switched off, and
// write mode is the only choice.
void CommonSettingsPage::onPortKindChosen(port::PortKind kind)
{
    const bool serial = kind == port::PortKind::Serial;
    setControlText(id::CommandEcho, QString());
    setControlText(id::Help, QString());
    enableControl(id::SettingList, false);
    // A parallel port has no input: nothing can be read through it.
    enableControl(id::ReadModeRadio, serial);
    setChecked(id::ReadModeRadio, false);
    setChecked(id::WriteModeRadio, false);
    setControlText(id::WriteValue, QString());
    enableControl(id::WriteButton, false);
    if (serial) {
        enableControl(id::WriteValue, false);
    } else {
        setControlText(id::ReadValue, QString());
        enableControl(id::ReadButton, false);
    }
}

// Both radios are unchecked, so a mode has to be chosen again once a port is reopened.
void CommonSettingsPage::onPortClosed()
{
    setControlText(id::CommandEcho, QString());
    setControlText(id::Help, QString());
    enableControl(id::SettingList, false);
    setChecked(id::ReadModeRadio, false);
    setChecked(id::WriteModeRadio, false);
    enableControl(id::ReadButton, false);
    enableControl(id::WriteButton, false);
    setControlText(id::ReadValue, QString());
    setControlText(id::WriteValue, QString());
    enableControl(id::WriteValue, false);
}

// Clears the write side first, then refuses while no port is open, leaving neither mode checked.
void CommonSettingsPage::OnReadModeRadio()
{
    setControlText(id::CommandEcho, QString());
    setControlText(id::Help, QString());
    setControlText(id::WriteValue, QString());
    if (!m_context.host.IsPortOpen()) {
        m_context.dialogs.showMessage(this, texts::kOpenPortFirst);
        setChecked(id::ReadModeRadio, false);
        setChecked(id::WriteModeRadio, false);
        return;
    }
    enableControl(id::ReadButton, true);
    enableControl(id::SettingList, true);
    enableControl(id::WriteButton, false);
    enableControl(id::WriteValue, false);
}

// Unlike read mode, the port is checked before any field is cleared, so a refused write mode
// leaves the fields as they were.
void CommonSettingsPage::OnWriteModeRadio()
{
    if (!m_context.host.IsPortOpen()) {
        m_context.dialogs.showMessage(this, texts::kOpenPortFirst);
        setChecked(id::ReadModeRadio, false);
        setChecked(id::WriteModeRadio, false);
        return;
    }
    setControlText(id::ReadValue, QString());
    setControlText(id::CommandEcho, QString());
    enableControl(id::ReadButton, false);
    enableControl(id::WriteValue, true);
    enableControl(id::WriteButton, true);
    enableControl(id::SettingList, true);
    // The bounds check also covers -1, the index of a list with nothing selected.
    const int row = m_settingList->currentIndex();
    if (row >= 0 && row < kCommonSettingCount)
        setControlText(id::Help, qs(commonSettings()[std::size_t(row)].writeHelp));
}

// Another setting clears all four fields. Help shows at once only in write mode; in read mode it
// appears after a read.
void CommonSettingsPage::OnSettingSelChange()
{
    for (int field : {id::Help, id::CommandEcho, id::ReadValue, id::WriteValue})
        setControlText(field, QString());
    const int row = m_settingList->currentIndex();
    if (isChecked(id::WriteModeRadio) && row >= 0 && row < kCommonSettingCount)
        setControlText(id::Help, qs(commonSettings()[std::size_t(row)].writeHelp));
}

void CommonSettingsPage::OnReadSetting()
{
    const int row = m_settingList->currentIndex();
    const link::PrinterModelFacts *model = link::printerModelAt(m_context.host.PrinterModel());
    // A missing model or an invalid row clears the write field and sends nothing.
    if (!model || row < 0 || row >= kCommonSettingCount) {
        setControlText(id::WriteValue, QString());
        return;
    }
    // The cutter row is refused on a model without a cutter. Whether the write field is also
    // cleared depends on the model's own flag.
    if (row == kCutterRow && !model->hasCutter) {
        m_context.dialogs.showMessage(this, texts::kNoCutterSwitch);
        if (model->refusedCutterReadClearsWriteValue)
            setControlText(id::WriteValue, QString());
        return;
    }
    const std::uint8_t command = model->readCommandByte(commonSettings()[std::size_t(row)].address);
    // The page may be destroyed before the reply arrives; the callback checks the QPointer before
    // using it.
    QPointer<CommonSettingsPage> page(this);
    m_context.commands.run(this, [page, row, commandByte = command](CommandContext &run) {
        link::EepromProtocol eeprom(run.messages());
        // A send that failed gets no reply: the reply wait reports it.
        (void)eeprom.SendEepromRead(run.port(), commandByte);
        if (!eeprom.ReadEepromReply(run.port()))
            return;
        // The reply texts are copied into the callback, because the protocol object ends with the
        // command.
        run.then([page, row, commandByte, low = eeprom.ReplyLowText, high = eeprom.ReplyHighText] {
            if (page)
                page->showReadSetting(row, commandByte, low, high);
        });
    });
}

// Stores the reply texts in the shared EEPROM state, then shows the low text, the command echo and
// the read help, and empties the write field.
void CommonSettingsPage::showReadSetting(int row, std::uint8_t commandByte, const std::string &low,
                                         const std::string &high)
{
    m_context.eeprom.ReplyLowText = low;
    m_context.eeprom.ReplyHighText = high;
    setControlText(id::ReadValue, QString::fromStdString(low));
    setControlText(id::CommandEcho, QString::fromStdString(readCommandText(commandByte)));
    setControlText(id::Help, qs(commonSettings()[std::size_t(row)].readHelp));
    setControlText(id::WriteValue, QString());
}

std::optional<int> CommonSettingsPage::takeWriteValue()
{
    // A decimal integer, blanks around it allowed; full-width digits and
    // anything else are not numbers.
    const QString text = controlText(id::WriteValue).trimmed();
    // At most ten digits with an optional sign, so toLongLong cannot overflow. For example " 200 "
    // gives 200, "+5" gives 5, "256" and "-3" get the range message, and "1.5" gets the
    // not-an-integer message.
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]{1,10}$"));
    bool parsed = number.match(text).hasMatch();
    // toLongLong sets parsed again; it stays false when the pattern did not match.
    const long long value = parsed ? text.toLongLong(&parsed) : 0;
    if (!parsed) {
        m_context.dialogs.showMessage(this, texts::kNotAnInteger);
        return std::nullopt;
    }
    if (value < 0 || value > 255) {
        m_context.dialogs.showMessage(this, texts::kIntegerOutOfRange);
        return std::nullopt;
    }
    return int(value);
}

void CommonSettingsPage::OnWriteSetting()
{
    const std::optional<int> value = takeWriteValue();
    if (!value)
        return;
    // m_writeValue holds the value only while the write is being set up. Every exit below puts it
    // back to -1.
    m_writeValue = *value;
    const int row = m_settingList->currentIndex();
    if (row < 0 || row >= kCommonSettingCount) {
        m_writeValue = -1;
        return;
    }
    // A density the page itself warns may damage the print head is written
    // only when the technician confirms it.
    if (row == link::kDensityRow && m_writeValue >= link::kDensityLimit &&
        !m_context.dialogs.ask(this, ui::uiText(texts::kDensityQuestion).arg(m_writeValue))) {
        m_writeValue = -1;
        return;
    }
    QPointer<CommonSettingsPage> page(this);
    // The echo text is built here, before the command runs, and shown only after the send has
    // returned.
    const QString echo = QString::fromStdString(writeCommandText(row, m_writeValue));
    // Narrowing to uint8_t keeps the value, since takeWriteValue allows only 0 to 255.
    m_context.commands.run(this, [page, echo, value = std::uint8_t(m_writeValue),
                                  address = commonSettings()[std::size_t(row)].address](CommandContext &run) {
        link::EepromProtocol eeprom(run.messages());
        (void)eeprom.SendEepromWrite(run.port(), value, 0x00, address); // it says how the write went
        run.then([page, echo] {
            if (page)
                page->setControlText(id::CommandEcho, echo);
        });
    });
    // Reset once the command is queued, as on every other path.
    m_writeValue = -1;
}

} // namespace posmaint

#include "pages/eeprom/common_settings_page.h"

#include "pages/eeprom/common_settings_table.h"
#include "res/layouts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>

namespace posmaint {

namespace id = res::id;

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

const QString kHint = QStringLiteral("读出数据为十六进制数，写入数据请输入十进制数，并口只能写入数据。");

} // namespace

CommonSettingsPage::CommonSettingsPage(PageContext &context, QWidget *parent)
    : ui::DialogWindow(res::commonSettingsLayout(), parent),
      m_context(context),
      m_settingList(control<QComboBox>(id::SettingList))
{
    setCurrentRow(id::SettingList, 0);
    control<QLineEdit>(id::ReadValue)->setMaxLength(2);
    // Nothing can be read or written before a port is open and a mode chosen.
    for (int control : {id::SettingList, id::ReadButton, id::WriteValue, id::WriteButton})
        enableControl(control, false);
    setControlText(id::WriteValue, QString());
    setControlText(id::Hint, kHint);

    auto onClick = [this](int controlId, void (CommonSettingsPage::*handler)()) {
        connect(control<QAbstractButton>(controlId), &QAbstractButton::clicked, this,
                [this, handler] { (this->*handler)(); });
    };
    onClick(id::ReadModeRadio, &CommonSettingsPage::OnReadModeRadio);
    onClick(id::WriteModeRadio, &CommonSettingsPage::OnWriteModeRadio);
    onClick(id::ReadButton, &CommonSettingsPage::OnReadSetting);
    onClick(id::WriteButton, &CommonSettingsPage::OnWriteSetting);
    connect(m_settingList, &QComboBox::activated, this, [this] { OnSettingSelChange(); });
}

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

void CommonSettingsPage::OnReadModeRadio()
{
    setControlText(id::CommandEcho, QString());
    setControlText(id::Help, QString());
    setControlText(id::WriteValue, QString());
    if (!m_context.host.IsPortOpen()) {
        m_context.dialogs.showMessage(this, QStringLiteral("请打开端口!"));
        setChecked(id::ReadModeRadio, false);
        setChecked(id::WriteModeRadio, false);
        return;
    }
    enableControl(id::ReadButton, true);
    enableControl(id::SettingList, true);
    enableControl(id::WriteButton, false);
    enableControl(id::WriteValue, false);
}

void CommonSettingsPage::OnWriteModeRadio()
{
    if (!m_context.host.IsPortOpen()) {
        m_context.dialogs.showMessage(this, QStringLiteral("请打开端口!"));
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
    const int row = m_settingList->currentIndex();
    if (row >= 0 && row < kCommonSettingCount)
        setControlText(id::Help, qs(commonSettings()[std::size_t(row)].writeHelp));
}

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
    const int model = m_context.host.PrinterModel();
    const std::optional<std::uint8_t> command = readCommandByte(row, model);
    if (!command) {
        setControlText(id::WriteValue, QString());
        return;
    }
    if (cutterReadRefused(row, model)) {
        m_context.dialogs.showMessage(this, QStringLiteral("本机型无切刀功能!"));
        if (model == 0)
            setControlText(id::WriteValue, QString());
        return;
    }
    if (!m_context.portFree(this))
        return;
    const std::shared_ptr<port::Port> &port = m_context.session.handle();
    // A send that failed gets no reply: the reply wait reports it.
    m_context.eeprom.SendEepromRead(port, *command);
    if (!m_context.eeprom.ReadEepromReply(port))
        return;
    m_readLowText = QString::fromStdString(m_context.eeprom.ReplyLowText);
    setControlText(id::ReadValue, m_readLowText);
    setControlText(id::CommandEcho, QString::fromStdString(readCommandText(*command)));
    setControlText(id::Help, qs(commonSettings()[std::size_t(row)].readHelp));
    setControlText(id::WriteValue, QString());
}

std::optional<int> CommonSettingsPage::takeWriteValue()
{
    // A decimal integer, blanks around it allowed; full-width digits and
    // anything else are not numbers.
    const QString text = controlText(id::WriteValue).trimmed();
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]{1,10}$"));
    bool parsed = number.match(text).hasMatch();
    const long long value = parsed ? text.toLongLong(&parsed) : 0;
    if (!parsed) {
        m_context.dialogs.showMessage(this, QStringLiteral("请输入一个整数。"));
        return std::nullopt;
    }
    if (value < 0 || value > 255) {
        m_context.dialogs.showMessage(this, QStringLiteral("请输入一个介于 0 和 255 之间的整数。"));
        return std::nullopt;
    }
    return int(value);
}

void CommonSettingsPage::OnWriteSetting()
{
    const std::optional<int> value = takeWriteValue();
    if (!value)
        return;
    m_writeValue = *value;
    const int row = m_settingList->currentIndex();
    if (row < 0 || row >= kCommonSettingCount) {
        m_writeValue = -1;
        return;
    }
    if (!m_context.portFree(this))
        return;
    m_context.eeprom.SendEepromWrite(m_context.session.handle(), std::uint8_t(m_writeValue), 0x00,
                                     commonSettings()[std::size_t(row)].address);
    setControlText(id::CommandEcho, QString::fromStdString(writeCommandText(row, m_writeValue)));
    m_writeValue = -1;
}

} // namespace posmaint

#include "pages/eeprom/common_settings_page.h"

#include "res/layouts.h"

#include <QLineEdit>

namespace posmaint {

CommonSettingsPage::CommonSettingsPage(ui::DialogService &dialogs, QWidget *parent)
    : ui::DialogWindow(res::commonSettingsLayout(), parent), m_dialogs(dialogs)
{
    setCurrentRow(res::id::SettingList, 0);
    control<QLineEdit>(res::id::ReadValue)->setMaxLength(2);
    // The write value starts as "no value"; the main window empties the field.
    setControlText(res::id::WriteValue, QStringLiteral("-1"));
}

} // namespace posmaint

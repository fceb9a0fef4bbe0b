#include "pages/eeprom/eeprom_map_page.h"

#include "res/layouts.h"

#include <QLineEdit>

namespace posmaint {

EepromMapPage::EepromMapPage(ui::DialogService &dialogs, QWidget *parent)
    : ui::DialogWindow(res::eepromMapLayout(), parent), m_dialogs(dialogs)
{
    for (int id : {res::id::MapLow, res::id::MapAddress, res::id::MapHigh})
        control<QLineEdit>(id)->setMaxLength(2);
}

} // namespace posmaint

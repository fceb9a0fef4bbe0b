#include "pages/data/data_page.h"

#include "res/layouts.h"

namespace posmaint {

DataPage::DataPage(ui::DialogService &dialogs, QWidget *parent)
    : ui::DialogWindow(res::dataLayout(), parent), m_dialogs(dialogs)
{
    setChecked(res::id::HexMode, true);
    setControlText(res::id::PageLabel, QStringLiteral("1 / 1"));
}

} // namespace posmaint

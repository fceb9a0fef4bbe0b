#include "pages/data/data_page.h"

#include "res/layouts.h"

namespace posmaint {

DataPage::DataPage(PageContext &context, QWidget *parent)
    : ui::DialogWindow(res::dataLayout(), parent), m_context(context)
{
    setChecked(res::id::HexMode, true);
    setControlText(res::id::PageLabel, QStringLiteral("1 / 1"));
}

} // namespace posmaint

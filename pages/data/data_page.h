#pragma once

#include "pages/page_context.h"
#include "platform/ui/dialog_window.h"


namespace posmaint {

// Tab 2: free data editor and sender, file download.
class DataPage : public ui::DialogWindow {
    Q_OBJECT
public:
    DataPage(PageContext &context, QWidget *parent);

private:
    PageContext &m_context;
};

} // namespace posmaint

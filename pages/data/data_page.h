#pragma once

#include "platform/ui/dialog_window.h"

namespace posmaint::ui {
class DialogService;
}

namespace posmaint {

// Tab 2: free data editor and sender, file download.
class DataPage : public ui::DialogWindow {
    Q_OBJECT
public:
    DataPage(ui::DialogService &dialogs, QWidget *parent);

private:
    ui::DialogService &m_dialogs;
};

} // namespace posmaint

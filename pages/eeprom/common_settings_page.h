#pragma once

#include "platform/ui/dialog_window.h"

namespace posmaint::ui {
class DialogService;
}

namespace posmaint {

// Tab 0: the six common settings of the configuration EEPROM.
class CommonSettingsPage : public ui::DialogWindow {
    Q_OBJECT
public:
    CommonSettingsPage(ui::DialogService &dialogs, QWidget *parent);

private:
    ui::DialogService &m_dialogs;
};

} // namespace posmaint

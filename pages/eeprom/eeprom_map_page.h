#pragma once

#include "platform/ui/dialog_window.h"

namespace posmaint::ui {
class DialogService;
}

namespace posmaint {

// Tab 1: all 128 words of the configuration EEPROM.
class EepromMapPage : public ui::DialogWindow {
    Q_OBJECT
public:
    EepromMapPage(ui::DialogService &dialogs, QWidget *parent);

private:
    ui::DialogService &m_dialogs;
};

} // namespace posmaint

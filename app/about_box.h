#pragma once

#include "platform/ui/dialog_window.h"

namespace posmaint {

// The About box: icon, version text and 确定. 确定, Enter, Escape or the
// close box end it.
class AboutBox : public ui::DialogWindow {
    Q_OBJECT
public:
    explicit AboutBox(QWidget *parent);
};

} // namespace posmaint

#pragma once

class QApplication;

namespace posmaint {

// What the application sets up before its window: its name, and Qt's own
// Simplified Chinese texts for the standard dialogs (确定, 取消, the file
// dialogs), whatever the machine's locale.
void setUpApplication(QApplication &app);

} // namespace posmaint

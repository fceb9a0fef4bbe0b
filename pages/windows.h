#pragma once

// The window and its four pages, reachable from each other by control id.
// Set while the main window initialises; cleared when it is destroyed.

namespace posmaint::ui {
class DialogWindow;
}

namespace posmaint {

extern ui::DialogWindow *theMainWindow;
extern ui::DialogWindow *theCommonSettingsPage;
extern ui::DialogWindow *theEepromMapPage;
extern ui::DialogWindow *theDataPage;
extern ui::DialogWindow *theStatusLogPage;

} // namespace posmaint

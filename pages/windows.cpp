#include "pages/windows.h"

namespace posmaint {

ui::DialogWindow *theMainWindow = nullptr;
ui::DialogWindow *theCommonSettingsPage = nullptr;
ui::DialogWindow *theEepromMapPage = nullptr;
ui::DialogWindow *theDataPage = nullptr;
ui::DialogWindow *theStatusLogPage = nullptr;

} // namespace posmaint

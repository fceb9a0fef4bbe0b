#include "pages/windows.h"

namespace posmaint {

ui::DialogWindow *theMainWindow = nullptr;
ui::DialogWindow *theCommonSettingsPage = nullptr;
ui::DialogWindow *theEepromMapPage = nullptr;
ui::DialogWindow *theDataPage = nullptr;

} // namespace posmaint

#include "pages/page_context.h"
#include "platform/ui/dialog_window.h"
#include "res/layouts.h"

namespace posmaint {

int currentPrinterModel()
{
    return theMainWindow ? theMainWindow->currentRow(res::id::ModelList) : -1;
}

bool IsPortOpen()
{
    // The close-port button's enabled state is the port-open indication.
    return theMainWindow && theMainWindow->isControlEnabled(res::id::ClosePort);
}

} // namespace posmaint

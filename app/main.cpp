// posmaint: maintenance tool for POS receipt printers.

#include "app/application.h"
#include "app/main_window.h"
#include "platform/port/device_list.h"
#include "platform/port/port.h"
#include "platform/ui/dialogs.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // A printer or pipe that went away fails the write; it must not end the tool.
    posmaint::port::ignoreBrokenPipe();
    QApplication app(argc, argv);
    posmaint::setUpApplication(app);
    posmaint::ui::QtDialogService dialogs;
    {
        posmaint::MainWindow window(dialogs, posmaint::link::systemPortOpener(),
                                    posmaint::RememberedChoices::defaultPath());
        window.watchDevices(posmaint::port::openSystemDeviceMonitor());
        window.exec();
    }
    return 0;
}

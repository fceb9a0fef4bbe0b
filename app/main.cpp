// posmaint: maintenance tool for POS receipt printers.

#include "app/application.h"
#include "app/main_window.h"
#include "platform/ui/dialogs.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    posmaint::setUpApplication(app);
    posmaint::ui::QtDialogService dialogs;
    {
        posmaint::MainWindow window(dialogs, posmaint::link::systemPortOpener());
        window.exec();
    }
    return 0;
}

// posmaint: maintenance tool for POS receipt printers.

#include "app/main_window.h"
#include "platform/ui/dialogs.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("posmaint"));
    posmaint::ui::QtDialogService dialogs;
    {
        posmaint::MainWindow window(dialogs, posmaint::link::systemPortOpener());
        window.exec();
    }
    return 0;
}

#include "app/application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace posmaint {

void setUpApplication(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("posmaint"));
    QApplication::setDesktopFileName(QStringLiteral("org.posmaint.posmaint"));
    // The translator lives as long as the application.
    auto *standardTexts = new QTranslator(&app);
    if (standardTexts->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(standardTexts);
}

} // namespace posmaint

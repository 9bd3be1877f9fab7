/*
 * Loads two Qt catalogs for Korean and installs each on its own, so true means that at least one
 * is in place, not both.
 */
#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tarnwick {

bool InstallQtTranslations(QCoreApplication& app) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool any = false;
    for (const char* catalog : {"qtbase", "qtwebengine"}) {
        // installTranslator() takes no ownership; the application as parent keeps an installed
        // translator alive.
        auto* translator = new QTranslator(&app);
        if (translator->load(QLocale(QLocale::Korean, QLocale::SouthKorea), QString::fromLatin1(catalog),
                             QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator)) {
            any = true;
        } else {
            qWarning("Qt's Korean texts (%s) are not installed in %s", catalog, qPrintable(folder));
            delete translator;
        }
    }
    return any;
}

} // namespace tarnwick

#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace vantrel::app {

QTranslator* installQtTranslations(const QStringList& folders)
{
    QStringList where = folders;
    if (where.isEmpty()) {
        where << QCoreApplication::applicationDirPath() + QStringLiteral("/translations")
              << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    }
    for (const QString& folder : where) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QStringLiteral("qtbase_ru"), folder)) {
            QCoreApplication::installTranslator(translator);
            return translator;
        }
        delete translator;
    }
    return nullptr;
}

} // namespace vantrel::app

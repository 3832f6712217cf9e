#pragma once

#include <QStringList>

class QTranslator;

namespace vantrel::app {

// Qt's own texts (file dialogs, standard buttons, the line edit's menu) in Russian, like the rest
// of the program. Looks beside the program first (a deployed build carries its own catalogue),
// then in Qt's installed translations. Returns the installed translator (owned by the
// application), or null when no catalogue was found: Qt then stays English.
QTranslator* installQtTranslations(const QStringList& folders = {});

} // namespace vantrel::app

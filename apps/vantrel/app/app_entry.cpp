// The C entry point of the application library.
#include "app_start.h"
#include "qt_translations.h"
#include "vantrel_host.h"

#include <QCoreApplication>
#include <QMainWindow>

#include <cstdio>

namespace {

void handleEscaped(void*, const char* what)
{
    vantrel::app::onEscapedException(what);
}

} // namespace

extern "C" VANTREL_APP_EXPORT int vantrel_app_main(const VantrelHost* host, int argc,
    const char* const* argv_utf8)
{
    if (!host || host->version != VANTREL_HOST_VERSION || host->size < sizeof(VantrelHost)
        || !host->main_window) {
        std::fprintf(stderr, "app: the runner does not match this library (host version %u)\n",
            host ? host->version : 0u);
        return 1;
    }
    host->set_exception_handler(host->runner, &handleEscaped, nullptr);
    // The per-user support folder is named after these; set before the root is settled.
    QCoreApplication::setOrganizationName(QStringLiteral("VESK"));
    QCoreApplication::setApplicationName(QStringLiteral("VESK.Vantrel"));
    vantrel::app::installQtTranslations();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromUtf8(argv_utf8[i]);
    vantrel::app::startApp(static_cast<QMainWindow*>(host->main_window), args);
    return 0;
}

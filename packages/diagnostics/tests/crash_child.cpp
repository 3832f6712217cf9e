// A program that starts the diagnostics and then dies the way its argument says.
#include "diagnostics/error_hooks.h"
#include "diagnostics/session.h"

#include <QCoreApplication>

#include <cstring>
#include <exception>
#include <stdexcept>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    using namespace vantrel::diagnostics;
    installErrorHooks();
    bootDiagnostics(DiagFolders::under(QString::fromLocal8Bit(argv[1])));
    logInfo("app.child", "перед падением");
    if (std::strcmp(argv[2], "throw") == 0)
        throw std::runtime_error("boom in child");
    if (std::strcmp(argv[2], "terminate") == 0)
        std::terminate();
    if (std::strcmp(argv[2], "qfatal") == 0)
        qFatal("fatal from child");
    return 0;
}

// A program that starts the diagnostics and then dies the way its argument says.
#include "diagnostics/error_hooks.h"
#include "diagnostics/session.h"

#include <QCoreApplication>

#include <atomic>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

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
    if (std::strcmp(argv[2], "workers") == 0) {
        // Several workers fail at once; the first terminate must still get its record written.
        std::atomic<int> ready{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i)
            workers.emplace_back([&ready] {
                ++ready;
                while (ready < 4) {
                }
                throw std::runtime_error("boom in worker");
            });
        for (auto& w : workers)
            w.join();
    }
    if (std::strcmp(argv[2], "qfatal") == 0)
        qFatal("fatal from child");
    return 0;
}

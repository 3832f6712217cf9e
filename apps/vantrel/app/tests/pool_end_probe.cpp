// A program that ends while a job of Qt's global pool blocks on a named pipe nobody writes to:
// argv[1] is the pipe. It prints "ready" once the job is blocked, then leaves main with 0 after
// asking the exit for code 7.
#include "app/app_shutdown.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    vantrel::app::boundPoolWaitAtEnd(std::chrono::milliseconds(500));
    vantrel::app::rememberExitCode(7);
    std::atomic<bool> started = false;
    const QString pipe = QString::fromLocal8Bit(argv[1]);
    QThreadPool::globalInstance()->start([pipe, &started] {
        started = true;
        QFile file(pipe);
        if (file.open(QIODevice::ReadOnly)) // blocks until a writer comes, which none does
            file.readAll();
    });
    while (!started)
        std::this_thread::yield();
    std::printf("ready\n");
    std::fflush(stdout);
    return 0;
}

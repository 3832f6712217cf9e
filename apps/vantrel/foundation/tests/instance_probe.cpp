// A stand-in for the program in single-instance tests:
//   instance_probe <lock folder> <instance key> <executable name or -> [arguments...]
// Prints "owner <port>", then "front", "args <json>" and "record <W|I> <message>" lines
// as they happen; a launch that hands over prints the duplicate message and exits 0.
// An owner closes as the program does when a file "<lock folder>/<its pid>.stop" appears (it
// stops listening, prints "stopped"), "<pid>.ask" (its window is back for a question: it listens
// again, "asking"), "<pid>.gone" (its window will not come back, "gone") and then "<pid>.release"
// (it lets go of the lock, "released"). A file "<lock folder>/clock" holds milliseconds by which
// every probe's clock of the waits runs ahead.
#include "foundation/launch_args.h"
#include "foundation/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>

using namespace vantrel::foundation;

namespace {

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

class PrintingWindow : public InstanceWindow
{
public:
    bool isMinimized() override { return false; }
    void restore() override {}
    bool isVisible() override { return true; }
    void show() override {}
    void focus() override { say(QStringLiteral("front")); }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList all = app.arguments();
    if (all.size() < 4)
        return 2;
    Internal::InstanceEnvironment env;
    env.lockDir = all[1];
    env.instanceKey = all[2];
    env.exeName = all[3] == QLatin1String("-") ? QString::fromStdString(currentExecutableName()) : all[3];
    const QString clock = QDir(env.lockDir).filePath(QStringLiteral("clock"));
    QElapsedTimer elapsed;
    elapsed.start();
    env.steadyMillis = [clock, elapsed] {
        QFile ahead(clock);
        const qint64 offset = ahead.open(QIODevice::ReadOnly) ? ahead.readAll().trimmed().toLongLong() : 0;
        return elapsed.elapsed() + offset;
    };
    Internal::setInstanceEnvironment(env);
    setInstanceWindow(std::make_shared<PrintingWindow>());

    QObject::connect(&LaunchArgsChannel::instance(), &LaunchArgsChannel::batch, [](const QStringList& args) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const QString& a : args)
            list.push_back(a.toStdString());
        say(QStringLiteral("args ") + QString::fromStdString(list.dump()));
    });

    size_t printed = 0;
    QTimer records;
    QObject::connect(&records, &QTimer::timeout, [&printed] {
        const auto& list = instanceRecords();
        for (; printed < list.size(); ++printed)
            say(QStringLiteral("record ") + (list[printed].warning ? QStringLiteral("W ") : QStringLiteral("I ")) +
                list[printed].message);
    });

    records.start(50);

    // The shutdown's steps, asked for by files (stdin cannot be watched on every system).
    QTimer commands;
    QObject::connect(&commands, &QTimer::timeout, [&env] {
        const QString own = QDir(env.lockDir).filePath(QString::number(QCoreApplication::applicationPid()));
        if (QFile::remove(own + QStringLiteral(".stop"))) {
            stopInstanceListener();
            say(QStringLiteral("stopped"));
        }
        if (QFile::remove(own + QStringLiteral(".ask"))) {
            resumeInstanceListener();
            say(QStringLiteral("asking"));
        }
        if (QFile::remove(own + QStringLiteral(".gone"))) {
            instanceWindowGone();
            say(QStringLiteral("gone"));
        }
        if (QFile::remove(own + QStringLiteral(".release"))) {
            releaseInstanceLock();
            say(QStringLiteral("released"));
        }
    });

    // The continuation may run at once, before the event loop has started.
    acquireSingleInstance(all.mid(4)).then(&app, [&](bool owner) {
        if (!owner) {
            say(QStringLiteral("ВЕСК.Вантрел: дубликат процесса, завершаем работу."));
            QTimer::singleShot(0, &app, [&app] { app.exit(0); });
            return;
        }
        say(QStringLiteral("owner ") + QString::number(Internal::instancePort()));
        LaunchArgsChannel::instance().listen();
        commands.start(50);
    });
    QTimer::singleShot(120000, &app, [&app] { app.exit(3); });
    return app.exec();
}

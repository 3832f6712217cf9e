/*
 * Passes a package to the host program, or to the system's opener when the host is not found or
 * does not start. The reason for a failed host start travels along, so a later failure reports
 * both. Each final result goes through the log before it reaches the caller's future. When the
 * opener's exit code is checked, the future completes from QProcess signals and so needs a running
 * event loop.
 */
#include "output/hand_over.h"

#include "foundation/messages.h"

#include "diagnostics/log.h"
#include "foundation/child_processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QProcess>

#include <memory>

namespace vantrel::output {

using diagnostics::LogData;

namespace {

QString g_programFolder;

HandOver logged(HandOver result)
{
    if (result.ok())
        diagnostics::logInfo(QStringLiteral("output.handoff"), QStringLiteral("Пакет передан в ВЕСК"),
                             LogData {{"via", result.via}});
    else
        diagnostics::logWarn(QStringLiteral("output.handoff"), QStringLiteral("Пакет не передан"),
                             LogData {{"via", result.via}, {"error", result.error}});
    return result;
}

// A failure after an earlier one joins the two reasons, "A" and "B" becoming "A; B"; a success
// drops the earlier reason.
QFuture<HandOver> openWithSystem(const QString& path, const QString& earlierError)
{
    const Internal::SystemOpen open = Internal::systemOpenOf(path);
    const QString name = QFileInfo(open.program).fileName();
    auto failed = [earlierError](const QString& why) {
        return HandOver {QStringLiteral("system"), earlierError.isEmpty() ? why : earlierError + QStringLiteral("; ") + why};
    };
    // Here success means only that the opener started; what it does afterwards is not known.
    if (!open.checkExitCode) {
        if (foundation::startDetached(open.program, open.arguments))
            return QtFuture::makeReadyFuture(logged({QStringLiteral("system"), {}}));
        return QtFuture::makeReadyFuture(logged(failed(name + QStringLiteral(" не запускается"))));
    }
    // Shared because QPromise can only be moved, while the signal handlers below each keep a copy
    // of the lambda holding it.
    auto promise = std::make_shared<QPromise<HandOver>>();
    promise->start();
    auto* process = new QProcess;
    process->setProgram(open.program);
    process->setArguments(open.arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Runs inside a signal of the process, hence deleteLater instead of delete; the process has no
    // parent that would free it.
    auto finish = [promise, process](HandOver result) {
        process->deleteLater();
        promise->addResult(logged(result));
        promise->finish();
    };
    // Only a failed start ends here, because finished never follows it. A crash also emits
    // finished, and handling it in both places would complete the promise twice.
    QObject::connect(process, &QProcess::errorOccurred, process, [=](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(failed(name + QStringLiteral(" не запускается")));
    });
    QObject::connect(process, &QProcess::finished, process, [=](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code == 0)
            finish({QStringLiteral("system"), {}});
        else
            finish(failed(name + QStringLiteral(" завершился с кодом %1").arg(code)));
    });
    process->start();
    return promise->future();
}

} // namespace

void Internal::setProgramFolder(const QString& folder)
{
    g_programFolder = folder;
}

// An empty override means the folder of the running executable.
QString Internal::programFolder()
{
    return g_programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : g_programFolder;
}

std::optional<QString> findHostExecutable(const QString& programFolder)
{
    // Cleaned first so that cdUp leaves the real last folder: "/opt/x/bin/" leads to "/opt/x", and
    // the host is looked for in "/opt/x/app". A root folder has no parent and gives none.
    QDir parent(QDir::cleanPath(QDir(programFolder).absolutePath()));
    if (!parent.cdUp())
        return std::nullopt;
    const QString host = parent.filePath(QStringLiteral("app/") + Internal::hostProgramFileName());
    if (QFileInfo(host).isFile())
        return QDir::toNativeSeparators(host);
    return std::nullopt;
}

std::optional<QString> findHostExecutable()
{
    return findHostExecutable(Internal::programFolder());
}

QFuture<HandOver> handOverPackage(const QString& packagePath)
{
    const QString path = QDir::toNativeSeparators(packagePath);
    // Stays empty when no host is found, so the opener's failure is then reported alone.
    QString earlier;
    if (const auto host = findHostExecutable()) {
        if (foundation::startDetached(*host, {path}))
            return QtFuture::makeReadyFuture(logged({QStringLiteral("family"), {}}));
        earlier = QFileInfo(*host).fileName() + QStringLiteral(" не запускается");
        diagnostics::logWarn(QStringLiteral("output.handoff"), QStringLiteral("Программа ВЕСК не запустилась"),
                             LogData {{"via", "family"}, {"error", earlier}});
    }
    return openWithSystem(path, earlier);
}

QFuture<void> showInExplorer(const QString& path)
{
    return foundation::selectInFileManager(path);
}

} // namespace vantrel::output

#include "output/hand_over.h"

#include <QPromise>
#include <QProcess>

namespace vantrel::output::Internal {

QString hostProgramFileName()
{
    return QStringLiteral("vesk.exe");
}

SystemOpen systemOpenOf(const QString& path)
{
    return {QStringLiteral("explorer.exe"), {path}, false};
}

QFuture<void> selectInFileManager(const QString& path)
{
    QProcess::startDetached(QStringLiteral("explorer.exe"), {QStringLiteral("/select,"), path});
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

} // namespace vantrel::output::Internal

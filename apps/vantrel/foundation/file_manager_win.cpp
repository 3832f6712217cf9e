#include "foundation/messages.h"

#include <QPromise>
#include <QProcess>

namespace vantrel::foundation {

namespace Internal {

QString fileManagerProgram()
{
    return QStringLiteral("explorer");
}

} // namespace Internal

QFuture<void> selectInFileManager(const QString& path)
{
    QProcess::startDetached(QStringLiteral("explorer.exe"), {QStringLiteral("/select,"), path});
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

} // namespace vantrel::foundation

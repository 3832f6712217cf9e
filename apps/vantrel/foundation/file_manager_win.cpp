#include "foundation/messages.h"

#include <QFuture>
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
    return QtFuture::makeReadyFuture();
}

} // namespace vantrel::foundation

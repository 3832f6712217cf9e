#include "foundation/messages.h"

#include <QDir>
#include <QFuture>

namespace vantrel::foundation {

namespace Internal {

QString fileManagerProgram()
{
    return QStringLiteral("explorer");
}

// explorer exits 1 also after showing the folder.
bool fileManagerTellsFailureByExitCode()
{
    return false;
}

} // namespace Internal

QFuture<void> selectInFileManager(const QString& path, QWidget* screen)
{
    // explorer reads every "/segment" of a path as a switch of its own.
    Internal::startFileManager(QStringLiteral("explorer.exe"), {QStringLiteral("/select,"), QDir::toNativeSeparators(path)},
                               screen);
    return QtFuture::makeReadyFuture();
}

} // namespace vantrel::foundation

#include "foundation/messages.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace vantrel::foundation {

namespace Internal {

QString fileManagerProgram()
{
    return QStringLiteral("xdg-open");
}

// xdg-open exits 3 where no file manager is set up, 2 for a path that is not there.
bool fileManagerTellsFailureByExitCode()
{
    return true;
}

} // namespace Internal

// The freedesktop file-manager call selects the item; without a file manager on the bus the
// folder that holds it is opened instead.
QFuture<void> selectInFileManager(const QString& path, QWidget* screen)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QString folder = QFileInfo(path).absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderInExplorer(folder, screen);
        promise->finish();
        return promise->future();
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList {QUrl::fromLocalFile(path).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [promise, folder, screen = QPointer<QWidget>(screen)](QDBusPendingCallWatcher* w) {
        if (w->isError())
            openFolderInExplorer(folder, screen);
        w->deleteLater();
        promise->finish();
    });
    return promise->future();
}

} // namespace vantrel::foundation

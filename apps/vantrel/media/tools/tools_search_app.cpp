// The search as the application runs it: its root, its preferences and its environment.
#include "media/tools/tools_search.h"

#include "foundation/app_root.h"
#include "foundation/choose_work_root.h"
#include "foundation/device_prefs.h"
#include "foundation/preferences.h"
#include "media/tools/tools_notifier.h"

#include <QDir>

namespace vantrel::media {

QString toolsDir()
{
    // Built on AppRoot's user folder and returned with the platform's own separators, so
    // ownToolDirs() below searches the same folder that is shown to a user.
    return QDir::toNativeSeparators(QDir(foundation::AppRoot::userDir()).filePath(QStringLiteral("tools")));
}

QStringList ownToolDirs() { return ownToolDirs(toolsDir()); }

ToolsSearchEnv appToolsSearchEnv()
{
    ToolsSearchEnv env;
    // The preference store answers at once; its value is wrapped in a ready future to fit the
    // signature that ToolsSearchEnv expects.
    env.readToolsFolder = [] {
        return QtFuture::makeReadyFuture(
            foundation::Preferences::instance().getString(QString::fromLatin1(foundation::kFfmpegDirKey)));
    };
    env.storeToolsFolder = [](const QString& folder) {
        return QtFuture::makeReadyFuture(
            foundation::Preferences::instance().setString(QString::fromLatin1(foundation::kFfmpegDirKey), folder));
    };
    // A lambda names the overload without arguments; the bare name of an overloaded function would
    // not convert to std::function. pathValue and runLimit keep their defaults, so the PATH
    // variable and kToolRunLimit apply.
    env.ownFolders = [] { return ownToolDirs(); };
    env.wingetFolders = [] { return wingetToolDirs(); };
    env.notifier = &toolsNotifier();
    return env;
}

QFuture<ToolsLookup> findMediaTools() { return findMediaTools(appToolsSearchEnv()); }

QFuture<ToolsLookup> useToolsFolder(const QString& folder) { return useToolsFolder(folder, appToolsSearchEnv()); }

QFuture<std::optional<QString>> chooseToolsFolder(QWidget* screen)
{
    // The picker captures its own copy of dialogs, because it may still be needed after this
    // function has returned its future.
    auto dialogs = foundation::widgetWorkRootDialogs();
    return chooseToolsFolder(screen, appToolsSearchEnv(),
                             [dialogs](QWidget* parent, const QString& title, auto done) {
                                 dialogs->pickFolder(parent, title, std::move(done));
                             });
}

} // namespace vantrel::media

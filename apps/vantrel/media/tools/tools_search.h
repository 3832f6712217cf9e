#pragma once

#include "media/tools/media_tools.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class QWidget;

// Everything here runs on the UI thread, and the futures finish there.
namespace vantrel::media {

class ToolsNotifier;

// The longest a version or encoder run of ffmpeg may take before it is killed.
inline constexpr std::chrono::milliseconds kToolRunLimit{15000};
// The most its version and encoder answers may say: some kilobytes for the real one, and a
// program that writes without end is no ffmpeg.
inline constexpr qint64 kVersionAnswerLimit = 64 * 1024;
inline constexpr qint64 kEncodersAnswerLimit = qint64{1} << 20;

// Folders from a PATH value (the PATH variable when none): split at the system's list separator,
// trimmed, empty and relative pieces dropped, double quotes removed, order kept.
QStringList pathDirs(const std::optional<QString>& pathValue = std::nullopt);

// Subfolders of toolsDir whose names begin with "ffmpeg", full paths in descending character order.
QStringList ownToolDirs(const QString& toolsDir);
// The same for <root>/user/tools of the application root.
QStringList ownToolDirs();

// Where a winget installation of ffmpeg may lie, under the given LOCALAPPDATA and ProgramFiles
// folders (an empty text: not set).
QStringList wingetToolDirs(const QString& localAppData, const QString& programFiles);
// The same for the environment's LOCALAPPDATA and ProgramFiles.
QStringList wingetToolDirs();

// <root>/user/tools of the application root.
QString toolsDir();

// Visits the folders in order (settings folder, PATH folders, extra, winget) and ends at the first
// that decides: a working ffmpeg with its ffprobe, or a failure that stops the search.
QFuture<ToolsLookup> probeToolDirs(const std::optional<QString>& settingsFolder,
                                   const std::optional<QString>& pathValue,
                                   const QStringList& extraFolders = {}, const QStringList& wingetFolders = {},
                                   std::chrono::milliseconds runLimit = kToolRunLimit);

// Everything the full search takes from outside, so that tests can hand in their own.
struct ToolsSearchEnv {
    // The stored vantrel.ffmpeg_dir (none when absent) and how to store a new one.
    std::function<QFuture<std::optional<QString>>()> readToolsFolder;
    std::function<QFuture<bool>(const QString&)> storeToolsFolder;
    std::function<QStringList()> ownFolders;    // own tools folders
    std::function<QStringList()> wingetFolders; // winget folders
    std::optional<QString> pathValue;           // none: the PATH variable
    ToolsNotifier* notifier = nullptr;          // required
    std::chrono::milliseconds runLimit = kToolRunLimit;
};

// The application's own wiring: preference store, application root, environment, toolsNotifier().
ToolsSearchEnv appToolsSearchEnv();

// The full search; stores the result in the notifier (unless a later search already stored one)
// and writes the "tools.find" record.
QFuture<ToolsLookup> findMediaTools(const ToolsSearchEnv& env);
QFuture<ToolsLookup> findMediaTools();

// Tries one folder named by the user; on success stores it as vantrel.ffmpeg_dir and in the notifier.
QFuture<ToolsLookup> useToolsFolder(const QString& folder, const ToolsSearchEnv& env);
QFuture<ToolsLookup> useToolsFolder(const QString& folder);

// Shows a folder choice dialog with the title over the screen; done gets none when cancelled.
using FolderPicker = std::function<void(QWidget* screen, const QString& title,
                                        std::function<void(std::optional<QString>)> done)>;

// Lets the user pick the folder and tries it: the failure message when it does not qualify,
// none when it does or when the user cancelled.
QFuture<std::optional<QString>> chooseToolsFolder(QWidget* screen, const ToolsSearchEnv& env, FolderPicker pick);
QFuture<std::optional<QString>> chooseToolsFolder(QWidget* screen = nullptr);

} // namespace vantrel::media

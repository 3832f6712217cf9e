#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vantrel::foundation {

// The program's preference keys; there are no others.
inline constexpr char kWorkRootKey[] = "vantrel.work_root";
inline constexpr char kRecentProjectsKey[] = "vantrel.recent_projects";
inline constexpr char kSplitRatioKey[] = "vantrel.split_ratio";
inline constexpr char kFfmpegDirKey[] = "vantrel.ffmpeg_dir";
inline constexpr char kSpeechModelDirKey[] = "vantrel.speech_model_dir";

inline constexpr double kDefaultSplitRatio = 0.68;
inline constexpr int kMaxRecentProjects = 10;

// The work folder; none when unset or empty.
std::optional<QString> readWorkRoot();
// Stores the folder when it can be written to; otherwise returns the message for the user.
std::optional<QString> saveWorkRoot(const QString& path);
// Creates the folder when needed and writes and deletes ".write-test" in it.
bool probeFolderWritable(const QString& folder);

// The stored recent projects whose file exists now, newest first; the stored list is left as it is.
QStringList readRecentProjects();
// Moves the path to the front, without duplicates, keeping at most ten.
void addRecentProject(const QString& path);

// The stored share of the project screen's left pane; none when absent (use kDefaultSplitRatio).
std::optional<double> readSplitRatio();
bool saveSplitRatio(double ratio);

} // namespace vantrel::foundation

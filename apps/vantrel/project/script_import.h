#pragma once

#include "project/open_project.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace vantrel::project {

// The fact title and clip description prefix of a script project ("" when not given as texts).
struct ScriptListing {
    QString title {};
    QString prefix {};

    friend bool operator==(const ScriptListing&, const ScriptListing&) = default;
};

// Asks for a script's marks file, finds its video, opens or creates the video's project and puts
// the script's phrases and clips in it (after asking when it has phrases already). The files of
// the script project are only read. Like the operations of open_project.h, it ends with none
// once the screen is gone.
QFuture<std::optional<OpenedProject>> importScriptProject(QWidget* screen, const OpenEnv& env = {});

// <marks folder>/<name>, then <parent of the marks folder>/<name>.
QStringList scriptVideoCandidates(const QString& marksFile, const QString& videoName);

// A video name as a relative path that stays inside the folder it is looked for in, with "/"
// between its parts ("film.mp4", "sub/film.mp4"; a backslash separates too, "." parts are dropped).
// None for a name that could lead elsewhere: a ".." part, a root, a server, a drive, an empty part.
std::optional<QString> relativeNameInside(const QString& name);

// Marks files and clips.json above this are refused unread: a real one is a small fraction of it.
inline constexpr qint64 kScriptFileLimit = qint64(16) << 20;

namespace Internal {
struct ScriptListingRead {
    std::optional<ScriptListing> listing;
    QString failure; // the message for the user when clips.json is there but does not read
};
// <folder>/clips.json as the import reads it on its worker: none when absent or its top level is
// no object (other scripts keep other things there); a file that is there but does not read, or
// is not JSON, gives the message.
ScriptListingRead readScriptListing(const QString& folder);
} // namespace Internal

// <marks folder>/<stem>.words.json: the marks file's name without ".clips.md", or else without
// its last extension.
QString wordsPathForScript(const QString& marksFile);

// Reads the bytes of a words file as the text sources read theirs; throws an exception whose text
// is the Russian reason when they are no words file. The format belongs to the text sources,
// above this folder, so the application hands their reader in at start; until then the import
// copies the script's words unread. Called on the import's worker.
using ScriptWordsCheck = std::function<void(const QByteArray&)>;
void setScriptWordsCheck(ScriptWordsCheck check);

} // namespace vantrel::project

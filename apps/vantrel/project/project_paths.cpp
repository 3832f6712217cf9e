#include "project/project_paths.h"
#include "project/words_location.h"

#include <QDir>
#include <QFileInfo>

namespace vantrel::project {

QString videoBaseName(const QString& videoPath)
{
    const QString name = QFileInfo(videoPath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QString projectFilePath(const QString& videoPath, const QString& folder)
{
    return QDir(folder).filePath(videoBaseName(videoPath) + QStringLiteral(".vantrel"));
}

WordsLocation WordsLocation::of(const QString& projectFolder, const QString& videoPath)
{
    return {projectFolder, videoBaseName(videoPath)};
}

QString WordsLocation::wordsFile() const
{
    return QDir(folder).filePath(base + QStringLiteral(".words.json"));
}

QString WordsLocation::partialWordsFile() const
{
    return QDir(folder).filePath(base + QStringLiteral(".words.partial.jsonl"));
}

} // namespace vantrel::project

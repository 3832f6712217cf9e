#include "project/project_paths.h"
#include "project/words_location.h"

#include "diagnostics/atomic_file_qt.h"

#include <QDir>
#include <QFileInfo>
#include <QTextBoundaryFinder>

namespace vantrel::project {

QString videoBaseName(const QString& videoPath)
{
    const QString name = QFileInfo(videoPath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

namespace {

// The longest start of the text that ends at a boundary of the finder's kind and fits in the bytes.
qsizetype fittingPrefix(const QString& text, QTextBoundaryFinder::BoundaryType kind, qsizetype budget)
{
    QTextBoundaryFinder boundaries(kind, text);
    qsizetype fits = 0;
    qsizetype bytes = 0;
    for (qsizetype at = boundaries.toNextBoundary(); at > 0; at = boundaries.toNextBoundary()) {
        bytes += QStringView(text).sliced(fits, at - fits).toUtf8().size();
        if (bytes > budget)
            break;
        fits = at;
    }
    return fits;
}

} // namespace

QString derivedBaseName(const QString& videoPath)
{
    const QString base = videoBaseName(videoPath);
    constexpr qsizetype budget = kFileNameBytes - kLongestDerivedSuffixBytes;
    if (base.toUtf8().size() <= budget)
        return base;
    // Whole letters with their accents; code points when one letter alone is too long.
    qsizetype fits = fittingPrefix(base, QTextBoundaryFinder::Grapheme, budget);
    if (fits == 0) {
        qsizetype bytes = 0;
        while (fits < base.size()) {
            const qsizetype width = base[fits].isHighSurrogate() && fits + 1 < base.size() ? 2 : 1;
            bytes += QStringView(base).sliced(fits, width).toUtf8().size();
            if (bytes > budget)
                break;
            fits += width;
        }
    }
    // A folder name that ends in a blank or a dot is no name on Windows.
    qsizetype end = fits;
    while (end > 0 && (base[end - 1] == QLatin1Char(' ') || base[end - 1] == QLatin1Char('.')))
        --end;
    return base.left(end > 0 ? end : fits);
}

QString clipKey6(const QString& clipKey)
{
    QString key6 = clipKey.left(6);
    for (QChar& c : key6) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
              || c == QLatin1Char('-')))
            c = QLatin1Char('_');
    }
    return key6;
}

QString projectFilePath(const QString& videoPath, const QString& folder)
{
    return QDir(folder).filePath(derivedBaseName(videoPath) + QStringLiteral(".vantrel"));
}

WordsLocation WordsLocation::of(const QString& projectFolder, const QString& videoPath)
{
    return {projectFolder, derivedBaseName(videoPath)};
}

QString WordsLocation::wordsFile() const
{
    return QDir(folder).filePath(base + QStringLiteral(".words.json"));
}

QString WordsLocation::partialWordsFile() const
{
    return QDir(folder).filePath(base + QStringLiteral(".words.partial.jsonl"));
}

QString savedFileOf(const QString& projectFile)
{
    return diagnostics::writtenFileOf(projectFile);
}

QString savedFileShownName(const QString& projectFile)
{
    const QFileInfo saved(savedFileOf(projectFile));
    // Compared as the system sees the folders: a linked folder is the folder it leads to.
    const QString savedFolder = QFileInfo(saved.absolutePath()).canonicalFilePath();
    const QString fileFolder = QFileInfo(QFileInfo(projectFile).absolutePath()).canonicalFilePath();
    if (!savedFolder.isEmpty() && savedFolder == fileFolder)
        return saved.fileName();
    if (saved.absoluteFilePath() == QFileInfo(projectFile).absoluteFilePath())
        return saved.fileName();
    return QDir::toNativeSeparators(saved.absoluteFilePath());
}

} // namespace vantrel::project

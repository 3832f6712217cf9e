/*
 * Finds the subtitle files that lie in a video's folder and share its base name, with or without a
 * tag before the extension. listSidecarSubtitles walks the folder once, without its subfolders,
 * and sidecarOf decides on each name. Both sides of the comparison go through comparable, so
 * letter case and Unicode composition do not matter. The final sort makes the result independent
 * of the order in which the system lists the folder.
 */
#include "media/probe/sidecar_subtitles.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/log.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>

namespace vantrel::media {

namespace {

namespace fs = std::filesystem;

bool isSubtitleExtension(const QString& ext)
{
    return ext == QLatin1String(".srt") || ext == QLatin1String(".ass") || ext == QLatin1String(".ssa")
        || ext == QLatin1String(".vtt");
}

// Dots are allowed, so film.ru.forced.srt gives "ru.forced", 9 characters; film.my notes.srt is
// left out for its space.
bool isUsableTag(const QString& tag)
{
    return !tag.isEmpty() && tag.size() <= 12 && std::none_of(tag.begin(), tag.end(), [](QChar c) { return c.isSpace(); });
}

// Names are compared composed and in lower case: macOS writes "й" decomposed, most others do not.
QString comparable(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C).toLower();
}

// The entry as a sidecar of the video whose comparable base name is given, or none.
std::optional<SidecarSubtitle> sidecarOf(const QString& folder, const QString& fileName, const QString& base)
{
    const qsizetype point = fileName.lastIndexOf(QLatin1Char('.'));
    if (point < 0)
        return std::nullopt;
    if (!isSubtitleExtension(fileName.mid(point).toLower()))
        return std::nullopt;
    const QString stem = comparable(fileName.left(point));
    const QString path = QDir::toNativeSeparators(QDir(folder).filePath(fileName));
    if (stem == base)
        return SidecarSubtitle{path, std::nullopt};
    // The dot belongs to the prefix, so that film2.srt is not taken for a subtitle of film.mkv.
    if (!stem.startsWith(base + QLatin1Char('.')))
        return std::nullopt;
    const QString tag = stem.mid(base.size() + 1);
    if (!isUsableTag(tag))
        return std::nullopt;
    // The tag is cut from the comparable stem and so is composed and in lower case, while the path
    // keeps the file's own spelling.
    return SidecarSubtitle{path, tag};
}

} // namespace

std::vector<SidecarSubtitle> listSidecarSubtitles(const QString& videoPath)
{
    const QFileInfo video(videoPath);
    const QString folder = video.path();
    // Only the last extension is cut: film.2020.mkv is matched as "film.2020".
    const QString base = comparable(video.completeBaseName());

    std::vector<SidecarSubtitle> found;
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(folder.toStdU16String()))) {
            // With an error code, an entry whose type cannot be read is just skipped; the throwing
            // overload would end the walk and lose the whole list.
            std::error_code ec;
            if (!entry.is_regular_file(ec))
                continue;
            // A name in another encoding (unpacked from a Windows archive) is none of ours.
            const std::optional<QString> name = diagnostics::fromFsPath(entry.path().filename());
            if (!name)
                continue;
            if (auto sidecar = sidecarOf(folder, *name, base))
                found.push_back(*sidecar);
        }
    } catch (const fs::filesystem_error& e) {
        // The system's message comes in the local code page (not UTF-8 on Windows).
        const QString reason = e.code() ? QString::fromLocal8Bit(e.code().message()) : QString::fromUtf8(e.what());
        diagnostics::logWarn(QStringLiteral("media.sidecar"), QStringLiteral("Папка видео не читается"),
                             diagnostics::LogData{{"error", reason}});
        return {};
    } catch (const std::exception& e) {
        diagnostics::logWarn(QStringLiteral("media.sidecar"), QStringLiteral("Папка видео не читается"),
                             diagnostics::LogData{{"error", QString::fromUtf8(e.what())}});
        return {};
    }

    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    if (!found.empty())
        diagnostics::logInfo(QStringLiteral("media.sidecar"), QStringLiteral("Субтитры рядом с видео"),
                             diagnostics::LogData{{"count", found.size()}});
    return found;
}

} // namespace vantrel::media

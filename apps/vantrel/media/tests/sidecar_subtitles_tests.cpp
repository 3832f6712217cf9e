#include "media/probe/sidecar_subtitles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vantrel::media {
namespace {

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(SidecarSubtitles, ListsFilesNamedAfterTheVideoSortedByPath)
{
    QTemporaryDir temp;
    const QDir dir(temp.path());
    for (const char* name : {"Film.MKV", "film.srt", "Film.RU.ass", "film.forced.ru.srt", "film.ru.txt",
                             "film.very-long-tag.srt", "filmx.srt", "FILM.SSA", "film.twelve_chars.vtt", "film.a b.srt",
                             "film..srt", "film.Ru.VTT", "other.srt", "film"})
        touch(dir.filePath(QString::fromUtf8(name)));
    QDir().mkpath(dir.filePath(QStringLiteral("film.dir.srt"))); // a folder, not a file

    const auto found = listSidecarSubtitles(dir.filePath(QStringLiteral("Film.MKV")));
    const std::vector<SidecarSubtitle> expected{
        {dir.filePath(QStringLiteral("FILM.SSA")), std::nullopt},
        {dir.filePath(QStringLiteral("Film.RU.ass")), QStringLiteral("ru")},
        {dir.filePath(QStringLiteral("film.Ru.VTT")), QStringLiteral("ru")},
        {dir.filePath(QStringLiteral("film.forced.ru.srt")), QStringLiteral("forced.ru")},
        {dir.filePath(QStringLiteral("film.srt")), std::nullopt},
        {dir.filePath(QStringLiteral("film.twelve_chars.vtt")), QStringLiteral("twelve_chars")},
    };
    EXPECT_EQ(found, expected);
}

TEST(SidecarSubtitles, BaseNameKeepsInnerPointsAndCyrillic)
{
    QTemporaryDir temp;
    const QDir dir(temp.path());
    for (const char* name : {"Мой.Фильм.2024.mp4", "мой.фильм.2024.srt", "Мой.Фильм.2024.РУС.srt", "Мой.Фильм.srt"})
        touch(dir.filePath(QString::fromUtf8(name)));
    const auto found = listSidecarSubtitles(dir.filePath(QStringLiteral("Мой.Фильм.2024.mp4")));
    const std::vector<SidecarSubtitle> expected{
        {dir.filePath(QStringLiteral("Мой.Фильм.2024.РУС.srt")), QStringLiteral("рус")},
        {dir.filePath(QStringLiteral("мой.фильм.2024.srt")), std::nullopt},
    };
    EXPECT_EQ(found, expected);
}

TEST(SidecarSubtitles, AnUnreadableFolderGivesNothing)
{
    QTemporaryDir temp;
    const QString notAFolder = temp.filePath(QStringLiteral("file"));
    touch(notAFolder);
    EXPECT_TRUE(listSidecarSubtitles(notAFolder + QStringLiteral("/video.mkv")).empty());
    EXPECT_TRUE(listSidecarSubtitles(temp.filePath(QStringLiteral("missing/video.mkv"))).empty());
}

} // namespace
} // namespace vantrel::media

/*
 * Runs listSidecarSubtitles over real temporary folders and compares the whole answer (paths, tags
 * and order) with a list written by hand. The files are empty, so names alone decide what is
 * found. The tests go from the basic name rules to dotted and Cyrillic names, names that are not
 * UTF-8, the two Unicode spellings of one letter, and folders that cannot be listed. Every
 * expected path is spelled as on disk, while the tag is in lower case, or nullopt when nothing
 * stands between the video's base name and the extension.
 */
#include "media/probe/sidecar_subtitles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vantrel::media {
namespace {

// Creates an empty file, closed again by the destructor. ASSERT_TRUE leaves only this function,
// which must therefore return void; a calling test records the failure and goes on.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(SidecarSubtitles, ListsFilesNamedAfterTheVideoSortedByPath)
{
    QTemporaryDir temp;
    const QDir dir(temp.path());
    // Near misses stand beside the hits: "very-long-tag" has 13 characters and hyphens where
    // "twelve_chars" has 12 and is accepted, "a b" holds a space, "film..srt" has an empty tag,
    // and "filmx" lacks the point after the base name.
    for (const char* name : {"Film.MKV", "film.srt", "Film.RU.ass", "film.forced.ru.srt", "film.ru.txt",
                             "film.very-long-tag.srt", "filmx.srt", "FILM.SSA", "film.twelve_chars.vtt", "film.a b.srt",
                             "film..srt", "film.Ru.VTT", "other.srt", "film"})
        touch(dir.filePath(QString::fromUtf8(name)));
    QDir().mkpath(dir.filePath(QStringLiteral("film.dir.srt"))); // a folder, not a file

    const auto found = listSidecarSubtitles(dir.filePath(QStringLiteral("Film.MKV")));
    // The order is by character code, so capitals come first: "FILM" before "Film" because I
    // (0x49) is below i (0x69), and "film.Ru" before "film.forced" because R is below f.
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
    // Only the last extension is cut from the video's name, so the base is "Мой.Фильм.2024" and
    // "Мой.Фильм.srt" does not belong to it. Case is ignored for Cyrillic letters as well.
    for (const char* name : {"Мой.Фильм.2024.mp4", "мой.фильм.2024.srt", "Мой.Фильм.2024.РУС.srt", "Мой.Фильм.srt"})
        touch(dir.filePath(QString::fromUtf8(name)));
    const auto found = listSidecarSubtitles(dir.filePath(QStringLiteral("Мой.Фильм.2024.mp4")));
    const std::vector<SidecarSubtitle> expected{
        {dir.filePath(QStringLiteral("Мой.Фильм.2024.РУС.srt")), QStringLiteral("рус")},
        {dir.filePath(QStringLiteral("мой.фильм.2024.srt")), std::nullopt},
    };
    EXPECT_EQ(found, expected);
}

TEST(SidecarSubtitles, ANameInAnotherEncodingIsPassedOver)
{
    QTemporaryDir temp;
    const QDir dir(temp.path());
    for (const char* name : {"film.mp4", "film.srt", "film.ru.srt"})
        touch(dir.filePath(QString::fromUtf8(name)));
    // "Привет.txt" in Windows-1251 and "Привет.srt" in CP866, as Windows archives unpack here;
    // neither is UTF-8.
    for (const char* raw : {"\xcf\xf0\xe8\xe2\xe5\xf2.txt", "\x8f\xe0\xa8\xa2\xa5\xe2.srt", "film.\xf0\xf3.srt"})
        std::ofstream(std::filesystem::path(temp.path().toStdString()) / std::filesystem::path(std::string(raw)));
    const std::filesystem::directory_iterator listing(temp.path().toStdString());
    // Three plain and three raw names make 6. Without this check the test would also pass where
    // the file system had refused the raw names.
    ASSERT_EQ(std::distance(std::filesystem::begin(listing), std::filesystem::end(listing)), 6);

    const std::vector<SidecarSubtitle> expected{
        {dir.filePath(QStringLiteral("film.ru.srt")), QStringLiteral("ru")},
        {dir.filePath(QStringLiteral("film.srt")), std::nullopt},
    };
    EXPECT_EQ(listSidecarSubtitles(dir.filePath(QStringLiteral("film.mp4"))), expected);
}

TEST(SidecarSubtitles, NamesMatchComposedOrDecomposed)
{
    // "Мой" with "й" as one character and as "и" with a combining breve.
    const QString composed = QStringLiteral("Мой");
    // Decomposing turns "й" (U+0439) into U+0438 and U+0306, so three characters become four. The
    // check below makes sure that the two spellings differ; otherwise both cases would test the
    // same thing.
    const QString decomposed = composed.normalized(QString::NormalizationForm_D);
    ASSERT_NE(composed, decomposed);
    struct Case {
        const char* what;
        QString video;
        QString subtitles;
    };
    for (const Case& c : {Case{"decomposed video, composed subtitles", decomposed, composed},
                          Case{"composed video, decomposed subtitles", composed, decomposed}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir temp;
        const QDir dir(temp.path());
        const QString video = dir.filePath(c.video + QStringLiteral(".mp4"));
        touch(video);
        touch(dir.filePath(c.subtitles + QStringLiteral(".srt")));
        touch(dir.filePath(c.subtitles + QStringLiteral(".Рус.srt")));
        // The paths keep the subtitles' own spelling, not the video's. The untagged file comes
        // first because "s" (0x73) sorts before "Р" (U+0420).
        const std::vector<SidecarSubtitle> expected{
            {dir.filePath(c.subtitles + QStringLiteral(".srt")), std::nullopt},
            {dir.filePath(c.subtitles + QStringLiteral(".Рус.srt")), QStringLiteral("рус")},
        };
        EXPECT_EQ(listSidecarSubtitles(video), expected);
    }
}

TEST(SidecarSubtitles, AnUnreadableFolderGivesNothing)
{
    QTemporaryDir temp;
    const QString notAFolder = temp.filePath(QStringLiteral("file"));
    touch(notAFolder);
    // Here the parent exists but is a regular file; in the next line it does not exist at all.
    // Both must end in an empty list, not in an exception.
    EXPECT_TRUE(listSidecarSubtitles(notAFolder + QStringLiteral("/video.mkv")).empty());
    EXPECT_TRUE(listSidecarSubtitles(temp.filePath(QStringLiteral("missing/video.mkv"))).empty());
}

} // namespace
} // namespace vantrel::media

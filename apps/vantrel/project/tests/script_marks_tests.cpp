/*
 * Checks the path from a Markdown marks script to phrases and clips, and the file lookups around
 * it. parseScriptMarks turns text into lines with a mark, two times and a text, and
 * scriptToPhrasesAndClips numbers those lines as phrases and groups them into clips by their
 * marks. The remaining tests cover names derived from the script's path, the video name kept
 * inside a folder, and the optional clips.json beside the script. Most tests are tables of input
 * and expected result; only the listing test touches the disk, in temporary folders.
 */
#include "project/script_import.h"
#include "project/script_marks.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace vantrel::project;

namespace {

// An empty result means the line was not accepted. A second line is reported with ADD_FAILURE,
// which does not stop the test, so the first line is still returned and compared.
std::optional<ScriptLine> onlyLine(const QString& text)
{
    const ScriptMarks marks = parseScriptMarks(text);
    if (marks.lines.size() > 1)
        ADD_FAILURE() << "more than one line from " << text.toStdString();
    return marks.lines.empty() ? std::nullopt : std::optional<ScriptLine>(marks.lines.front());
}

// Gives the lines the same times and text, so only the marks can decide the grouping. Phrase ids
// count from 1 in list order, so a group {2, 3} means the second and third marks.
std::vector<std::vector<PhraseId>> groupsOf(const std::vector<ScriptMark>& marks)
{
    std::vector<ScriptLine> lines;
    for (ScriptMark mark : marks)
        lines.push_back({mark, 0, 1, QStringLiteral("т")});
    std::vector<std::vector<PhraseId>> groups;
    for (const ClipRecordPtr& clip : scriptToPhrasesAndClips(lines).clips)
        groups.push_back(clip->phraseIds);
    return groups;
}

} // namespace

TEST(ParseScriptMarks, MarkLines)
{
    using M = ScriptMark;
    struct Case {
        QString line;
        std::optional<ScriptLine> parsed;
    };
    // Both the Latin and the Cyrillic letter, in either case, mean a single clip. Minutes need two
    // digits but may pass 59: 0:75:00 is 75 · 60 = 4500 s and 1:20:00 is 3600 + 1200 = 4800 s. An
    // end before the start is passed through as written, so code that uses the lines cannot rely
    // on their order.
    const Case cases[] = {
        {QStringLiteral("- [x] 0:00:01.5 | 0:00:03 | Привет"), ScriptLine {M::single, 1.5, 3.0, QStringLiteral("Привет")}},
        {QStringLiteral("* [Х] 12:00:00 | 12:00:02 | т"), ScriptLine {M::single, 43200, 43202, QStringLiteral("т")}},
        {QStringLiteral("- [х] 0:00:00 | 0:00:01 | т"), ScriptLine {M::single, 0, 1, QStringLiteral("т")}},
        {QStringLiteral("- [X] 0:00:00 | 0:00:01 | т"), ScriptLine {M::single, 0, 1, QStringLiteral("т")}},
        {QStringLiteral("- [x] 0:1:02 | 0:00:03 | т"), std::nullopt},
        {QStringLiteral("- [x] 0:75:00 | 1:20:00 | т"), ScriptLine {M::single, 4500, 4800, QStringLiteral("т")}},
        {QStringLiteral("  -[+]0:00:01|0:00:02|  слитно  "), ScriptLine {M::join, 1, 2, QStringLiteral("слитно")}},
        {QStringLiteral("- [.] 0:00:01 | 0:00:02 |"), ScriptLine {M::end, 1, 2, QString()}},
        {QStringLiteral("- [ ] 0:00:05 | 0:00:04 | конец раньше начала"),
         ScriptLine {M::none, 5, 4, QStringLiteral("конец раньше начала")}},
        {QStringLiteral("- [] 0:00:01 | 0:00:02 | пусто"), ScriptLine {M::none, 1, 2, QStringLiteral("пусто")}},
        {QStringLiteral("- [\u00a0] 0:00:01 | 0:00:02 | неразрывный пробел"),
         std::nullopt},                                                      // not in the mark's class
        {QStringLiteral("- [y] 0:00:01 | 0:00:02 | т"), std::nullopt},       // another letter
        {QStringLiteral("- [xx] 0:00:01 | 0:00:02 | т"), std::nullopt},      // two characters
        {QStringLiteral("- [x] 0:00:01 | 0:00:02"), std::nullopt},           // no text column
        {QStringLiteral("+ [x] 0:00:01 | 0:00:02 | т"), std::nullopt},       // not a list item
        {QStringLiteral("- [x] ٠:٠٠:٠١ | 0:00:02 | т"), std::nullopt},       // digits are ASCII only
        {QStringLiteral("- [x] 0:00:01 | 0:00:02 | a\u2028b"), std::nullopt}, // "." stops at a line separator
    };
    for (const Case& c : cases)
        EXPECT_EQ(onlyLine(c.line), c.parsed) << c.line.toStdString();
}

TEST(ParseScriptMarks, HeadingAndLineEnds)
{
    // The first line has no space after "#", so it is not a heading; of the two real headings the
    // first wins, with its trailing spaces cut. The text mixes CRLF, a lone CR and LF on purpose:
    // if a lone CR did not end a line, the second heading would run into the first.
    const ScriptMarks marks = parseScriptMarks(
        QStringLiteral("\ufeff#Lecture.mp4\r\n# Лекция.mp4   \r# Second.mp4\n"
                       "- [x] 0:00:01 | 0:00:02 | один\r\n- [ ] 0:00:02 | 0:00:03 | два\r- [+] 0:00:03 | 0:00:04 | три"));
    EXPECT_EQ(marks.videoName, QStringLiteral("Лекция.mp4"));
    ASSERT_EQ(marks.lines.size(), 3u);
    // The last line has no line end and must still be read.
    EXPECT_EQ(marks.lines[2].text, QStringLiteral("три"));

    // The byte order mark has to be skipped before the heading is matched, or the name on the
    // first line would be lost.
    EXPECT_EQ(parseScriptMarks(QStringLiteral("\ufeff# film.mp4\n")).videoName, QStringLiteral("film.mp4"));
    EXPECT_EQ(parseScriptMarks(QStringLiteral("#film.mp4\n- [x] 0:00:01 | 0:00:02 | т")).videoName, std::nullopt);
}

TEST(ParseScriptMarks, ClockThatIsNoTimeOfAVideoMakesItsLineUnreadable)
{
    // 400 digits are beyond the range of a double, about 1.8e308, so this hour count has no finite
    // value.
    const QString endless = QString(400, QLatin1Char('9'));
    struct Case {
        QString clock;
        std::optional<double> seconds;
    };
    // The limit is inclusive: 277777 · 3600 + 46 · 60 + 40 = 1,000,000,000 s passes and one second
    // more does not. Seconds may pass 59 too, so 99.99… is accepted and rounds to 100.
    const Case cases[] = {
        {QStringLiteral("0:00:01.5"), 1.5},
        {QStringLiteral("277777:46:40"), 1.0e9}, // the longest track the waveform reads
        {QStringLiteral("277777:46:41"), std::nullopt},
        {endless + QStringLiteral(":00:00"), std::nullopt},
        {QStringLiteral("0:00:") + endless.left(2) + QLatin1Char('.') + endless, 100.0}, // a long fraction only rounds
        {QStringLiteral("1:00"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseClock(c.clock), c.seconds) << c.clock.left(40).toStdString();

    // The overlong clock is tried in the start column and then in the end column, since either one
    // must spoil the line.
    for (const QString& line : {QStringLiteral("- [x] %1:00:00 | 0:00:01 | т").arg(endless),
                                QStringLiteral("- [x] 0:00:00 | %1:00:01 | т").arg(endless)}) {
        const ScriptMarks marks =
            parseScriptMarks(QStringLiteral("# film.mp4\n- [ ] 0:00:01 | 0:00:02 | раз\n") + line + QStringLiteral("\n") + line);
        EXPECT_EQ(marks.unreadableLine, 3) << "the first such line is named";
        EXPECT_EQ(marks.lines.size(), 1u);
    }
    EXPECT_EQ(parseScriptMarks(QStringLiteral("- [x] 0:00:01 | 0:00:02 | т")).unreadableLine, std::nullopt);
}

TEST(ScriptToPhrasesAndClips, GroupWalk)
{
    using M = ScriptMark;
    using G = std::vector<std::vector<PhraseId>>;
    // A join keeps the group open for the next line, and an end adds its own phrase before closing
    // it.
    EXPECT_EQ(groupsOf({M::join, M::join, M::end}), (G {{1, 2, 3}}));
    // An unmarked line closes the open group and stays out of the clips.
    EXPECT_EQ(groupsOf({M::join, M::join, M::none}), (G {{1, 2}}));
    // A single closes the open group first, then forms a clip of its own.
    EXPECT_EQ(groupsOf({M::join, M::single}), (G {{1}, {2}}));
    // With no group open, an end makes a clip of one phrase.
    EXPECT_EQ(groupsOf({M::end}), (G {{1}}));
    // A group still open when the lines run out is kept.
    EXPECT_EQ(groupsOf({M::none, M::join, M::join}), (G {{2, 3}}));
    // Phrase 1 is single, 2 is skipped, 3 is single, 4 joins 5, which ends the group, and 6 is an
    // end with nothing open.
    EXPECT_EQ(groupsOf({M::single, M::none, M::single, M::join, M::end, M::end}), (G {{1}, {3}, {4, 5}, {6}}));
    EXPECT_EQ(groupsOf({M::none, M::none}), G {});
}

TEST(ScriptToPhrasesAndClips, PhrasesNumberedInFileOrderWithNewKeys)
{
    // The later time comes first, so sorting by start would swap the ids and fail the checks
    // below.
    const std::vector<ScriptLine> lines {{ScriptMark::single, 9, 10, QStringLiteral("поздно")},
                                         {ScriptMark::single, 1, 2, QStringLiteral("рано")}};
    const ScriptPhrases out = scriptToPhrasesAndClips(lines);
    ASSERT_EQ(out.phrases.size(), 2u);
    EXPECT_EQ(*out.phrases[0], (Phrase {1, 9, 10, QStringLiteral("поздно"), QStringLiteral("поздно")}));
    EXPECT_EQ(*out.phrases[1], (Phrase {2, 1, 2, QStringLiteral("рано"), QStringLiteral("рано")}));
    ASSERT_EQ(out.clips.size(), 2u);
    // The form of a random (version 4) UUID in lower case without braces: the third group begins
    // with 4, the fourth with 8, 9, a or b.
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // A set drops duplicates, so its size at the end shows whether the two keys differ.
    std::set<QString> keys;
    for (const ClipRecordPtr& clip : out.clips) {
        EXPECT_TRUE(uuid.match(clip->key).hasMatch()) << clip->key.toStdString();
        EXPECT_EQ(clip->padBefore, std::nullopt);
        keys.insert(clip->key);
    }
    EXPECT_EQ(keys.size(), 2u);
}

TEST(ScriptFiles, WordsPathCandidatesAndNamesInsideTheFolder)
{
    // The double suffix is matched by case. In lecture.CLIPS.md only ".md" is replaced, which
    // leaves CLIPS in the name.
    EXPECT_EQ(wordsPathForScript(QStringLiteral("/s/lecture.clips.md")), QStringLiteral("/s/lecture.words.json"));
    EXPECT_EQ(wordsPathForScript(QStringLiteral("/s/lecture.CLIPS.md")), QStringLiteral("/s/lecture.CLIPS.words.json"));
    EXPECT_EQ(wordsPathForScript(QStringLiteral("/s/notes.md")), QStringLiteral("/s/notes.words.json"));
    // The script's own folder is tried before its parent, and a subfolder in the name is kept
    // under both.
    EXPECT_EQ(scriptVideoCandidates(QStringLiteral("/a/s/lecture.clips.md"), QStringLiteral("Лекция.mp4")),
              (QStringList {QStringLiteral("/a/s/Лекция.mp4"), QStringLiteral("/a/Лекция.mp4")}));
    EXPECT_EQ(scriptVideoCandidates(QStringLiteral("/a/s/lecture.clips.md"), QStringLiteral("sub/film.mp4")),
              (QStringList {QStringLiteral("/a/s/sub/film.mp4"), QStringLiteral("/a/sub/film.mp4")}));

    struct Inside {
        const char* name;
        const char* relative;
    };
    // Backslashes become slashes and "." parts vanish, while two dots within a name are ordinary
    // characters.
    for (const Inside& c : {Inside {"film.mp4", "film.mp4"}, Inside {"a..b.mp4", "a..b.mp4"},
                            Inside {"Лекция 1.mkv", "Лекция 1.mkv"}, Inside {"sub/film.mp4", "sub/film.mp4"},
                            Inside {"sub\\deeper\\film.mp4", "sub/deeper/film.mp4"}, Inside {"./sub/./film.mp4", "sub/film.mp4"}})
        EXPECT_EQ(relativeNameInside(QString::fromUtf8(c.name)), QString::fromUtf8(c.relative)) << c.name;
    // A name is refused if it climbs with "..", is absolute, holds a colon or has an empty part.
    // Windows forms are refused on every platform, so a script gives the same result wherever it
    // is opened.
    for (const char* hostile : {"", ".", "..", "../film.mp4", "sub/../../film.mp4", "sub/..", "/etc/passwd",
                                "..\\film.mp4", "C:\\film.mp4", "C:film.mp4", "C:/film.mp4", "\\\\server\\share\\film.mp4",
                                "//server/share/film.mp4", "sub/", "sub//film.mp4", "film.mp4:stream"})
        EXPECT_EQ(relativeNameInside(QString::fromUtf8(hostile)), std::nullopt) << hostile;
}

TEST(ScriptFiles, ListingReadsTextMembersOnly)
{
    QTemporaryDir dir;
    // Truncating removes what a longer earlier text would leave behind, and closing writes out the
    // buffer before the file is read. EXPECT is used because ASSERT returns without a value, which
    // a lambda with a result cannot do.
    const auto listingOf = [&](const QByteArray& bytes) {
        QFile file(dir.filePath(QStringLiteral("clips.json")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        const Internal::ScriptListingRead read = Internal::readScriptListing(dir.path());
        EXPECT_TRUE(read.failure.isEmpty()) << read.failure.toStdString();
        return read.listing;
    };
    // This has to run before the first listingOf call, which creates the file.
    EXPECT_EQ(Internal::readScriptListing(dir.path()).listing, std::nullopt) << "no file";
    EXPECT_EQ(listingOf(R"({"title": "Лекция", "prefix": "Часть: ", "n": 1})"),
              (ScriptListing {QStringLiteral("Лекция"), QStringLiteral("Часть: ")}));
    // An object whose members are not text still counts as a listing, with both fields unset; that
    // differs from having no listing at all.
    EXPECT_EQ(listingOf(R"({"title": 5, "prefix": null})"), ScriptListing {});
    EXPECT_EQ(listingOf(R"(["title"])"), std::nullopt) << "another script's list of clips";

    // A clips.json that cannot be read or is not JSON fails the import rather than being ignored.
    QTemporaryDir unreadable;
    // A folder with the file's name exists but cannot be opened for reading, even by an account
    // that ignores file permissions.
    ASSERT_TRUE(QDir(unreadable.path()).mkdir(QStringLiteral("clips.json")));
    const Internal::ScriptListingRead failing = Internal::readScriptListing(unreadable.path());
    EXPECT_EQ(failing.listing, std::nullopt);
    EXPECT_FALSE(failing.failure.isEmpty());
    QFile notJson(dir.filePath(QStringLiteral("clips.json")));
    ASSERT_TRUE(notJson.open(QIODevice::WriteOnly | QIODevice::Truncate));
    notJson.write("{not json");
    notJson.close();
    const Internal::ScriptListingRead broken = Internal::readScriptListing(dir.path());
    EXPECT_EQ(broken.listing, std::nullopt);
    EXPECT_FALSE(broken.failure.isEmpty());
}

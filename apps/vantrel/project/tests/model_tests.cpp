/*
 * Pins down the rules of the project model: what a project holds by default, how phrases and text
 * sources are copied, how clips are derived from records, how files are named and how local times
 * are written and read. The tests build small projects in memory through the helpers below and
 * compare exact results. No video is opened, so the paths are plain text. The time zone test
 * changes the TZ variable of the whole process and puts it back when it ends.
 */
#include "project/clip.h"
#include "project/project.h"
#include "project/project_json.h"
#include "project/project_paths.h"
#include "project/words_location.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <gtest/gtest.h>

#include <ctime>

using namespace vantrel::project;

namespace {

// The video and audio values are fillers for tests that look only at phrases and clips; pads and
// cut mode keep their defaults.
Project projectWith(PhraseList phrases, ClipRecordList clips)
{
    VideoRef video {QStringLiteral("/v/film.mp4"), 10, LocalDateTime(2026, 1, 2, 3, 4, 5), QStringLiteral("0123456789abcdef")};
    return Project(video, AudioRef {1, 1}, {.phrases = std::move(phrases), .clips = std::move(clips)});
}

PhrasePtr phrase(PhraseId id, double start, double end, const char* text)
{
    return makePhrase({id, start, end, QString::fromUtf8(text), std::nullopt});
}

// A pad left out stays empty in the record, which means the project's own pad applies. That
// differs from a pad of 0.
ClipRecordPtr record(const char* key, std::vector<PhraseId> ids, std::optional<double> before = std::nullopt,
                     std::optional<double> after = std::nullopt)
{
    return makeClipRecord({QString::fromUtf8(key), std::move(ids), before, after});
}

} // namespace

TEST(ProjectModel, DefaultsAndOwnCopiesOfLists)
{
    PhraseList phrases {phrase(1, 0, 1, "a")};
    VideoRef video {QStringLiteral("/v/a.mp4"), 1, {}, QStringLiteral("p")};
    // Taken before the project is made, so that its creation time can be checked as lying between
    // two readings of the clock.
    const LocalDateTime before = LocalDateTime::now();
    Project project(video, std::nullopt, {.phrases = phrases});
    // Added after construction: the project must still hold one phrase, since it keeps its own
    // list.
    phrases.push_back(phrase(2, 1, 2, "b"));

    EXPECT_EQ(project.phrases().size(), 1u);
    EXPECT_FALSE(project.audio());
    EXPECT_EQ(project.textSource().kind, TextSourceKind::none);
    EXPECT_EQ(project.textSource().offset, 0.0);
    EXPECT_FALSE(project.phrasesFrom());
    EXPECT_EQ(project.padBefore(), 0.4);
    EXPECT_EQ(project.padAfter(), 0.7);
    EXPECT_EQ(project.cutMode(), CutMode::exact);
    EXPECT_TRUE(project.factTitle().isEmpty());
    EXPECT_TRUE(project.cuts().isEmpty());
    EXPECT_GE(project.created(), before);
    EXPECT_LE(project.created(), LocalDateTime::now());

    // A copied project shares the immutable phrases, not the list.
    Project copy = project;
    EXPECT_EQ(copy.phrases()[0].get(), project.phrases()[0].get());
    copy.setPhrases({});
    EXPECT_EQ(project.phrases().size(), 1u);
}

TEST(ProjectModel, PhraseCopyWithKeepsTheFirstOriginalText)
{
    const Phrase p {7, 1.0, 2.0, QStringLiteral("один"), std::nullopt};

    // Setting the text it already has is no edit, so no original is recorded.
    const Phrase same = p.copyWith(std::nullopt, std::nullopt, QStringLiteral("один"));
    EXPECT_FALSE(same.originalText);

    // Arguments left out or empty keep the old value, so a phrase can be moved without touching
    // its text.
    const Phrase moved = p.copyWith(1.5, 2.5);
    EXPECT_EQ(moved.id, 7);
    EXPECT_EQ(moved.start, 1.5);
    EXPECT_EQ(moved.end, 2.5);
    EXPECT_EQ(moved.text, QStringLiteral("один"));
    EXPECT_FALSE(moved.originalText);

    const Phrase edited = p.copyWith(std::nullopt, std::nullopt, QStringLiteral("два"));
    EXPECT_EQ(edited.text, QStringLiteral("два"));
    EXPECT_EQ(edited.originalText, QStringLiteral("один"));
    EXPECT_EQ(edited.start, 1.0);

    // The second edit starts from "два", yet the original stays "один": it is filled once and then
    // carried along.
    const Phrase again = edited.copyWith(std::nullopt, std::nullopt, QStringLiteral("три"));
    EXPECT_EQ(again.originalText, QStringLiteral("один"));
}

TEST(ProjectModel, TextSourceCopyWithAndSameSource)
{
    const TextSource file {TextSourceKind::subtitleFile, std::nullopt, QStringLiteral("/v/a.srt"), 0, std::nullopt,
                           std::nullopt, std::nullopt};
    const TextSource speech {TextSourceKind::speech, std::nullopt, std::nullopt, 0, QStringLiteral("m1"), 0.4, 10.0};

    // The first argument is the offset and the second the model; whatever is not given is carried
    // over.
    const TextSource shifted = file.copyWith(2.5);
    EXPECT_EQ(shifted.offset, 2.5);
    EXPECT_EQ(shifted.path, file.path);
    const TextSource remodelled = speech.copyWith(std::nullopt, QStringLiteral("m2"));
    EXPECT_EQ(remodelled.model, QStringLiteral("m2"));
    EXPECT_EQ(remodelled.offset, 0.0);
    EXPECT_EQ(remodelled.pause, 0.4);
    EXPECT_EQ(speech.copyWith(std::nullopt, std::nullopt).model, QStringLiteral("m1"));

    auto track = [](int ordinal) {
        return TextSource {TextSourceKind::subtitleTrack, ordinal, std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt};
    };
    TextSource otherFile = file;
    otherFile.path = QStringLiteral("/v/b.srt");
    // Offset, model and pause all differ here, yet it is the same source: these settings change
    // how speech is turned into text, not where the text comes from.
    TextSource speechOtherModel = speech.copyWith(1.0, QStringLiteral("x"));
    speechOtherModel.pause = 0.9;

    // A track is told apart by its ordinal and a file by its path, while the offset does not
    // count. Two empty sources are the same, but an empty one never equals speech.
    struct Case {
        TextSource a, b;
        bool same;
    } cases[] = {
        {file, shifted, true},
        {track(1), track(2), false},
        {track(2), track(2), true},
        {file, otherFile, false},
        {speech, speechOtherModel, true},
        {TextSource {}, TextSource {}, true},
        {TextSource {}, speech, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a.sameSource(c.b), c.same);
}

TEST(ProjectModel, NewClipKeyIsLowerCaseUuidV4)
{
    // The 4 opening the third group is the UUID version, and the 8, 9, a or b opening the fourth
    // is the variant. Upper case letters fail the match.
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString key = newClipKey();
        EXPECT_TRUE(form.match(key).hasMatch()) << key.toStdString();
        seen.insert(key);
    }
    EXPECT_EQ(seen.size(), 200);
}

TEST(ProjectModel, NewClipKeysNeverShareTheirSixCharacters)
{
    // 20,000 random keys would share six characters a dozen times over.
    QSet<QString> taken;
    // Each call has to add its own entry to the set, as the loop does nothing else with it. One
    // repeated entry would leave the size below 20000.
    for (int i = 0; i < 20000; ++i)
        newClipKey(taken);
    EXPECT_EQ(taken.size(), 20000);
}

TEST(ProjectModel, DerivedClipsSkipMissingPhrasesAndOrderByStart)
{
    // Four records give two clips: "gone" names only unknown ids and "empty" names none, so
    // neither has a start or an end. In "out-of-order" the unknown 99 is skipped and phrases 1 to
    // 3 remain, spanning 0.2 to 3.0. It comes before "late", which starts at 5.0, although it
    // stands later in the list.
    const Project project = projectWith(
        {phrase(1, 0.2, 1.0, "раз"), phrase(2, 1.0, 2.0, "два"), phrase(3, 2.0, 3.0, "три"), phrase(4, 5.0, 6.0, "четыре"),
         phrase(4, 9.0, 9.5, "второй с тем же id")},
        {
            record("late", {4}, 0.1),
            record("gone", {40, 41}),
            record("out-of-order", {3, 99, 1, 2}, std::nullopt, 0.0),
            record("empty", {}),
        });

    const std::vector<Clip> clips = deriveClips(project);
    ASSERT_EQ(clips.size(), 2u);

    EXPECT_EQ(clips[0].record->key, QStringLiteral("out-of-order"));
    EXPECT_EQ(clips[0].start, 0.2);
    EXPECT_EQ(clips[0].end, 3.0);
    EXPECT_EQ(clips[0].text, QStringLiteral("раз два три"));
    EXPECT_EQ(clips[0].padBefore, 0.4); // the project's
    EXPECT_EQ(clips[0].padAfter, 0.0);  // its own, even when zero

    EXPECT_EQ(clips[1].record->key, QStringLiteral("late"));
    EXPECT_EQ(clips[1].text, QStringLiteral("четыре")); // the first phrase with the id
    EXPECT_EQ(clips[1].padBefore, 0.1);
    EXPECT_EQ(clips[1].padAfter, 0.7);

    // Listing the ids in time order gives the same clip.
    const Project inOrder = projectWith(project.phrases(), {record("k", {1, 2, 3})});
    const Clip c = deriveClips(inOrder).at(0);
    EXPECT_EQ(c.start, clips[0].start);
    EXPECT_EQ(c.end, clips[0].end);
    EXPECT_EQ(c.text, clips[0].text);
}

TEST(ProjectModel, ClipsWithTheSameStartKeepTheirListOrder)
{
    // All three clips start at 1.0 and end at 3.0, 2.0 and 3.0. The order must therefore come from
    // the list, with neither the end nor the phrase id breaking the tie.
    const Project project = projectWith({phrase(1, 1.0, 2.0, "a"), phrase(2, 1.0, 3.0, "b")},
                                        {record("first", {2}), record("second", {1}), record("third", {2})});
    const auto clips = deriveClips(project);
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0].record->key, QStringLiteral("first"));
    EXPECT_EQ(clips[1].record->key, QStringLiteral("second"));
    EXPECT_EQ(clips[2].record->key, QStringLiteral("third"));
}

TEST(ProjectModel, PaddedDurationNeverReachesBeforeZero)
{
    Clip clip;
    clip.start = 0.2;
    clip.end = 3.0;
    clip.padBefore = 0.4;
    clip.padAfter = 0.7;
    // The pad would begin at 0.2 - 0.4, before the video, so the clip runs from 0 to 3.0 + 0.7.
    // With a start of 1.0 the whole pad fits and the clip runs from 0.6 to 3.7, which is 3.1
    // seconds.
    EXPECT_DOUBLE_EQ(clip.paddedDuration(), 3.7);
    clip.start = 1.0;
    EXPECT_DOUBLE_EQ(clip.paddedDuration(), 3.0 + 0.7 - 0.6);
}

TEST(ProjectModel, FilePaths)
{
    EXPECT_EQ(projectFilePath(QStringLiteral("/media/Лекция 1.mp4"), QStringLiteral("/work/Лекция 1")),
              QStringLiteral("/work/Лекция 1/Лекция 1.vantrel"));
    // Only the last extension is dropped, so a dot inside the name survives.
    EXPECT_EQ(projectFilePath(QStringLiteral("/m/a.b.mkv"), QStringLiteral("/w")), QStringLiteral("/w/a.b.vantrel"));
    EXPECT_EQ(videoBaseName(QStringLiteral("/m/noext")), QStringLiteral("noext"));

    // The names follow the video's present file name, not the name of the work folder, so "film"
    // does not appear in them.
    const WordsLocation words = WordsLocation::of(QStringLiteral("/w/film"), QStringLiteral("/moved/new name.mkv"));
    EXPECT_EQ(words.base, QStringLiteral("new name"));
    EXPECT_EQ(words.wordsFile(), QStringLiteral("/w/film/new name.words.json"));
    EXPECT_EQ(words.partialWordsFile(), QStringLiteral("/w/film/new name.words.partial.jsonl"));
}

// A file name holds 255 bytes and a Cyrillic letter takes 2: the base name every derived name is
// made from is cut at a letter so that the longest of them fits.
TEST(ProjectModel, LongVideoNamesAreShortenedForEveryDerivedName)
{
    // The budget counts the bytes left once the longest suffix is added to the base name.
    constexpr qsizetype budget = kFileNameBytes - kLongestDerivedSuffixBytes;
    // Limits are in UTF-8 bytes, while QString counts UTF-16 units: "Ж" is one unit but two bytes,
    // and an emoji is two units but four bytes.
    const auto bytes = [](const QString& s) { return s.toUtf8().size(); };
    // In the accent case the bare letter would just fill the last two bytes, but its accent would
    // not fit, so both go. In the next case the dot and the blank would fit, yet a shortened name
    // must not end in either. The emoji needs four bytes where one is left, so that byte stays
    // unused.
    struct Case {
        const char* what;
        QString base;
        QString expected;
    } cases[] = {
        {"fits as it is", QString(budget, QLatin1Char('a')), QString(budget, QLatin1Char('a'))},
        {"one byte too many", QString(budget + 1, QLatin1Char('a')), QString(budget, QLatin1Char('a'))},
        {"Cyrillic", QString(200, QChar(0x0416)), QString(budget / 2, QChar(0x0416))},
        {"a letter with its accent stays whole",
         QString(budget - 2, QLatin1Char('a')) + QStringLiteral("и\u0306") + QString(50, QLatin1Char('b')),
         QString(budget - 2, QLatin1Char('a'))},
        {"no blank or dot at the cut", QString(budget - 2, QLatin1Char('a')) + QStringLiteral(". bbbbbbbbbbbbbbbbbbb"),
         QString(budget - 2, QLatin1Char('a'))},
        {"emoji are never split", QString(budget - 1, QLatin1Char('a')) + QStringLiteral("😀😀"),
         QString(budget - 1, QLatin1Char('a'))},
    };
    for (const Case& c : cases) {
        const QString video = QStringLiteral("/v/") + c.base + QStringLiteral(".mp4");
        const QString base = derivedBaseName(video);
        EXPECT_EQ(base, c.expected) << c.what;
        EXPECT_LE(bytes(base), budget) << c.what;
        // The longest names made from it fit.
        EXPECT_LE(bytes(QFileInfo(projectFilePath(video, "/w")).fileName() + ".bak.tmp"), kFileNameBytes) << c.what;
        // The suffix added while a file is being written counts too, as that name must also fit on
        // the disk.
        EXPECT_LE(bytes(QFileInfo(WordsLocation::of("/w", video).partialWordsFile()).fileName() + ".tmp"), kFileNameBytes)
            << c.what;
        EXPECT_LE(bytes(base + "_100-00-00_a1b2c3.mp4.part"), kFileNameBytes) << c.what;
    }
    // What is read by a name of its own is never shortened.
    const QString longName = QString(200, QChar(0x0416));
    // These 200 letters take 400 bytes, more than the budget, and still come back whole.
    // Shortening belongs to derivedBaseName alone.
    EXPECT_EQ(videoBaseName("/v/" + longName + ".mp4"), longName);
}

TEST(ProjectModel, CutMapKeepsFirstStoredOrder)
{
    CutMap cuts;
    CutRecord r;
    r.file = QStringLiteral("a.mp4");
    cuts.set(QStringLiteral("z"), r);
    cuts.set(QStringLiteral("a"), r);
    cuts.set(QStringLiteral("m"), r);
    r.file = QStringLiteral("b.mp4");
    // Setting a key that exists changes its value but not its place, so "z" stays first. Removing
    // "a" gives up its place, and the order ends as z, m, a.
    cuts.set(QStringLiteral("z"), r); // replaced in place
    EXPECT_TRUE(cuts.remove(QStringLiteral("a")));
    cuts.set(QStringLiteral("a"), r); // stored again: last

    std::vector<QString> keys;
    for (const auto& [key, value] : cuts)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<QString> {QStringLiteral("z"), QStringLiteral("m"), QStringLiteral("a")}));
    EXPECT_EQ(cuts.find(QStringLiteral("z"))->file, QStringLiteral("b.mp4"));
    // Still the old file name: the map holds its own copy of the record, so the later change to r
    // does not reach it.
    EXPECT_EQ(cuts.find(QStringLiteral("m"))->file, QStringLiteral("a.mp4"));
    EXPECT_EQ(cuts.find(QStringLiteral("x")), nullptr);
    EXPECT_FALSE(cuts.remove(QStringLiteral("x")));
}

TEST(LocalDateTime, IsoTextAndParsing)
{
    // The fraction has three digits when the microseconds are whole milliseconds and six
    // otherwise. Years below 1000 are padded to four digits.
    EXPECT_EQ(LocalDateTime(2026, 3, 1, 14, 5, 9, 120000).toIsoString(), "2026-03-01T14:05:09.120");
    EXPECT_EQ(LocalDateTime(2026, 3, 1, 14, 5, 9, 120457).toIsoString(), "2026-03-01T14:05:09.120457");
    EXPECT_EQ(LocalDateTime(999, 12, 31, 23, 59, 59, 999999).toIsoString(), "0999-12-31T23:59:59.999999");

    // Parts left out at the end count as zero, and a comma may stand for the decimal point. A
    // seventh decimal is dropped, not rounded: .1204579 gives 120457. Days and hours that do not
    // exist are refused instead of rolling over, as are trailing blanks and single-digit months.
    struct Case {
        const char* text;
        std::optional<LocalDateTime> value;
    } cases[] = {
        {"2026-03-01T14:05:09.120", LocalDateTime(2026, 3, 1, 14, 5, 9, 120000)},
        {"2026-03-01T14:05:09.120457", LocalDateTime(2026, 3, 1, 14, 5, 9, 120457)},
        {"2026-03-01T14:05:09.1204579", LocalDateTime(2026, 3, 1, 14, 5, 9, 120457)},
        {"2026-03-01T14:05:09", LocalDateTime(2026, 3, 1, 14, 5, 9)},
        {"2026-03-01 14:05", LocalDateTime(2026, 3, 1, 14, 5, 0)},
        {"2026-03-01T14", LocalDateTime(2026, 3, 1, 14, 0, 0)},
        {"2026-03-01", LocalDateTime(2026, 3, 1, 0, 0, 0)},
        {"2026-03-01T14:05:09,5", LocalDateTime(2026, 3, 1, 14, 5, 9, 500000)},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"2026-02-30T00:00:00.000", std::nullopt},
        {"2026-03-01T24:00:00", std::nullopt},
        {"2026-03-01T14:60", std::nullopt},
        {"2026-03-01T14:05:09.", std::nullopt},
        {"2026-03-01T14:05:09.120 ", std::nullopt},
        {"2026-3-1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalDateTime::parseIso(c.text), c.value) << c.text;

    // A zoned time is the same instant in local time, microseconds kept.
    const auto utc = LocalDateTime::parseIso("2026-03-01T12:00:00.000001Z");
    // 15:30 at three and a half hours east is 12:00 UTC, the same instant as above.
    const auto shifted = LocalDateTime::parseIso("2026-03-01T15:30:00.000001+03:30");
    ASSERT_TRUE(utc && shifted);
    EXPECT_EQ(*utc, *shifted);
    EXPECT_EQ(utc->microsecondOfMillisecond(), 1);
    // QDateTime holds whole milliseconds, so the one microsecond is gone here and the time is
    // exactly 12:00.
    EXPECT_EQ(utc->toQDateTime().toUTC(), QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
}

// A zone that moves an instant out of years 1 to 9999 makes a date no file could keep.
TEST(LocalDateTime, ZonedTimesPastTheCalendarDoNotRead)
{
    // A null array stands for a variable that was not set; it is then unset again instead of being
    // set to an empty text.
    const QByteArray zone = qgetenv("TZ");
    const auto restore = qScopeGuard([&] {
        zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
        // The C library may keep the zone it read before, so tzset makes it look at the variable
        // again after each change.
        tzset();
    });
    for (const char* tz : {"UTC", "UTC-14", "UTC+12"}) { // POSIX signs: UTC-14 is 14 hours east
        qputenv("TZ", tz);
        tzset();
        // Whether such a text reads depends on the zone. The first one is 23:59 on the last day of
        // year 0 in UTC, but 13:59 on 1 January of year 1 when local time is 14 hours ahead. The
        // loop therefore accepts a refusal and checks only the dates that do read.
        for (const char* text : {"0001-01-01T00:00:00+00:01", "0001-01-01T00:00:00+14:00",
                                 "9999-12-31T23:59:59-00:01", "9999-12-31T12:00:00-12:00",
                                 "0001-01-01T23:00:00+00:00", "9999-12-31T00:00:00Z"}) {
            const auto date = LocalDateTime::parseIso(text);
            if (date) { // what reads must write again
                EXPECT_TRUE(date->date().year() >= 1 && date->date().year() <= 9999) << tz << " " << text;
            }
        }
    }
    // The loop ended in another zone, and the exact values below hold for UTC.
    qputenv("TZ", "UTC");
    tzset();
    EXPECT_FALSE(LocalDateTime::parseIso("0001-01-01T00:00:00+00:01"));
    EXPECT_FALSE(LocalDateTime::parseIso("9999-12-31T23:59:59-00:01"));
    // One minute further in than the refused texts: after the shift these are the very first and
    // the very last second of the calendar, and both still read.
    EXPECT_EQ(LocalDateTime::parseIso("0001-01-01T00:01:00+00:01"), LocalDateTime(1, 1, 1, 0, 0, 0));
    EXPECT_EQ(LocalDateTime::parseIso("9999-12-31T23:58:59-00:01"), LocalDateTime(9999, 12, 31, 23, 59, 59));

    // A project whose creation time is such a text opens with the time of reading and saves.
    const LocalDateTime before = LocalDateTime::now();
    // The creation time is the only unusable value here. It must not stop the project from
    // opening, and the time put in its place must be one that can be written again.
    const Project opened = decodeProjectText(
        R"({"format": "vesk-vantrel-project", "created": "0001-01-01T00:00:00+00:01",
            "video": {"path": "/a", "size": 1, "modified": "2026-01-01", "print": "p"}})",
        QStringLiteral("film.vantrel"));
    EXPECT_GE(opened.created(), before);
    EXPECT_NO_THROW(encodeProjectText(opened));
}

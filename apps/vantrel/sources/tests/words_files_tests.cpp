/*
 * Pins down how recognised words are stored on disk: a partial file of JSON lines, with a header
 * and then one line per window, and a final file holding a single JSON list. The format tests work
 * on byte arrays alone and fix the encoding, the header comparison and how far a damaged partial
 * file can still be read. The fixture tests run the same formats through real files in a temporary
 * folder. There the order of calls matters: header, windows, a repair if the reading asks for one,
 * then the final file, whose writing removes the partial one. Failures are expected as
 * WordsFileError, with several messages compared word for word.
 */
#include "sources/words_files.h"

#include "project/project.h"

#include "diagnostics/atomic_file_qt.h"
#include "file_bytes.h"
#include "special_files_posix.h"
#include "test_event_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <functional>

using namespace vantrel::sources;
using vantrel::project::RecognizedWord;
using vantrel::project::RecognizedWords;
using vantrel::project::WordsLocation;
using vantrel::testing::readAll;
using vantrel::testing::writeAll;
using Json = nlohmann::ordered_json;

namespace {

// The header line for audio ordinal 2, without a line end, so that each test can add LF, CR LF or
// nothing. It is compared byte for byte, so key order and the ".0" in the window value count.
const QByteArray kHeader2 =
    R"({"header":{"format":"vesk-vantrel-words","version":1,"audio_read":"pts","audio_ordinal":2,"model":"gigaam-v2-ru","window":20.0}})";

// Gives each test its own folder, which QTemporaryDir removes afterwards. The base name has a
// space and Cyrillic letters, so the file tests cover such names as well.
class WordsFilesTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Must stay below dir: members are initialised in order of declaration, and this one takes the
    // path from it.
    WordsLocation location {dir.path(), QStringLiteral("фильм 1")};
};

} // namespace

TEST(WordsFormat, ExactBytes)
{
    WordsHeader header;
    header.audioOrdinal = 2;
    // The ordered JSON type dumps keys in the order they were inserted, so this also fails when
    // toJson() merely reorders its fields. Only the ordinal is set above; the other values come
    // from the defaults of WordsHeader.
    EXPECT_EQ(QByteArray::fromStdString(Json {{"header", header.toJson()}}.dump()), kHeader2);

    // The second word lies far past the window end of 19.99 used below, and is still expected in
    // the line: the encoder neither drops nor clamps words by the window's bounds.
    const RecognizedWords words {{0.48, 1.0, QStringLiteral(" да")}, {40.9, 41.0, QStringLiteral(" нет")}};
    EXPECT_EQ(encodeWindowLine(words, 0, 19.99),
              R"({"start":0.0,"end":19.99,"words":[{"start":0.48,"end":1.0,"word":" да"},{"start":40.9,"end":41.0,"word":" нет"}]})");
    // The window's own times are kept as they came, unrounded.
    EXPECT_EQ(encodeWindowLine({}, 19.99, 39.990625), R"({"start":19.99,"end":39.990625,"words":[]})");
    EXPECT_EQ(encodeWordsJson({}), "[]");
    EXPECT_EQ(encodeWordsJson(words),
              R"([{"start":0.48,"end":1.0,"word":" да"},{"start":40.9,"end":41.0,"word":" нет"}])");
}

TEST(WordsFormat, FinalFileReadsBackTheSameDoubles)
{
    // Neither 0.1 + 0.2 (0.30000000000000004) nor 1.0 / 3 survives rounding to a few digits, and
    // the comparison below is exact. The second word ends before it starts and contains quotes, so
    // the round trip must keep odd times and escape text.
    const RecognizedWords words {{0.1 + 0.2, 1.0 / 3, QStringLiteral(" «ёлка»")}, {2, 1e-3, QStringLiteral(" \"q\"")}};
    EXPECT_EQ(parseWordsJson(encodeWordsJson(words)), words);
}

TEST(WordsFormat, ExpectedHeaderFollowsTheProjectsAudioTrack)
{
    using vantrel::project::AudioRef;
    using vantrel::project::Project;
    // The ordinal comes from the first number of AudioRef, 3, and not from the 5 after it.
    EXPECT_EQ(expectedWordsHeader(Project({}, AudioRef {3, 5})).audioOrdinal, 3);
    // A project without an audio track falls back to ordinal 1 instead of failing.
    EXPECT_EQ(expectedWordsHeader(Project({}, std::nullopt)).audioOrdinal, 1);
    EXPECT_EQ(expectedWordsHeader(Project({}, std::nullopt)), (WordsHeader {"gigaam-v2-ru", 1, 20.0}));
}

TEST(WordsHeaderMatch, Table)
{
    WordsHeader header;
    header.audioOrdinal = 2;
    const Json base = header.toJson();
    // Each helper changes a fresh copy of base, so no case sees another's edits. Assigning to a
    // key that is absent adds it, which is how the "extra key" case is made.
    const auto with = [&](const char* key, Json value) {
        Json stored = base;
        stored[key] = std::move(value);
        return stored;
    };
    const auto with2 = [&](const char* key, Json value, const char* key2, Json value2) {
        Json stored = base;
        stored[key] = std::move(value);
        stored[key2] = std::move(value2);
        return stored;
    };
    const auto without = [&](const char* key) {
        Json stored = base;
        stored.erase(key);
        return stored;
    };
    struct Case {
        const char* name;
        Json stored;
        bool matches;
    };
    // Numbers are compared by value, so 20 equals 20.0, while a number stored as text does not
    // match. Key order and unknown keys are ignored; a missing or different known key gives false.
    const Case cases[] = {
        {"as written", base, true},
        {"window without a decimal part", with("window", 20), true},
        {"version 1.0", with("version", 1.0), true},
        {"ordinal 2.0", with("audio_ordinal", 2.0), true},
        {"keys in another order", Json::parse(R"({"window":20,"model":"gigaam-v2-ru","audio_ordinal":2,"audio_read":"pts","version":1,"format":"vesk-vantrel-words"})"), true},
        {"extra key", with("extra", "x"), true},
        {"no window", without("window"), false},
        {"other window", with("window", 30.0), false},
        {"other ordinal", with("audio_ordinal", 1), false},
        {"ordinal as text", with("audio_ordinal", "2"), false},
        {"version as text", with("version", "1"), false},
        {"version 2", with("version", 2), false},
        {"other format", with("format", "vesk-words"), false},
        {"no format", without("format"), false},
        {"other audio read", with("audio_read", "samples"), false},
        {"other model", with("model", "whisper"), false},
        {"not an object", Json::array(), false},
        // An earlier mismatch decides before a window that is no number is looked at.
        {"other model and window as text", with2("model", "x", "window", "20"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(header.matches(c.stored), c.matches) << c.name;
    // With all other fields matching, the comparison reaches the window, and a value there that is
    // not a number is an error, not a mismatch. Null throws too, unlike a missing window, which is
    // just false.
    EXPECT_THROW(header.matches(with("window", "20")), WordsFileError);
    EXPECT_THROW(header.matches(with("window", nullptr)), WordsFileError);
}

// Reading goes line by line and stops at the first line it can't use, keeping what came before. In
// "third line cut short" two windows are whole, so their words stay, the resume point is 39.84,
// the end of the second, and the file is marked for repair.
TEST(PartialWordsParse, Table)
{
    // The three windows form a chain, each starting where the one before ends, so the expected
    // resume point shows which window was the last one read.
    const QByteArray w1 = R"({"start":0.0,"end":19.99,"words":[{"start":1.0,"end":1.5,"word":" раз"}]})";
    const QByteArray w2 = R"({"start":19.99,"end":39.84,"words":[{"start":20.0,"end":20.5,"word":" два"}]})";
    const QByteArray w3 = R"({"start":39.84,"end":59.97,"words":[{"start":41.0,"end":41.5,"word":" три"}]})";
    // Dropping the last 20 bytes leaves the JSON object unclosed, like a write that was
    // interrupted.
    const QByteArray torn = w3.left(w3.size() - 20);
    const QByteArray tornInLetter = w3.left(w3.indexOf("три") + 1); // half of "т"
    // resume is the end of the last window accepted, or 0 when there is none. needsRepair tells
    // whether the file has to be mended before more windows are appended.
    struct Case {
        const char* name;
        QByteArray text;
        bool header;
        double resume;
        QStringList words;
        bool needsRepair;
    };
    // needsRepair does not only mean lost words: a last line without its line feed is read in full
    // but still needs repair, since an appended window would run into it. A missing header alone
    // does not ask for repair; it only leaves the header empty.
    const Case cases[] = {
        {"empty file", "", false, 0, {}, false},
        {"header alone", kHeader2 + "\n", true, 0, {}, false},
        {"three windows", kHeader2 + "\n" + w1 + "\n" + w2 + "\n" + w3 + "\n", true, 59.97, {" раз", " два", " три"}, false},
        {"third line cut short", kHeader2 + "\n" + w1 + "\n" + w2 + "\n" + torn, true, 39.84, {" раз", " два"}, true},
        {"cut inside a letter", kHeader2 + "\n" + w1 + "\n" + tornInLetter, true, 19.99, {" раз"}, true},
        {"last line without its line feed", kHeader2 + "\n" + w1, true, 19.99, {" раз"}, true},
        {"no header line", w1 + "\n" + w2 + "\n", false, 39.84, {" раз", " два"}, false},
        {"empty words move the resume point", kHeader2 + "\n" + w1 + "\n" + R"({"start":19.99,"end":40.0,"words":[]})" + "\n",
         true, 40.0, {" раз"}, false},
        {"blank and space-only lines", kHeader2 + "\n\n   \n" + w1 + "\n \t\n" + w2 + "\n\n", true, 39.84, {" раз", " два"}, true},
        {"CR LF and CR line ends", kHeader2 + "\r\n" + w1 + "\r" + w2 + "\r\n", true, 39.84, {" раз", " два"}, false},
        {"a later header replaces", w1 + "\n" + kHeader2 + "\n", true, 19.99, {" раз"}, false},
        {"end null stops", kHeader2 + "\n" + w1 + "\n" + R"({"start":19.99,"end":null,"words":[]})" + "\n" + w2 + "\n",
         true, 19.99, {" раз"}, true},
        {"no end stops", kHeader2 + "\n" + w1 + "\n" + R"({"start":19.99,"words":[]})" + "\n", true, 19.99, {" раз"}, true},
        {"words not a list stops", kHeader2 + "\n" + w1 + "\n" + R"({"start":19.99,"end":40.0,"words":{}})" + "\n",
         true, 19.99, {" раз"}, true},
        {"bad JSON in the middle ends the reading", kHeader2 + "\n" + w1 + "\n{oops\n" + w2 + "\n", true, 19.99, {" раз"}, true},
        // A damaged line keeps the whole lines before it as the resume point.
        {"a line not UTF-8 in the middle ends the reading", kHeader2 + "\n" + w1 + "\n{\"start\":19.99,\"end\":39.84,\"words\":[{\"start\":20.0,\"end\":20.5,\"word\":\" \xd0\"}]}\n" + w2 + "\n",
         true, 19.99, {" раз"}, true},
        {"a header not UTF-8 is no header", "{\"header\":{\"model\":\"\xff\"}}\n" + w1 + "\n", false, 0, {}, true},
        // Ends no run writes: resuming from them would shift every later word.
        {"negative end stops", kHeader2 + "\n" + R"({"start":0.0,"end":-20.0,"words":[{"start":1.0,"end":1.5,"word":" x"}]})"
             + "\n" + w1 + "\n", true, 0, {}, true},
        {"end before the one before stops", kHeader2 + "\n" + w1 + "\n" + w2 + "\n"
             + R"({"start":39.84,"end":19.0,"words":[{"start":41.0,"end":41.5,"word":" x"}]})" + "\n" + w3 + "\n",
         true, 39.84, {" раз", " два"}, true},
        {"end too large for a double stops", kHeader2 + "\n" + w1 + "\n" + R"({"start":19.99,"end":1e400,"words":[]})" + "\n",
         true, 19.99, {" раз"}, true},
        {"an end equal to the one before is read", kHeader2 + "\n" + w1 + "\n" + R"({"start":19.99,"end":19.99,"words":[]})"
             + "\n", true, 19.99, {" раз"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PartialWords read = parsePartialWords(c.text);
        EXPECT_EQ(read.header.has_value(), c.header);
        if (c.header) {
            // The reading hands the header back as JSON without judging it; whether it fits the
            // current settings is a separate question, answered by matches().
            const WordsHeader expected {QStringLiteral("gigaam-v2-ru"), 2, 20.0};
            EXPECT_TRUE(expected.matches(*read.header));
        }
        EXPECT_EQ(read.resumePoint, c.resume);
        // Only the texts are compared here, in order; the words' times are left to the other
        // tests.
        QStringList words;
        for (const RecognizedWord& word : read.words)
            words << word.word;
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(read.needsRepair(), c.needsRepair);
    }
}

// These lines are valid JSON of the wrong shape, and they throw instead of quietly ending the
// reading. Compare the table above, where broken JSON, a missing or null end, or words that are no
// list just stop it.
TEST(PartialWordsParse, ErrorsTable)
{
    const QByteArray w1 = R"({"start":0.0,"end":19.99,"words":[]})";
    const QByteArray cases[] = {
        kHeader2 + "\n[1,2]\n",
        kHeader2 + "\n\"text\"\n",
        kHeader2 + "\n" + R"({"start":0.0,"end":"19.99","words":[]})" + "\n",
        kHeader2 + "\n" + R"({"start":0.0,"end":19.99,"words":[{"start":"1","end":2.0,"word":" a"}]})" + "\n",
        kHeader2 + "\n" + R"({"start":0.0,"end":19.99,"words":[{"start":1.0,"word":" a"}]})" + "\n",
        kHeader2 + "\n" + R"({"start":0.0,"end":19.99,"words":[{"start":1.0,"end":2.0,"word":5}]})" + "\n",
        kHeader2 + "\n" + R"({"start":0.0,"end":19.99,"words":[7]})" + "\n",
    };
    for (const QByteArray& text : cases)
        EXPECT_THROW(parsePartialWords(text), WordsFileError) << text.toStdString();
}

// The final file is read whole or not at all: there is no resume point to fall back to, so damage
// anywhere throws. Empty text is an error too; a transcript without words is "[]".
TEST(FinalWordsParse, ErrorsTable)
{
    const QByteArray cases[] = {
        "",
        "{}",
        R"([{"start":1.0,"end":2.0}])",
        R"([{"start":1.0,"end":"2","word":" a"}])",
        R"([{"start":1.0,"end":2.0,"word":" a"},])",
        "[\"\xff\"]",
    };
    for (const QByteArray& text : cases)
        EXPECT_THROW(parseWordsJson(text), WordsFileError) << text.toStdString();
    // Integers are numbers as well.
    EXPECT_EQ(parseWordsJson(R"([{"start":1,"end":2,"word":" a"}])"), (RecognizedWords {{1, 2, QStringLiteral(" a")}}));
}

// A missing file is an ordinary state, reported as no value and not as an error, and deleting
// files that aren't there does nothing.
TEST_F(WordsFilesTest, MissingFilesReadAsNone)
{
    EXPECT_FALSE(readPartialWords(location).has_value());
    EXPECT_FALSE(readFinalWords(location).has_value());
    EXPECT_NO_THROW(deleteWordsFiles(location));
}

TEST_F(WordsFilesTest, HeaderThenWindowsThenTheFinalFile)
{
    WordsHeader header;
    header.audioOrdinal = 2;
    // Content left from before must vanish: writing the header replaces the whole file, whereas
    // the windows that follow are appended.
    writeAll(location.partialWordsFile(), "old content\n");
    writePartialHeader(location, header);
    EXPECT_EQ(readAll(location.partialWordsFile()), kHeader2 + "\n");

    appendPartialWindow(location, {{1.0, 1.5, QStringLiteral(" раз")}}, 0, 19.99);
    appendPartialWindow(location, {}, 19.99, 39.84);
    EXPECT_EQ(readAll(location.partialWordsFile()),
              kHeader2 + "\n" + R"({"start":0.0,"end":19.99,"words":[{"start":1.0,"end":1.5,"word":" раз"}]})" + "\n"
                  + R"({"start":19.99,"end":39.84,"words":[]})" + "\n");
    const std::optional<PartialWords> read = readPartialWords(location);
    ASSERT_TRUE(read.has_value());
    // The second window has no words, yet its end of 39.84 becomes the resume point, so silent
    // stretches are not recognised again.
    EXPECT_EQ(read->resumePoint, 39.84);
    EXPECT_FALSE(read->needsRepair());

    // Writes the final list and then removes the partial file, so after success only one of the
    // two remains.
    writeFinalWords(location, read->words);
    EXPECT_EQ(readAll(location.wordsFile()), R"([{"start":1.0,"end":1.5,"word":" раз"}])");
    EXPECT_FALSE(QFile::exists(location.partialWordsFile()));
    // Listing the whole folder also catches any temporary file left behind by the write.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList {location.base + ".words.json"});
    EXPECT_EQ(readFinalWords(location), read->words);

    // An existing final file is overwritten, and an empty transcript still leaves a file holding
    // "[]", which differs from having no file at all.
    writeFinalWords(location, {});
    EXPECT_EQ(readAll(location.wordsFile()), "[]");
    deleteWordsFiles(location);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// Appending doesn't depend on a header having been written: the new file then starts with the
// window line itself, a form that the parser reads with no header.
TEST_F(WordsFilesTest, AppendCreatesAMissingFile)
{
    appendPartialWindow(location, {}, 0, 20.0);
    EXPECT_EQ(readAll(location.partialWordsFile()), R"({"start":0.0,"end":20.0,"words":[]})" "\n");
}

TEST_F(WordsFilesTest, RepairCutsBackToTheLinesReadSoLaterWindowsCanBeReadAgain)
{
    const QByteArray w1 = R"({"start":0.0,"end":19.99,"words":[{"start":1.0,"end":1.5,"word":" раз"}]})";
    const QByteArray w2 = R"({"start":19.99,"end":39.84,"words":[]})";
    struct Case {
        const char* name;
        QByteArray text;
        QByteArray kept;
    };
    // kept is the exact file after repair. In the first case the 12 stray bytes of w2 go; in the
    // second nothing goes and the missing line feed is added. Line ends already in the kept part
    // are not rewritten.
    const Case cases[] = {
        {"line cut short", kHeader2 + "\n" + w1 + "\n" + w2.left(12), kHeader2 + "\n" + w1 + "\n"},
        {"line feed missing", kHeader2 + "\n" + w1, kHeader2 + "\n" + w1 + "\n"},
        {"CR LF kept", kHeader2 + "\r\n" + w1 + "\r\n{\"sta", kHeader2 + "\r\n" + w1 + "\r\n"},
        {"end going back", kHeader2 + "\n" + w1 + "\n" + R"({"start":19.99,"end":-1.0,"words":[]})" + "\n",
         kHeader2 + "\n" + w1 + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(location.partialWordsFile(), c.text);
        const std::optional<PartialWords> read = readPartialWords(location);
        ASSERT_TRUE(read && read->needsRepair());
        // The repair works from the result of the reading, so that result must describe the file
        // as it is now, with nothing written in between.
        repairPartialWords(location, *read);
        EXPECT_EQ(readAll(location.partialWordsFile()), c.kept);
        // The new window starts at 19.99, where the kept text ends. Without the repair it would
        // land behind a torn or rejected line, and the next reading would stop before reaching it.
        appendPartialWindow(location, {}, 19.99, 39.84);
        const std::optional<PartialWords> again = readPartialWords(location);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->resumePoint, 39.84);
        // The one word is from w1; the appended window has none.
        EXPECT_EQ(again->words.size(), 1u);
        EXPECT_FALSE(again->needsRepair());
    }
}

// A pipe in the words file's place would hold the read for ever, a device would never end.
TEST_F(WordsFilesTest, WhatIsNoFileIsRefusedAtOnce)
{
    const vantrel::testing::Fifo fifo(vantrel::diagnostics::toFsPath(location.partialWordsFile()));
    // The link leads to a device that yields zero bytes without end, so the check has to look at
    // what the link points to, not at the link.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), location.wordsFile()));
    const struct {
        QString file;
        std::function<void()> read;
    } cases[] = {
        {location.partialWordsFile(), [&] { readPartialWords(location); }},
        {location.wordsFile(), [&] { readFinalWords(location); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Off this thread, so that a read that blocks fails the test instead of holding it.
        const QFuture<QString> reading = QtConcurrent::run([&c] {
            // The error is turned into its text inside the worker, so the test thread can compare
            // plain strings, and a read that ends without an error shows up as a mismatch.
            try {
                c.read();
            } catch (const WordsFileError& e) {
                return e.message();
            }
            return QString();
        });
        // The two-argument arg() fills both places in one pass, so a percent sign in a name or
        // path would not be taken for a placeholder.
        EXPECT_EQ(vantrel::testing::awaitResult(reading),
                  QStringLiteral("файл «%1» не открылся: это не файл: %2").arg(QFileInfo(c.file).fileName(), c.file));
    }
}

TEST_F(WordsFilesTest, ReadErrorsNameTheFile)
{
    writeAll(location.partialWordsFile(), kHeader2 + "\n[]\n");
    try {
        readPartialWords(location);
        FAIL() << "no error";
    } catch (const WordsFileError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Файл расшифровки «фильм 1.words.partial.jsonl» не читается: строка 2 — не объект JSON"));
    }
    writeAll(location.wordsFile(), "{}");
    EXPECT_THROW(readFinalWords(location), WordsFileError);
}

TEST_F(WordsFilesTest, WritesIntoAnUnwritableFolderFail)
{
    // A file where the folder should be.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    writeAll(blocked, "x");
    // Both words files would lie inside "blocked", which is a plain file, so no write can create
    // them.
    const WordsLocation nowhere {blocked, QStringLiteral("v")};
    const struct {
        std::function<void()> write;
        QString message; // the system's reason in Russian, not its English text
    } writes[] = {
        {[&] { writePartialHeader(nowhere, {}); },
         QStringLiteral("файл «v.words.partial.jsonl» не записался: на месте папки — файл")},
        {[&] { appendPartialWindow(nowhere, {}, 0, 20.0); },
         QStringLiteral("файл «v.words.partial.jsonl» не дописался: на месте папки — файл")},
        {[&] { writeFinalWords(nowhere, {}); }, QStringLiteral("файл «v.words.json» не записался: на месте папки — файл")},
    };
    for (const auto& w : writes) {
        try {
            w.write();
            // Records the failure and goes on, so the remaining writes are still tried; FAIL()
            // would leave the test here.
            ADD_FAILURE() << "no error for " << w.message.toStdString();
        } catch (const WordsFileError& e) {
            EXPECT_EQ(e.message(), w.message);
        }
    }
}

TEST_F(WordsFilesTest, AFileFarLargerThanAnyTranscriptIsRefusedWithItsSize)
{
    // Sparse: the size is there at once, the disk holds next to nothing.
    for (const QString& path : {location.wordsFile(), location.partialWordsFile()}) {
        // The file closes when this object goes out of scope at the end of each pass, before any
        // of the reads below.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(1) << 30));
    }
    const std::function<void()> reads[] = {
        [&] { readFinalWords(location); },
        [&] { readPartialWords(location); },
    };
    for (const auto& read : reads) {
        try {
            read();
            ADD_FAILURE() << "a 1 GiB words file was read";
        } catch (const WordsFileError& e) {
            // 1 << 30 bytes is 1024 times 1024 * 1024, which the message gives as 1024 МБ. Only
            // parts of the text are checked, so the rest of the wording can change.
            EXPECT_TRUE(e.message().contains(QStringLiteral("в нём 1024 МБ"))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("Распознайте видео заново"))) << e.message().toStdString();
        }
    }
}

// The partial file may be removed only once the final one is in place; otherwise a failed write
// would lose the words of the whole run.
TEST_F(WordsFilesTest, AFailedFinalWriteKeepsThePartialFile)
{
    writePartialHeader(location, {});
    QDir(dir.path()).mkdir(location.base + ".words.json"); // a folder in the final file's place
    EXPECT_THROW(writeFinalWords(location, {}), WordsFileError);
    EXPECT_TRUE(QFile::exists(location.partialWordsFile()));
}

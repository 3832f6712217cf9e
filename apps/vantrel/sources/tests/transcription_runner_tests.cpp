#include "sources/transcription_runner.h"
#include "sources/testing/fake_recognizer_launcher.h"

#include "diagnostics/testing/log_capture.h"
#include "foundation/current_open_project.h"
#include "project/tests/fake_scheduler.h"

#include "file_bytes.h"
#include "test_event_loop.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

using namespace vantrel::sources;
using vantrel::project::RecognizedWord;
using vantrel::project::RecognizedWords;
using vantrel::project::TranscriptionPhase;
using vantrel::project::WordsLocation;
using vantrel::sources::testing::FakeRecognizerLauncher;
using vantrel::sources::testing::FakeRecognizerRun;
using vantrel::testing::awaitResult;
using vantrel::testing::readAll;
using vantrel::testing::waitUntil;
using vantrel::testing::writeAll;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

QByteArray headerLine(int ordinal)
{
    WordsHeader header;
    header.audioOrdinal = ordinal;
    return QByteArray::fromStdString(Json {{"header", header.toJson()}}.dump()) + '\n';
}

RecognizedWords wordsAt(double start, const char* text)
{
    return {{start, start + 0.5, QString::fromUtf8(text)}};
}

QStringList textsOf(const RecognizedWords& words)
{
    QStringList out;
    for (const RecognizedWord& word : words)
        out << word.word;
    return out;
}

class RunnerTest : public ::testing::Test
{
protected:
    void makeRunner(std::optional<double> duration)
    {
        runner = std::make_unique<TranscriptionRunner>(location, duration, launcher, scheduler);
        QObject::connect(runner.get(), &TranscriptionRunner::changed, [this] { ++changes; });
    }

    // Starts a run and hands back its fake worker.
    FakeRecognizerRun& startRun(int ordinal = 1)
    {
        const size_t before = launcher->runs().size();
        awaitResult(runner->start(ordinal, input, {}));
        if (launcher->runs().size() != before + 1)
            throw std::runtime_error("no worker was started");
        return launcher->lastRun();
    }

    // Waits until the run's exit has been handled (its channel is closed then).
    bool waitExitHandled(const FakeRecognizerRun& run)
    {
        return waitUntil([&] { return run.replies()->isClosed(); });
    }

    bool waitPhase(TranscriptionPhase phase)
    {
        return waitUntil([&] { return runner->phase() == phase; });
    }

    std::vector<Json> records(const char* msg = nullptr) const
    {
        return logs.records(QStringLiteral("speech.run"), msg ? QString::fromUtf8(msg) : QString());
    }

    vantrel::diagnostics::testing::LogCapture logs;
    QTemporaryDir dir;
    WordsLocation location {dir.path(), QStringLiteral("видео")};
    std::shared_ptr<FakeRecognizerLauncher> launcher = std::make_shared<FakeRecognizerLauncher>();
    std::shared_ptr<vantrel::project::testing::FakeScheduler> scheduler =
        std::make_shared<vantrel::project::testing::FakeScheduler>();
    FfmpegAudioInput input {QStringLiteral("/usr/bin/ffmpeg"), QStringLiteral("/v/видео.mkv"), 1};
    std::unique_ptr<TranscriptionRunner> runner;
    int changes = 0;
};

} // namespace

TEST_F(RunnerTest, ANewRunWritesTheHeaderAndEveryWindowThenTheFinalFile)
{
    makeRunner(40.0);
    FakeRecognizerRun& run = startRun(2);
    EXPECT_EQ(runner->phase(), TranscriptionPhase::running);
    EXPECT_EQ(run.request().input, input);
    EXPECT_EQ(run.request().startAt, 0.0);
    EXPECT_EQ(run.request().modelType, QStringLiteral("nemo_transducer"));
    EXPECT_EQ(run.request().threads, recognizerThreads());
    EXPECT_FALSE(run.request().libraryFolder.has_value());
    EXPECT_EQ(readAll(location.partialWordsFile()), headerLine(2));

    run.ready(QStringLiteral("1.23.2"));
    run.window(0, 19.99, wordsAt(1, " раз"));
    run.window(19.99, 39.5, {});
    ASSERT_TRUE(waitUntil([&] { return readAll(location.partialWordsFile()).count('\n') == 3; }));
    EXPECT_EQ(runner->windows(), 2);
    EXPECT_EQ(runner->doneTo(), 39.5);
    EXPECT_EQ(runner->progress(), 39.5 / 40);

    RecognizedWords finished;
    runner->setOnFinished([&](const RecognizedWords& words) { finished = words; });
    run.done();
    ASSERT_TRUE(waitExitHandled(run));
    EXPECT_EQ(runner->phase(), TranscriptionPhase::done);
    EXPECT_EQ(textsOf(finished), QStringList {" раз"});
    EXPECT_EQ(readAll(location.wordsFile()), R"([{"start":1.0,"end":1.5,"word":" раз"}])");
    EXPECT_FALSE(QFile::exists(location.partialWordsFile()));

    const auto engine = logs.records(QStringLiteral("speech.engine"));
    ASSERT_EQ(engine.size(), 1u);
    EXPECT_EQ(engine[0]["data"]["ort_version"], "1.23.2");
    const auto begun = records("Распознавание начато");
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_EQ(begun[0]["data"]["audio_ordinal"], 2);
    EXPECT_EQ(begun[0]["data"]["duration_s"], 40);
    EXPECT_EQ(begun[0]["data"]["model"], "gigaam-v2-ru");
    ASSERT_EQ(records("Распознавание закончено").size(), 1u);
    EXPECT_EQ(records("Распознавание закончено")[0]["data"]["words"], 1);
}

TEST_F(RunnerTest, SpeechEndTable)
{
    struct Case {
        const char* name;
        std::optional<double> duration;
        double resumeFrom;
        double doneTo;
        QStringList tail;
        TranscriptionPhase phase;
        const char* errorStart; // failed runs
        bool trackEnded;
    };
    const Case cases[] = {
        {"duration unknown", std::nullopt, 0, 10, {}, TranscriptionPhase::done, nullptr, false},
        {"duration 0", 0.0, 0, 10, {}, TranscriptionPhase::done, nullptr, false},
        {"within 15 s of the end", 100.0, 0, 85.0, {}, TranscriptionPhase::done, nullptr, false},
        {"interrupted", 100.0, 0, 84.9, {}, TranscriptionPhase::failed,
         "звук кончился на 1:25 из 1:40 — ffmpeg перестал его отдавать. Так бывает при сбое чтения по сети.", false},
        // ffmpeg's English stays in the log; a line the program knows is told by its meaning.
        {"interrupted with an error tail", 100.0, 0, 84.9, {" first ", "  ", "last line \n"}, TranscriptionPhase::failed,
         "звук кончился на 1:25 из 1:40 — ffmpeg перестал его отдавать. Так бывает", false},
        {"interrupted by a read error", 100.0, 0, 84.9, {"/v/film.mkv: Input/output error"}, TranscriptionPhase::failed,
         "звук кончился на 1:25 из 1:40 — ffmpeg перестал его отдавать (файл видео не читается с диска). Так бывает",
         false},
        {"track ended: less than a second further", 100.0, 84.5, 84.9, {}, TranscriptionPhase::done, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(location.wordsFile());
        if (c.resumeFrom > 0)
            writeAll(location.partialWordsFile(),
                     headerLine(1) + encodeWindowLine(wordsAt(80, " раньше"), 64.5, c.resumeFrom) + '\n');
        else
            QFile::remove(location.partialWordsFile());
        makeRunner(c.duration);
        const size_t recordsBefore = logs.records().size();
        FakeRecognizerRun& run = startRun();
        EXPECT_EQ(run.request().startAt, c.resumeFrom);
        run.ready();
        run.window(c.resumeFrom, c.doneTo, wordsAt(c.doneTo - 1, " слово"));
        run.done(c.tail);
        ASSERT_TRUE(waitExitHandled(run));
        EXPECT_EQ(runner->phase(), c.phase);
        const std::vector<Json> all = logs.records();
        const std::vector<Json> mine(all.begin() + qsizetype(recordsBefore), all.end());
        const auto count = [&](const char* msg) {
            return std::count_if(mine.begin(), mine.end(), [&](const Json& r) { return r["msg"] == msg; });
        };
        if (c.errorStart) {
            ASSERT_TRUE(runner->error().has_value());
            EXPECT_TRUE(runner->error()->startsWith(QString::fromUtf8(c.errorStart))) << runner->error()->toStdString();
            EXPECT_TRUE(runner->error()->endsWith(QStringLiteral("продолжение это покажет и закончит распознавание.")));
            EXPECT_TRUE(QFile::exists(location.partialWordsFile()));
            EXPECT_FALSE(QFile::exists(location.wordsFile()));
            ASSERT_EQ(count("Звук кончился раньше видео — распознавание прервано"), 1);
            const auto warn = *std::find_if(mine.begin(), mine.end(), [](const Json& r) { return r["level"] == "WARN"; });
            EXPECT_EQ(warn["data"]["done_to"], 85);
            EXPECT_EQ(warn["data"]["duration_s"], 100);
            EXPECT_EQ(warn["data"]["windows"], 1);
            QStringList logged;
            for (const QString& line : c.tail)
                if (!line.trimmed().isEmpty())
                    logged << line.trimmed();
            EXPECT_EQ(warn["data"]["error"], logged.join(QStringLiteral(" | ")).toStdString());
        } else {
            EXPECT_FALSE(runner->error().has_value());
            EXPECT_FALSE(QFile::exists(location.partialWordsFile()));
            EXPECT_EQ(parseWordsJson(readAll(location.wordsFile())), runner->words());
            EXPECT_EQ(count("Распознавание закончено"), 1);
        }
        EXPECT_EQ(count("Дальше звука нет — дорожка короче видео"), c.trackEnded ? 1 : 0);
        if (c.trackEnded) {
            EXPECT_EQ(textsOf(runner->words()), (QStringList {" раньше", " слово"}));
        }
    }
}

TEST(SpeechEndJudgement, Table)
{
    struct Case {
        std::optional<double> duration;
        double doneTo;
        double resumeFrom;
        SpeechEnd end;
    };
    const Case cases[] = {
        {std::nullopt, 0, 0, SpeechEnd::complete},
        {0.0, 0, 0, SpeechEnd::complete},
        {-1.0, 0, 0, SpeechEnd::complete},
        {100.0, 85.0, 0, SpeechEnd::complete},
        {100.0, 120.0, 0, SpeechEnd::complete},
        {100.0, 84.9, 0, SpeechEnd::interrupted},
        {100.0, 84.9, 83.9, SpeechEnd::interrupted}, // exactly one second further
        {100.0, 84.9, 84.5, SpeechEnd::trackEnded},
        {100.0, 30.0, 30.0, SpeechEnd::trackEnded},
    };
    for (const Case& c : cases)
        EXPECT_EQ(judgeSpeechEnd(c.duration, c.doneTo, c.resumeFrom), c.end)
            << c.duration.value_or(-99) << " " << c.doneTo << " " << c.resumeFrom;
}

TEST_F(RunnerTest, AMatchingPartialFileIsContinuedWithItsWordsFirst)
{
    writeAll(location.partialWordsFile(), headerLine(1) + encodeWindowLine(wordsAt(1, " раз"), 0, 19.99) + '\n'
                                              + encodeWindowLine(wordsAt(30, " два"), 19.99, 59.97) + '\n');
    makeRunner(120.0);
    FakeRecognizerRun& run = startRun();
    EXPECT_EQ(run.request().startAt, 59.97);
    EXPECT_EQ(runner->resumeFrom(), 59.97);
    EXPECT_EQ(runner->doneTo(), 59.97);
    EXPECT_EQ(textsOf(runner->words()), (QStringList {" раз", " два"}));
    const auto continued = records("Распознавание продолжено");
    ASSERT_EQ(continued.size(), 1u);
    EXPECT_EQ(continued[0]["data"]["resume_from"], 60);
    EXPECT_TRUE(records("Начатая расшифровка другим способом — заново").empty());

    run.ready();
    run.window(59.97, 79.9, wordsAt(61, " три"));
    run.window(79.9, 119.0, wordsAt(100, " четыре"));
    run.done();
    ASSERT_TRUE(waitExitHandled(run));
    ASSERT_EQ(runner->phase(), TranscriptionPhase::done);
    EXPECT_EQ(textsOf(*readFinalWords(location)), (QStringList {" раз", " два", " три", " четыре"}));
}

TEST_F(RunnerTest, APartialFileOfAnotherTrackOrWithoutHeaderStartsAgain)
{
    struct Case {
        const char* name;
        QByteArray file;
        const char* reason;
    };
    const QByteArray window = encodeWindowLine(wordsAt(1, " раз"), 0, 19.99) + '\n';
    const Case cases[] = {
        {"another audio ordinal", headerLine(2) + window, "header_mismatch"},
        {"no header", window, "no_header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(location.partialWordsFile(), c.file);
        makeRunner(std::nullopt);
        const size_t before = records("Начатая расшифровка другим способом — заново").size();
        FakeRecognizerRun& run = startRun(1);
        EXPECT_EQ(run.request().startAt, 0.0);
        EXPECT_TRUE(runner->words().empty());
        EXPECT_EQ(readAll(location.partialWordsFile()), headerLine(1));
        const auto restarted = records("Начатая расшифровка другим способом — заново");
        ASSERT_EQ(restarted.size(), before + 1);
        EXPECT_EQ(restarted.back()["data"]["reason"], c.reason);
        runner.reset();
    }
}

TEST_F(RunnerTest, ALineCutShortIsRepairedBeforeTheResumedRunAppends)
{
    const QByteArray first = encodeWindowLine(wordsAt(1, " раз"), 0, 19.99) + '\n';
    const QByteArray second = encodeWindowLine(wordsAt(21, " два"), 19.99, 39.84);
    writeAll(location.partialWordsFile(), headerLine(1) + first + second.left(second.size() / 2));
    makeRunner(std::nullopt);
    FakeRecognizerRun& run = startRun();
    EXPECT_EQ(run.request().startAt, 19.99);
    EXPECT_EQ(readAll(location.partialWordsFile()), headerLine(1) + first);

    run.ready();
    run.window(19.99, 39.9, wordsAt(22, " снова"));
    ASSERT_TRUE(waitUntil([&] { return readAll(location.partialWordsFile()).count('\n') == 3; }));
    run.stopped();
    ASSERT_TRUE(waitExitHandled(run));

    // Interrupted again: the next start still makes progress and loses no window.
    const std::optional<PartialWords> read = readPartialWords(location);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->resumePoint, 39.9);
    EXPECT_EQ(textsOf(read->words), (QStringList {" раз", " снова"}));
    FakeRecognizerRun& next = startRun();
    EXPECT_EQ(next.request().startAt, 39.9);
}

TEST_F(RunnerTest, AStopBeforeReadyReachesTheWorkerAtReady)
{
    makeRunner(std::nullopt);
    FakeRecognizerRun& run = startRun();
    runner->stop();
    EXPECT_EQ(runner->phase(), TranscriptionPhase::stopping);
    EXPECT_EQ(run.stopRequests(), 0);
    run.ready();
    ASSERT_TRUE(waitUntil([&] { return run.stopRequests() == 1; }));
    run.stopped();
    ASSERT_TRUE(waitExitHandled(run));
    EXPECT_EQ(runner->phase(), TranscriptionPhase::idle);
    EXPECT_EQ(readAll(location.partialWordsFile()), headerLine(1));
    ASSERT_EQ(records("Распознавание остановлено").size(), 1u);
    EXPECT_EQ(records("Распознавание остановлено")[0]["data"]["windows"], 0);
}

TEST_F(RunnerTest, AStopAfterReadyIsSentAtOnce)
{
    makeRunner(std::nullopt);
    launcher->autoReady = true;
    launcher->answerStop = true;
    FakeRecognizerRun& run = startRun();
    ASSERT_TRUE(waitUntil([&] { return !logs.records(QStringLiteral("speech.engine")).empty(); }));
    runner->stop();
    EXPECT_EQ(run.stopRequests(), 1);
    ASSERT_TRUE(waitPhase(TranscriptionPhase::idle));
    // Stop does nothing unless running.
    runner->stop();
    EXPECT_EQ(run.stopRequests(), 1);
    EXPECT_EQ(runner->phase(), TranscriptionPhase::idle);
}

TEST_F(RunnerTest, TwoQuickStartsRunOneWorker)
{
    makeRunner(std::nullopt);
    QFuture<void> first = runner->start(1, input, {});
    QFuture<void> second = runner->start(1, input, {});
    EXPECT_TRUE(runner->isStarting());
    awaitResult(first);
    awaitResult(second);
    EXPECT_EQ(launcher->runs().size(), 1u);
    EXPECT_EQ(runner->phase(), TranscriptionPhase::running);
    // Nor while running or stopping.
    awaitResult(runner->start(1, input, {}));
    runner->stop();
    awaitResult(runner->start(1, input, {}));
    EXPECT_EQ(launcher->runs().size(), 1u);
}

TEST_F(RunnerTest, MessagesWaitWhileAHandlerRunsANestedEventLoop)
{
    makeRunner(std::nullopt);
    FakeRecognizerRun& run = startRun();
    run.ready();
    run.window(0, 19.99, wordsAt(1, " раз"));
    run.window(19.99, 39.99, wordsAt(21, " два"));

    // A listener that opens a modal dialog at the first window; the second window, already
    // queued, must not be handled inside it.
    int windowsSeenInDialog = -1;
    bool dialogShown = false;
    QObject::connect(runner.get(), &TranscriptionRunner::changed, [&] {
        if (dialogShown || runner->windows() != 1)
            return;
        dialogShown = true;
        QDialog dialog;
        // Posted after the second window, so it runs once that has been delivered.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                windowsSeenInDialog = runner->windows();
                dialog.accept();
            },
            Qt::QueuedConnection);
        dialog.exec();
    });
    ASSERT_TRUE(waitUntil([&] { return runner->windows() == 2; }));
    EXPECT_EQ(windowsSeenInDialog, 1);

    // The same from the finished handler: the exit waits until the handler has returned.
    bool closedInDialog = true;
    TranscriptionPhase phaseInDialog = TranscriptionPhase::idle;
    runner->setOnFinished([&](const RecognizedWords& words) {
        EXPECT_EQ(textsOf(words), (QStringList {" раз", " два"}));
        QDialog dialog;
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                closedInDialog = run.replies()->isClosed();
                phaseInDialog = runner->phase();
                dialog.accept();
            },
            Qt::QueuedConnection);
        dialog.exec();
    });
    run.done();
    ASSERT_TRUE(waitExitHandled(run));
    EXPECT_FALSE(closedInDialog);
    EXPECT_EQ(phaseInDialog, TranscriptionPhase::done);
    EXPECT_EQ(textsOf(*readFinalWords(location)), (QStringList {" раз", " два"}));
}

TEST_F(RunnerTest, DisposeWhileRunningStopsTheWorkerAndIgnoresWhatFollows)
{
    makeRunner(std::nullopt);
    FakeRecognizerRun& run = startRun();
    run.ready();
    run.window(0, 19.99, wordsAt(1, " раз"));
    ASSERT_TRUE(waitUntil([&] { return readAll(location.partialWordsFile()).count('\n') == 2; }));
    const int changesBefore = changes;
    runner->dispose();
    EXPECT_TRUE(runner->isDisposed());
    EXPECT_EQ(run.stopRequests(), 1);
    run.window(19.99, 39.99, wordsAt(21, " поздно"));
    run.stopped();
    ASSERT_TRUE(waitExitHandled(run));
    EXPECT_EQ(changes, changesBefore);
    EXPECT_TRUE(records("Распознавание остановлено").empty());
    EXPECT_EQ(readPartialWords(location)->resumePoint, 19.99);
    // A disposed runner starts nothing.
    awaitResult(runner->start(1, input, {}));
    EXPECT_EQ(launcher->runs().size(), 1u);
}

TEST_F(RunnerTest, DisposeBeforeReadyStopsTheWorkerAtReady)
{
    makeRunner(std::nullopt);
    FakeRecognizerRun& run = startRun();
    runner->dispose();
    run.ready();
    ASSERT_TRUE(waitUntil([&] { return run.stopRequests() == 1; }));
    run.stopped();
    ASSERT_TRUE(waitExitHandled(run));
}

TEST_F(RunnerTest, DestroyingARunningRunnerLeavesTheWorkerHarmless)
{
    makeRunner(std::nullopt);
    FakeRecognizerRun& run = startRun();
    run.ready();
    ASSERT_TRUE(waitUntil([&] { return !logs.records(QStringLiteral("speech.engine")).empty(); }));
    runner.reset();
    EXPECT_EQ(run.stopRequests(), 1);
    run.window(0, 19.99, {});
    run.stopped();
    bool marker = false;
    QMetaObject::invokeMethod(qApp, [&] { marker = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return marker; }));
    EXPECT_EQ(readAll(location.partialWordsFile()), headerLine(1));
}

TEST_F(RunnerTest, AWindowThatCannotBeWrittenFailsTheRunAndTheFailureStays)
{
    makeRunner(std::nullopt);
    FakeRecognizerRun& run = startRun();
    run.ready();
    run.window(0, 19.99, wordsAt(1, " раз"));
    ASSERT_TRUE(waitUntil([&] { return readAll(location.partialWordsFile()).count('\n') == 2; }));
    // A folder where the partial file was.
    QFile::remove(location.partialWordsFile());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QFileInfo(location.partialWordsFile()).fileName()));

    run.window(19.99, 39.99, wordsAt(21, " два"));
    ASSERT_TRUE(waitPhase(TranscriptionPhase::failed));
    EXPECT_EQ(run.stopRequests(), 1);
    ASSERT_TRUE(runner->error().has_value());
    EXPECT_TRUE(runner->error()->startsWith(QStringLiteral("расшифровка не записывается: "))) << runner->error()->toStdString();
    EXPECT_EQ(textsOf(runner->words()), (QStringList {" раз", " два"}));
    run.stopped();
    ASSERT_TRUE(waitExitHandled(run));
    EXPECT_EQ(runner->phase(), TranscriptionPhase::failed);
    EXPECT_TRUE(runner->error()->startsWith(QStringLiteral("расшифровка не записывается: ")));
    const auto failed = records("Распознавание не удалось");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["level"], "ERROR");
    EXPECT_EQ(failed[0]["data"]["stage"], "write");
}

TEST_F(RunnerTest, WindowsAfterAFailedWriteLeaveNoGapInTheFile)
{
    makeRunner(std::nullopt);
    FakeRecognizerRun& run = startRun();
    run.ready();
    // The file cannot be appended while a folder stands in its place ...
    QFile::remove(location.partialWordsFile());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QFileInfo(location.partialWordsFile()).fileName()));
    run.window(0, 19.99, wordsAt(1, " раз"));
    ASSERT_TRUE(waitPhase(TranscriptionPhase::failed));
    // ... and could be again for a window the worker sent before it stopped.
    ASSERT_TRUE(QDir(dir.path()).rmdir(QFileInfo(location.partialWordsFile()).fileName()));
    writeAll(location.partialWordsFile(), headerLine(1));
    run.window(19.99, 39.99, wordsAt(21, " два"));
    run.stopped();
    ASSERT_TRUE(waitExitHandled(run));
    EXPECT_EQ(readAll(location.partialWordsFile()), headerLine(1));
}

TEST_F(RunnerTest, AFinalFileThatCannotBeWrittenFailsAndKeepsThePartialFile)
{
    makeRunner(std::nullopt);
    FakeRecognizerRun& run = startRun();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QFileInfo(location.wordsFile()).fileName()));
    bool finished = false;
    runner->setOnFinished([&](const RecognizedWords&) { finished = true; });
    run.ready();
    run.window(0, 19.99, wordsAt(1, " раз"));
    run.done();
    ASSERT_TRUE(waitExitHandled(run));
    EXPECT_EQ(runner->phase(), TranscriptionPhase::failed);
    EXPECT_TRUE(runner->error()->startsWith(QStringLiteral("готовая расшифровка не записалась: ")));
    EXPECT_FALSE(finished);
    EXPECT_EQ(readPartialWords(location)->resumePoint, 19.99);
}

TEST_F(RunnerTest, FailuresOfTheWorkerTable)
{
    const QByteArray earlier = headerLine(1) + encodeWindowLine(wordsAt(1, " раз"), 0, 19.99) + '\n';
    struct Case {
        const char* name;
        QByteArray partialBefore; // empty: none
        std::function<void(FakeRecognizerRun&)> play;
        const char* stage;
        const char* error;
        const char* detail;                // logged, never shown; empty: not logged
        std::optional<double> resumeAfter; // of the partial file; none: no file is left
    };
    const Case cases[] = {
        {"init", {}, [](FakeRecognizerRun& run) { run.error("init", "нет модели"); }, "init", "нет модели", "", {}},
        {"audio before the first window", {},
         [](FakeRecognizerRun& run) {
             run.ready();
             run.post(WorkerError {"audio", "ffmpeg не прочитал звук (код 1): в файле нет этой звуковой дорожки",
                                   "Stream map '0:a:0' matches no streams. | To ignore this, add a trailing '?' to the map."});
             run.exit();
         },
         "audio", "ffmpeg не прочитал звук (код 1): в файле нет этой звуковой дорожки",
         "Stream map '0:a:0' matches no streams. | To ignore this, add a trailing '?' to the map.", {}},
        {"exit without a final message", {}, [](FakeRecognizerRun& run) { run.ready(); run.exit(); }, "exit",
         "распознавание прервалось без объяснения", "", {}},
        {"audio after a window", {},
         [](FakeRecognizerRun& run) {
             run.ready();
             run.window(0, 19.99, wordsAt(1, " раз"));
             run.error("audio", "x");
         },
         "audio", "x", "", 19.99},
        {"a continued run before its first window", earlier,
         [](FakeRecognizerRun& run) { run.ready(); run.error("audio", "x"); }, "audio", "x", "", 19.99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(location.partialWordsFile());
        if (!c.partialBefore.isEmpty())
            writeAll(location.partialWordsFile(), c.partialBefore);
        makeRunner(std::nullopt);
        FakeRecognizerRun& run = startRun();
        c.play(run);
        ASSERT_TRUE(waitExitHandled(run));
        EXPECT_EQ(runner->phase(), TranscriptionPhase::failed);
        EXPECT_EQ(runner->error(), QString::fromUtf8(c.error));
        const auto failed = records("Распознавание не удалось");
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(failed.back()["data"]["stage"], c.stage);
        EXPECT_EQ(failed.back()["data"]["error"], c.error);
        EXPECT_EQ(failed.back()["data"].value("detail", ""), c.detail);
        const std::optional<PartialWords> left = readPartialWords(location);
        EXPECT_EQ(left.has_value(), c.resumeAfter.has_value()) << "a header alone offers to continue from 0";
        if (left && c.resumeAfter) {
            EXPECT_EQ(left->resumePoint, *c.resumeAfter);
        }
    }
}

TEST_F(RunnerTest, AWorkerThatCannotBeStartedFailsAtSpawn)
{
    makeRunner(std::nullopt);
    launcher->failStart = QStringLiteral("нет потока");
    awaitResult(runner->start(1, input, {}));
    EXPECT_EQ(runner->phase(), TranscriptionPhase::failed);
    EXPECT_EQ(runner->error(), QStringLiteral("нет потока"));
    EXPECT_EQ(records("Распознавание не удалось").back()["data"]["stage"], "spawn");
    EXPECT_FALSE(readPartialWords(location)) << "no header left behind";
    // The system's own English (a thread the system would not make) stays in the log's detail.
    launcher->failStart.reset();
    launcher->failStartWith = std::make_error_code(std::errc::resource_unavailable_try_again);
    const std::string systemText = std::system_error(*launcher->failStartWith, "thread").what();
    awaitResult(runner->start(1, input, {}));
    EXPECT_EQ(runner->phase(), TranscriptionPhase::failed);
    EXPECT_EQ(runner->error(), QStringLiteral("ошибка системы с кодом %1").arg(EAGAIN));
    EXPECT_EQ(records("Распознавание не удалось").back()["data"]["detail"], systemText);
    // A later start works.
    launcher->failStartWith.reset();
    startRun();
    EXPECT_EQ(runner->phase(), TranscriptionPhase::running);
    EXPECT_FALSE(runner->error().has_value());
}

TEST_F(RunnerTest, AnUnreadablePartialFileFailsTheStartBeforeThePhaseChanges)
{
    writeAll(location.partialWordsFile(), headerLine(1) + "[1]\n");
    makeRunner(std::nullopt);
    EXPECT_THROW(awaitResult(runner->start(1, input, {})), WordsFileError);
    EXPECT_EQ(runner->phase(), TranscriptionPhase::idle);
    EXPECT_TRUE(launcher->runs().empty());
    EXPECT_FALSE(runner->isStarting());
    EXPECT_EQ(readAll(location.partialWordsFile()), headerLine(1) + "[1]\n");
}

TEST_F(RunnerTest, MessagesOfAnEarlierRunAreIgnored)
{
    makeRunner(std::nullopt);
    FakeRecognizerRun& first = startRun();
    first.ready();
    first.post(WorkerStopped {0, {}}); // stopped, but its exit has not come yet
    ASSERT_TRUE(waitPhase(TranscriptionPhase::idle));
    FakeRecognizerRun& second = startRun();
    first.window(0, 19.99, wordsAt(1, " чужое"));
    first.exit();
    second.ready();
    second.window(0, 19.99, wordsAt(1, " своё"));
    ASSERT_TRUE(waitUntil([&] { return runner->windows() == 1; }));
    EXPECT_EQ(textsOf(runner->words()), QStringList {" своё"});
    EXPECT_EQ(runner->phase(), TranscriptionPhase::running);
    EXPECT_TRUE(first.replies()->isClosed());
}

TEST_F(RunnerTest, TheOpenProjectIsSavedBeforeTheRunStarts)
{
    struct HeldSave : vantrel::foundation::OpenProject {
        QPromise<void> promise;
        int saves = 0;
        QFuture<void> saveNow() override
        {
            ++saves;
            promise.start();
            return promise.future();
        }
    };
    auto open = std::make_shared<HeldSave>();
    vantrel::foundation::setCurrentOpenProject(open);
    const std::shared_ptr<void> unpublish(nullptr, [&](void*) { vantrel::foundation::clearCurrentOpenProject(open.get()); });
    makeRunner(std::nullopt);
    QFuture<void> started = runner->start(1, input, {});
    EXPECT_EQ(open->saves, 1);
    bool marker = false;
    QMetaObject::invokeMethod(qApp, [&] { marker = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return marker; }));
    EXPECT_TRUE(launcher->runs().empty());
    EXPECT_FALSE(QFile::exists(location.partialWordsFile()));
    open->promise.finish();
    awaitResult(started);
    EXPECT_EQ(launcher->runs().size(), 1u);
}

TEST_F(RunnerTest, RtfStopwatchAndRemainingEstimate)
{
    makeRunner(100.0);
    FakeRecognizerRun& run = startRun();
    run.ready();
    scheduler->advance(4s);
    run.window(0, 20.0, {});
    ASSERT_TRUE(waitUntil([&] { return runner->windows() == 1; }));
    EXPECT_FALSE(runner->remainingEstimate().has_value()) << "less than 5 s elapsed";
    scheduler->advance(6s);
    EXPECT_EQ(runner->remainingEstimate(), 40); // (100 − 20) × 10 / 20
    EXPECT_EQ(runner->progress(), 0.2);
    scheduler->advance(20s);
    run.window(20.0, 60.0, {});
    run.window(60.0, 90.0, {});
    run.done();
    ASSERT_TRUE(waitExitHandled(run));
    scheduler->advance(60s); // the stopwatch stopped at "done"
    const auto finished = records("Распознавание закончено");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]["data"]["ms"], 30000);
    EXPECT_EQ(finished[0]["data"]["audio_s"], 90);
    EXPECT_EQ(finished[0]["data"]["rtf"], 0.333);
    EXPECT_EQ(finished[0]["data"]["windows"], 3);

    // 30000 ms for 60 s gives 0.5; no progress gives null.
    struct Case {
        double resumeFrom;
        double doneTo;
        Json rtf;
    };
    const Case cases[] = {{0, 60.0, 0.5}, {30.0, 30.0, nullptr}};
    for (const Case& c : cases) {
        if (c.resumeFrom > 0)
            writeAll(location.partialWordsFile(), headerLine(1) + encodeWindowLine({}, 0, c.resumeFrom) + '\n');
        makeRunner(std::nullopt);
        FakeRecognizerRun& next = startRun();
        next.ready();
        scheduler->advance(30s);
        if (c.doneTo > c.resumeFrom)
            next.window(c.resumeFrom, c.doneTo, {});
        next.done();
        ASSERT_TRUE(waitExitHandled(next));
        EXPECT_EQ(records("Распознавание закончено").back()["data"]["rtf"], c.rtf);
    }
}

TEST_F(RunnerTest, ReadResumePoint)
{
    makeRunner(std::nullopt);
    WordsHeader first;
    WordsHeader second;
    second.audioOrdinal = 2;
    EXPECT_EQ(awaitResult(runner->readResumePoint(first)), std::nullopt);
    writeAll(location.partialWordsFile(), headerLine(1) + encodeWindowLine({}, 0, 19.99) + '\n');
    EXPECT_EQ(awaitResult(runner->readResumePoint(first)), 19.99);
    EXPECT_EQ(awaitResult(runner->readResumePoint(second)), std::nullopt);
    writeAll(location.partialWordsFile(), headerLine(1) + "7\n");
    EXPECT_THROW(awaitResult(runner->readResumePoint(first)), WordsFileError);
}

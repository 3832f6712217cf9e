// The worker end to end through the real sherpa-onnx and ONNX Runtime with a tiny transducer of
// our own (scripts/make-tiny-speech-model): loud frames after anything but " да" give " да", the
// first quiet frame after it gives " ", so every noise burst becomes one word.
#include "sources/speech_worker.h"
#include "sources/transcription_runner.h"
#include "sources/speech_worker_run.h"
#include "speech_run_support.h"

#include "temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "test_event_loop.h"

#include <gtest/gtest.h>

using namespace vantrel::sources;
using namespace vantrel::sources::testing;
using vantrel::project::RecognizedWord;
using vantrel::project::RecognizedWords;

namespace {

// Both macros have to expand to string literals, because QStringLiteral builds its text at compile
// time.
const QString kModel = QStringLiteral(VANTREL_TINY_MODEL_DIR);
const QString kLibraries = QStringLiteral(VANTREL_SHERPA_ONNX_DIR);

// GoogleTest builds a new fixture object for each test, so every test has its own temporary folder
// and names such as "one.wav" can be reused from test to test.
class SpeechRecognition : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so a machine
        // without the library or without ffmpeg on its path stops here, before a worker is
        // started.
        ASSERT_TRUE(QFileInfo::exists(kLibraries + "/libsherpa-onnx-c-api.so"))
            << "no sherpa-onnx in " << kLibraries.toStdString() << ": run scripts/bootstrap";
        ASSERT_FALSE(ffmpegPath().isEmpty());
    }

    // Builds a request whose model, library folder and ffmpeg are all usable. A test that needs a
    // damaged model overwrites single fields of the result, so the field it changed is the one
    // cause of the failure it expects.
    RecognizerStartRequest request(const QString& audio, double startAt = 0) const
    {
        RecognizerStartRequest r;
        r.input = {ffmpegPath(), audio, 1};
        // The folder comes first, then the four files inside it. It is a field of its own: the
        // refusal texts below name this folder even when one of the file paths points elsewhere.
        r.model = {kModel, kModel + "/encoder.onnx", kModel + "/decoder.onnx", kModel + "/joiner.onnx",
                   kModel + "/tokens.txt"};
        r.threads = 1;
        r.startAt = startAt;
        r.libraryFolder = kLibraries;
        return r;
    }

    // The bursts are pairs of start and end seconds, and seconds is the length of the whole track.
    // Using a name twice in one test overwrites the earlier file.
    QString audio(const QString& name, const std::vector<std::pair<double, double>>& bursts, double seconds)
    {
        return writeAudio(QDir(QString::fromStdString(m_temp.path().string())).filePath(name), noiseBursts(bursts),
                          seconds);
    }

    vantrel::testing::TempFolder m_temp;
};

// Keeps the windows in the order they arrived and drops the other kinds. The windows are copies,
// so they do not depend on the message list afterwards.
std::vector<WorkerWindow> windowsOf(const std::vector<WorkerMessage>& messages)
{
    std::vector<WorkerWindow> windows;
    for (const WorkerMessage& m : messages)
        if (const auto* w = std::get_if<WorkerWindow>(&m))
            windows.push_back(*w);
    return windows;
}

} // namespace

TEST_F(SpeechRecognition, WordsKeepTheirTimesInEveryWindow)
{
    // The track is 25 s long so that it needs two windows: two bursts fall into the first and the
    // one at 21.0 s into the second.
    const QString track = audio("bursts.wav", {{0.48, 1.0}, {1.6, 2.2}, {21.0, 21.5}}, 25);
    const auto messages = runToExit(*speechRecognizerLauncher(), request(track));
    // The exact sequence is asserted before anything is indexed: std::get throws when a message is
    // of another kind, and messages[3] needs at least four entries.
    ASSERT_EQ(kindsOf(messages), (std::vector<std::string> {"ready", "window", "window", "done", "exit"}));
    const auto& ready = std::get<WorkerReady>(messages[0]);
    EXPECT_TRUE(ready.control);
    // Asserted rather than expected, because the next line dereferences the version.
    ASSERT_TRUE(ready.ortVersion) << "ONNX Runtime lies in the library folder";
    EXPECT_FALSE(ready.ortVersion->isEmpty());

    // Silence from 16 s on: the cut lies in the middle of the first frame of the search span, and
    // the third burst is recognised in the second window at its own time in the track.
    const auto windows = windowsOf(messages);
    EXPECT_DOUBLE_EQ(windows[0].start, 0);
    EXPECT_DOUBLE_EQ(windows[0].end, 16.01);
    // Word times lie on a grid of 0.04 s counted from the window's start. The burst from 0.48 to
    // 1.0 gives 12 steps = 0.48 and 26 steps = 1.04: the end is the first grid point past the
    // burst.
    EXPECT_EQ(windows[0].words, (RecognizedWords {{0.48, 1.04, " да"}, {1.6, 2.24, " да"}}));
    EXPECT_DOUBLE_EQ(windows[1].start, 16.01);
    EXPECT_DOUBLE_EQ(windows[1].end, 25);
    // The grid starts again at 16.01, so the burst at 21.0 is found at 125 steps: 16.01 + 5.00 =
    // 21.01. Its end is 138 steps: 16.01 + 5.52 = 21.53.
    EXPECT_EQ(windows[1].words, (RecognizedWords {{21.01, 21.53, " да"}}));
    const auto& done = std::get<WorkerDone>(messages[3]);
    // The end is the length of the track, and the ffmpeg text is empty because a clean read
    // printed nothing to its error output.
    EXPECT_DOUBLE_EQ(done.end, 25);
    EXPECT_TRUE(done.ffmpeg.isEmpty());
}

TEST_F(SpeechRecognition, AResumedRunReadsFromItsStartTime)
{
    // The burst at 0.48 s lies before the start time of 12.5 s. If the worker read from the
    // beginning of the track, it would appear as an extra word in the first window.
    const QString track = audio("resume.wav", {{0.48, 1.0}, {13.0, 13.5}, {31.0, 31.6}}, 34);
    const auto messages = runToExit(*speechRecognizerLauncher(), request(track, 12.5));
    ASSERT_EQ(kindsOf(messages), (std::vector<std::string> {"ready", "window", "window", "done", "exit"}));
    const auto windows = windowsOf(messages);
    EXPECT_DOUBLE_EQ(windows[0].start, 12.5);
    // The cut is counted from the start time, not from the beginning of the track: 12.5 + 16.01 =
    // 28.51.
    EXPECT_DOUBLE_EQ(windows[0].end, 28.51);
    EXPECT_EQ(windows[0].words, (RecognizedWords {{13.02, 13.54, " да"}}));
    EXPECT_DOUBLE_EQ(windows[1].start, 28.51);
    EXPECT_DOUBLE_EQ(windows[1].end, 34);
    // The start may fall slightly before the burst: 62 steps after 28.51 is 30.99, while the noise
    // begins at 31.0. The end is 78 steps after: 28.51 + 3.12 = 31.63.
    EXPECT_EQ(windows[1].words, (RecognizedWords {{30.99, 31.63, " да"}}));
    EXPECT_DOUBLE_EQ(std::get<WorkerDone>(messages[3]).end, 34);
}

TEST_F(SpeechRecognition, AModelSherpaOnnxWouldDieOnIsRefusedFirst)
{
    // This ending is shared by all the refusals in the test. It names the folder field of the
    // request, so it stays the same although the first broken encoder lies in a subfolder.
    const QString advice = QStringLiteral("Папка модели: «%1». Поставьте модель заново в окне «Подготовка».")
                               .arg(QDir::toNativeSeparators(kModel));
    // Given to sherpa-onnx, the missing key would end this whole test process.
    auto r = request(audio("one.wav", {{0.48, 1.0}}, 2));
    r.model.encoder = kModel + "/broken/encoder-no-pred-hidden.onnx";
    auto messages = runToExit(*speechRecognizerLauncher(), r);
    // There is no "ready" before the error, so the refusal comes before the worker announces
    // itself.
    ASSERT_EQ(kindsOf(messages), (std::vector<std::string> {"error", "exit"}));
    EXPECT_EQ(std::get<WorkerError>(messages[0]).stage, "init");
    EXPECT_EQ(std::get<WorkerError>(messages[0]).message,
              "Модель распознавания не подходит: в метаданных encoder-no-pred-hidden.onnx нет «pred_hidden». " + advice);

    // A decoder cut short or overwritten failed inside the recognizer with ONNX Runtime's English.
    const QString dir = QString::fromStdString(m_temp.path().string());
    QFile whole(kModel + "/decoder.onnx");
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray decoder = whole.readAll();
    // Two kinds of damage: a file that begins correctly but stops after 300 bytes, and one with no
    // usable content from its first byte. The tiny decoder has to be longer than 300 bytes, or
    // left(300) would return it whole.
    const struct {
        const char* name;
        QByteArray bytes;
    } damaged[] = {{"cut.onnx", decoder.left(300)}, {"overwritten.onnx", QByteArray(600, '\x7f')}};
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        QFile file(QDir(dir).filePath(d.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(d.bytes);
        // Closing writes out the buffered bytes before the worker opens the file by its path.
        file.close();
        // The request is built anew on each pass, which also puts back the good encoder. With the
        // broken encoder from above still in place, the error could name that file instead of the
        // decoder.
        r = request(audio("two.wav", {{0.48, 1.0}}, 2));
        r.model.decoder = file.fileName();
        messages = runToExit(*speechRecognizerLauncher(), r);
        ASSERT_EQ(kindsOf(messages), (std::vector<std::string> {"error", "exit"}));
        EXPECT_EQ(std::get<WorkerError>(messages[0]).stage, "init");
        EXPECT_EQ(std::get<WorkerError>(messages[0]).message,
                  QStringLiteral("Модель распознавания не подходит: файл %1 не разбирается как модель ONNX. ")
                          .arg(QLatin1String(d.name))
                      + advice);
    }
}

// What the check cannot see (here an operator ONNX Runtime does not know) fails inside the
// library: the user reads what to do, the log gets the library's own words.
TEST_F(SpeechRecognition, AModelTheLibraryRefusesIsToldInRussianWithItsFolder)
{
    // The good files are copied next to the changed decoder, so this model has a folder of its own
    // and the message can be checked to name that folder rather than kModel.
    const QString dir = QString::fromStdString(m_temp.path().string());
    for (const char* file : {"encoder.onnx", "joiner.onnx", "tokens.txt"})
        ASSERT_TRUE(QFile::copy(kModel + "/" + file, dir + "/" + file));
    QFile whole(kModel + "/decoder.onnx");
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QByteArray decoder = whole.readAll();
    // Exactly one match makes sure that the replacement changes the operator's name and nothing
    // else, and that it changes something at all.
    ASSERT_EQ(decoder.count("Gather"), 1);
    // The new name has the same six bytes in length. ONNX files are protobuf, where strings carry
    // a length prefix, so the file still parses and gets past the check to the library.
    decoder.replace("Gather", "Gxther");
    QFile file(dir + "/decoder.onnx");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(decoder);
    file.close();

    auto r = request(audio("one.wav", {{0.48, 1.0}}, 2));
    r.model = {dir, dir + "/encoder.onnx", dir + "/decoder.onnx", dir + "/joiner.onnx", dir + "/tokens.txt"};
    const auto messages = runToExit(*speechRecognizerLauncher(), r);
    ASSERT_EQ(kindsOf(messages), (std::vector<std::string> {"error", "exit"}));
    const auto& error = std::get<WorkerError>(messages[0]);
    EXPECT_EQ(error.stage, "init");
    EXPECT_EQ(error.message, QStringLiteral("Файлы модели распознавания не загружаются. Папка модели: «%1». Поставьте "
                                            "модель заново в окне «Подготовка».")
                                 .arg(QDir::toNativeSeparators(dir)));
    // The detail begins with the name of the library call that failed and must contain the changed
    // operator name, which shows that the library's own words were kept.
    EXPECT_TRUE(error.detail.startsWith("SherpaOnnxCreateOfflineRecognizer: ")) << error.detail.toStdString();
    EXPECT_TRUE(error.detail.contains("Gxther")) << error.detail.toStdString();
}

namespace {

// The program's launcher with the test's library folder in every request.
class WithLibraryFolder final : public RecognizerLauncher
{
public:
    // The request arrives as const, so the folder is set on a copy. The runner is given just the
    // audio input and the model, which leaves this launcher as the place to add the folder.
    void start(const RecognizerStartRequest& request, std::shared_ptr<WorkerReplies> replies) override
    {
        RecognizerStartRequest withFolder = request;
        withFolder.libraryFolder = kLibraries;
        speechRecognizerLauncher()->start(withFolder, std::move(replies));
    }
};

} // namespace

TEST_F(SpeechRecognition, TheRunnerResumesARealRunFromItsPartialWordsFile)
{
    using vantrel::project::TranscriptionPhase;
    using vantrel::testing::awaitResult;
    using vantrel::testing::waitUntil;

    // The first run's audio ends at 20.5 s of a 60-second video: an interrupted run whose two
    // windows stay in the partial file; the second run reads the whole track from 20.5 s on.
    const std::vector<std::pair<double, double>> bursts {{0.48, 1.0}, {1.6, 2.2}, {21.0, 21.5}, {45.0, 45.6}};
    // Both files have the same bursts, but this one ends before the third. The words at 21.0 and
    // 45.0 can therefore come from the second run alone.
    const QString cut = audio("cut.wav", bursts, 20.5);
    const QString whole = audio("whole.wav", bursts, 60);
    const vantrel::project::WordsLocation location {QString::fromStdString(m_temp.path().string()),
                                                    QStringLiteral("видео")};
    TranscriptionRunner runner(location, 60.0, std::make_shared<WithLibraryFolder>());
    const auto model = request(whole).model;

    // The runner was told that the video lasts 60 s, so audio that ends at 20.5 s counts as a
    // failed run and not as a finished one.
    awaitResult(runner.start(1, {ffmpegPath(), cut, 1}, model));
    ASSERT_TRUE(waitUntil([&] { return runner.phase() == TranscriptionPhase::failed; }, 60000))
        << int(runner.phase());
    EXPECT_DOUBLE_EQ(runner.doneTo(), 20.5);
    EXPECT_TRUE(QFileInfo::exists(location.partialWordsFile()));

    awaitResult(runner.start(1, {ffmpegPath(), whole, 1}, model));
    // The second run starts where the partial file ends, 20.5 s, which is the doneTo of the first.
    EXPECT_DOUBLE_EQ(runner.resumeFrom(), 20.5);
    ASSERT_TRUE(waitUntil([&] { return runner.phase() == TranscriptionPhase::done; }, 60000))
        << int(runner.phase()) << " " << runner.error().value_or(QString()).toStdString();
    // The first two words come from the first run. The third is counted from 20.5: 20.5 + 0.52 =
    // 21.02. The next window starts at 20.5 + 16.01 = 36.51, which gives 36.51 + 8.48 = 44.99 for
    // the fourth.
    EXPECT_EQ(runner.words(), (RecognizedWords {{0.48, 1.04, " да"}, {1.6, 2.24, " да"}, {21.02, 21.54, " да"},
                                                {44.99, 45.63, " да"}}));
    EXPECT_TRUE(QFileInfo::exists(location.wordsFile()));
    EXPECT_FALSE(QFileInfo::exists(location.partialWordsFile()));
    runner.dispose();
}

// A run anew that the real worker cannot get under way (its model's decoder cut short, its ffmpeg
// gone) leaves the finished transcript and the partial file as they were; one that runs replaces them.
TEST_F(SpeechRecognition, ARunAnewThatCannotStartKeepsTheWordsFilesFromBefore)
{
    using vantrel::project::TranscriptionPhase;
    using vantrel::testing::awaitResult;
    using vantrel::testing::waitUntil;

    const QString dir = QString::fromStdString(m_temp.path().string());
    const QString track = audio("one.wav", {{0.48, 1.0}}, 2);
    const vantrel::project::WordsLocation location {dir, QStringLiteral("видео")};
    // A word that the tiny model cannot produce, so old content is easy to tell from a new
    // transcript.
    const RecognizedWords before {{0.5, 1.0, " было"}};
    writeFinalWords(location, before);
    WordsHeader header;
    writePartialHeader(location, header);
    // The partial file claims to be done up to 20 s. A run that resumed would start there, so the
    // resumeFrom of 0 at the end shows that a run anew ignores it.
    appendPartialWindow(location, before, 0, 20);
    // A file that cannot be opened reads as empty, so a deleted words file shows up as a
    // difference from the bytes taken before the runs.
    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray finalBefore = bytesOf(location.wordsFile());
    const QByteArray partialBefore = bytesOf(location.partialWordsFile());

    const QString cutModel = dir + "/cut-model";
    ASSERT_TRUE(QDir().mkpath(cutModel));
    for (const char* file : {"encoder.onnx", "joiner.onnx", "tokens.txt"})
        ASSERT_TRUE(QFile::copy(kModel + "/" + file, cutModel + "/" + file));
    QFile decoder(kModel + "/decoder.onnx");
    ASSERT_TRUE(decoder.open(QIODevice::ReadOnly));
    QFile cut(cutModel + "/decoder.onnx");
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(decoder.read(300));
    cut.close();
    const vantrel::media::SpeechModelPaths good = request(track).model;
    const vantrel::media::SpeechModelPaths damaged {cutModel, cutModel + "/encoder.onnx", cutModel + "/decoder.onnx",
                                                    cutModel + "/joiner.onnx", cutModel + "/tokens.txt"};

    // One runner serves all three runs, so the last one also shows that a failed start does not
    // block a later good one.
    TranscriptionRunner runner(location, 2.0, std::make_shared<WithLibraryFolder>());
    const struct {
        const char* name;
        FfmpegAudioInput input;
        vantrel::media::SpeechModelPaths model;
        QString error;
    } cases[] = {
        {"a decoder cut short", {ffmpegPath(), track, 1}, damaged,
         QStringLiteral("Модель распознавания не подходит: файл decoder.onnx не разбирается как модель ONNX. Папка "
                        "модели: «%1». Поставьте модель заново в окне «Подготовка».")
             .arg(QDir::toNativeSeparators(cutModel))},
        {"no ffmpeg", {dir + "/no-ffmpeg", track, 1}, good, QStringLiteral("ffmpeg не запустился: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        awaitResult(runner.start(1, c.input, c.model, true));
        // The worker sends its error before its exit, so the failed phase alone may still find it
        // running. Waiting for both lets the next case start with no worker left over.
        ASSERT_TRUE(waitUntil([&] { return runner.phase() == TranscriptionPhase::failed && !runner.workerActive(); },
                              60000))
            << int(runner.phase());
        EXPECT_TRUE(runner.error().value_or(QString()).startsWith(c.error)) << runner.error().value_or("").toStdString();
        EXPECT_EQ(bytesOf(location.wordsFile()), finalBefore);
        EXPECT_EQ(bytesOf(location.partialWordsFile()), partialBefore);
    }

    awaitResult(runner.start(1, {ffmpegPath(), track, 1}, good, true));
    EXPECT_DOUBLE_EQ(runner.resumeFrom(), 0);
    ASSERT_TRUE(waitUntil([&] { return runner.phase() == TranscriptionPhase::done; }, 60000))
        << int(runner.phase()) << " " << runner.error().value_or(QString()).toStdString();
    // The word from before is gone: the new transcript replaces the old one instead of being added
    // to it.
    EXPECT_EQ(readFinalWords(location), (RecognizedWords {{0.48, 1.04, " да"}}));
    EXPECT_FALSE(QFileInfo::exists(location.partialWordsFile()));
    runner.dispose();
}

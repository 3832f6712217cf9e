// The runner over the real worker, sherpa-onnx and the tiny transducer of tests/data: a run
// continued from a partial words file (its last line cut short) ends with the words of a run
// straight through.
#include "sources/transcription_runner.h"
#include "speech_run_support.h"

#include "diagnostics/testing/log_capture.h"

#include "temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>

using namespace vantrel::sources;
using namespace vantrel::sources::testing;
using vantrel::project::RecognizedWords;
using vantrel::project::TranscriptionPhase;
using vantrel::project::WordsLocation;
using vantrel::testing::awaitResult;
using vantrel::testing::waitUntil;

namespace {

const QString kModel = QStringLiteral(VANTREL_TINY_MODEL_DIR);
const QString kLibraries = QStringLiteral(VANTREL_SHERPA_ONNX_DIR);

// The program finds the libraries beside itself; a test binary does not lie there.
class LauncherWithLibraries final : public RecognizerLauncher
{
public:
    void start(const RecognizerStartRequest& request, std::shared_ptr<WorkerReplies> replies) override
    {
        RecognizerStartRequest withFolder = request;
        withFolder.libraryFolder = kLibraries;
        speechRecognizerLauncher()->start(withFolder, std::move(replies));
    }
};

class RunnerWithWorker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(kLibraries + "/libsherpa-onnx-c-api.so"))
            << "no sherpa-onnx in " << kLibraries.toStdString() << ": run scripts/bootstrap";
        ASSERT_FALSE(ffmpegPath().isEmpty());
        m_track = writeAudio(folder() + "/track.wav", noiseBursts({{0.48, 1.0}, {13.0, 13.5}, {25.0, 25.5}, {41.0, 41.5}}),
                             45);
    }

    QString folder() const { return QString::fromStdString(m_temp.path().string()); }

    // A finished run of its own runner; the first window's line as the worker sent it.
    RecognizedWords run(const WordsLocation& location, QByteArray* firstWindowLine = nullptr)
    {
        TranscriptionRunner runner(location, 45.0, std::make_shared<LauncherWithLibraries>());
        QObject::connect(&runner, &TranscriptionRunner::changed, [&] {
            if (firstWindowLine && firstWindowLine->isEmpty() && runner.windows() == 1)
                *firstWindowLine = encodeWindowLine(runner.words(), runner.resumeFrom(), runner.doneTo());
        });
        std::optional<RecognizedWords> finished;
        runner.setOnFinished([&](const RecognizedWords& words) { finished = words; });
        const vantrel::media::SpeechModelPaths model {kModel, kModel + "/encoder.onnx", kModel + "/decoder.onnx",
                                                      kModel + "/joiner.onnx", kModel + "/tokens.txt"};
        awaitResult(runner.start(1, {ffmpegPath(), m_track, 1}, model));
        EXPECT_TRUE(waitUntil([&] { return runner.phase() != TranscriptionPhase::running; }, 60000));
        EXPECT_EQ(runner.phase(), TranscriptionPhase::done) << runner.error().value_or("").toStdString();
        m_resumedFrom = runner.resumeFrom();
        return finished.value_or(RecognizedWords {});
    }

    vantrel::diagnostics::testing::LogCapture m_logs;
    vantrel::testing::TempFolder m_temp;
    QString m_track;
    double m_resumedFrom = -1;
};

} // namespace

TEST_F(RunnerWithWorker, AContinuedRunEndsWithTheWordsOfARunStraightThrough)
{
    const WordsLocation straight {folder(), QStringLiteral("straight")};
    QByteArray firstWindow;
    const RecognizedWords reference = run(straight, &firstWindow);
    ASSERT_EQ(reference.size(), 4u);
    ASSERT_FALSE(firstWindow.isEmpty());
    EXPECT_EQ(readFinalWords(straight), reference);

    // As a run interrupted in its second window leaves it: the header, the first window, a line
    // cut short.
    const WordsLocation resumed {folder(), QStringLiteral("resumed")};
    writePartialHeader(resumed, WordsHeader {});
    {
        QFile file(resumed.partialWordsFile());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(firstWindow + '\n' + R"({"start":16.01,"end":3)");
    }
    const RecognizedWords continued = run(resumed);
    EXPECT_GT(m_resumedFrom, 10.0);
    ASSERT_EQ(continued.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(continued[i].word, reference[i].word);
        // Later windows start elsewhere, so a word may move by a frame.
        EXPECT_NEAR(continued[i].start, reference[i].start, 0.05);
        EXPECT_NEAR(continued[i].end, reference[i].end, 0.05);
    }
    EXPECT_EQ(readFinalWords(resumed), continued);
    EXPECT_FALSE(QFile::exists(resumed.partialWordsFile()));
    EXPECT_EQ(m_logs.records(QStringLiteral("speech.run"), QStringLiteral("Распознавание продолжено")).size(), 1u);
}

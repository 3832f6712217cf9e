// The worker with a stand-in window decoder: real ffmpeg (or a fake one) and the real thread,
// chunker and message flow.
#include "foundation/formatters.h"
#include "sources/speech_failure.h"
#include "sources/speech_libraries.h"
#include "sources/speech_worker.h"
#include "sources/speech_worker_run.h"
#include "speech_run_support.h"

#include "diagnostics/testing/log_capture.h"
#include "temp_folder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

using namespace vantrel::sources;
using namespace vantrel::sources::testing;
using vantrel::diagnostics::testing::LogCapture;
using vantrel::project::RecognizedWords;

namespace {

using Strings = std::vector<std::string>;

// Answers every window with one word half a second in and remembers the window sizes.
class FakeDecoder final : public WindowDecoder
{
public:
    // Lives apart from the decoder because the launcher creates a decoder inside the run, while
    // the test sets onDecode before the run and reads the sizes after it.
    struct Shared {
        std::mutex mutex;
        std::vector<size_t> sizes;
        std::function<void(int)> onDecode; // called with the window's number, on the worker thread
    };
    explicit FakeDecoder(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
    }
    Tokens decode(const std::vector<float>& samples) override
    {
        int number = 0;
        {
            // The number is the count before this window, so the first window is 0. The lock ends
            // with this block: onDecode may then wait or throw without holding the mutex.
            const std::lock_guard lock(m_shared->mutex);
            number = int(m_shared->sizes.size());
            m_shared->sizes.push_back(samples.size());
        }
        if (m_shared->onDecode)
            m_shared->onDecode(number);
        // U+2581 is the mark that SentencePiece vocabularies put at the start of a word. The time
        // is relative to the window, and the worker adds the window's start to it.
        return {{QString(QChar(0x2581)) + "да"}, {0.5}};
    }

private:
    std::shared_ptr<Shared> m_shared;
};

class SpeechWorker : public ::testing::Test
{
protected:
    // Puts the fake decoder in place through the setup callback and leaves the rest of the worker
    // as it is. The callback holds its own reference to the shared state and ignores the request,
    // so no model or library is needed.
    std::shared_ptr<RecognizerLauncher> launcher()
    {
        return Internal::speechRecognizerLauncher([shared = m_decoded](const RecognizerStartRequest&) {
            return WindowDecoderSetup {std::make_unique<FakeDecoder>(shared), QStringLiteral("1.0.test")};
        });
    }

    // The model, threads and library folder keep their defaults, as the fake setup does not look
    // at them.
    RecognizerStartRequest request(const QString& exe, const QString& audio, double startAt = 0) const
    {
        RecognizerStartRequest r;
        r.input = {exe, audio, 1};
        r.startAt = startAt;
        return r;
    }

    QString path(const QString& name) const { return QDir(QString::fromStdString(m_temp.path().string())).filePath(name); }

    // Pure zeros, so the place of each cut depends on the chunker alone and can be given as an
    // exact number.
    QString silence(const QString& name, double seconds) { return writeAudio(path(name), "0", seconds); }

    // A stand-in for ffmpeg that writes the given error output and exits with the code.
    QString fakeFfmpeg(const QString& name, int lines, int exitCode)
    {
        // The script ignores its arguments and writes nothing to standard output, so the worker
        // sees a track without samples. With 0 lines the loop does not run at all.
        QFile script(path(name));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\ni=1\nwhile [ $i -le %1 ]; do echo \"line $i\" >&2; i=$((i+1)); done\nexit %2\n")
                         .arg(lines)
                         .arg(exitCode)
                         .toUtf8());
        script.close();
        // Without the execute permission the script could not be started as a program.
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        return script.fileName();
    }

    std::shared_ptr<FakeDecoder::Shared> m_decoded = std::make_shared<FakeDecoder::Shared>();
    vantrel::testing::TempFolder m_temp;
};

} // namespace

TEST_F(SpeechWorker, ReadyWindowsInTimeOrderThenDone)
{
    const auto messages = runToExit(*launcher(), request(ffmpegPath(), silence("45s.wav", 45), 0));
    ASSERT_EQ(kindsOf(messages), (Strings {"ready", "window", "window", "window", "done", "exit"}));
    EXPECT_EQ(std::get<WorkerReady>(messages[0]).ortVersion, QStringLiteral("1.0.test"));

    // Silence cuts at 16.01 s; the rest of the track is the last window.
    EXPECT_EQ(m_decoded->sizes, (std::vector<size_t> {256160, 256160, 720000 - 2 * 256160}));
    const double starts[] = {0, 16.01, 32.02};
    const double ends[] = {16.01, 32.02, 45};
    for (int i = 0; i < 3; ++i) {
        // Shifted by one because messages[0] is "ready".
        const auto& window = std::get<WorkerWindow>(messages[size_t(i + 1)]);
        EXPECT_DOUBLE_EQ(window.start, starts[i]);
        EXPECT_DOUBLE_EQ(window.end, ends[i]);
        ASSERT_EQ(window.words.size(), 1u);
        // The fake word lies 0.5 s into its window, so the third window gives 32.02 + 0.5 = 32.52
        // on the track's clock.
        EXPECT_DOUBLE_EQ(window.words[0].start, vantrel::foundation::roundToMs(starts[i] + 0.5));
    }
    const auto& done = std::get<WorkerDone>(messages[4]);
    EXPECT_DOUBLE_EQ(done.end, 45);
    EXPECT_TRUE(done.ffmpeg.isEmpty());
}

TEST_F(SpeechWorker, ATrackShorterThanATenthOfASecondIsDoneAtTheStartTime)
{
    // 0.05 s is 800 samples, too few for a window: the decoder is not called, and the run still
    // ends as done, with its end left at the start time.
    const auto messages = runToExit(*launcher(), request(ffmpegPath(), silence("short.wav", 0.05), 0));
    ASSERT_EQ(kindsOf(messages), (Strings {"ready", "done", "exit"}));
    EXPECT_DOUBLE_EQ(std::get<WorkerDone>(messages[1]).end, 0);
    EXPECT_TRUE(m_decoded->sizes.empty());
}

TEST_F(SpeechWorker, StopDuringAWindowEndsTheRunAfterIt)
{
    // The first window asks for the stop, through the control handed over with "ready", while
    // it is being decoded; no window follows it and ffmpeg is stopped.
    std::mutex mutex;
    // Written in the message callback and read on the worker thread, hence the mutex.
    std::shared_ptr<RecognizerControl> control;
    m_decoded->onDecode = [&](int number) {
        if (number != 0)
            return;
        // The worker does not wait for the test to see "ready", so the first window may be in
        // decoding before the control is there. The limit of 30 s is below the 60 s of runToExit,
        // so a control that does not come ends in a failed comparison and not in a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            {
                // Held just for the check and released before the sleep; otherwise the callback
                // could hardly get in to store the control.
                const std::lock_guard lock(mutex);
                if (control || std::chrono::steady_clock::now() > deadline)
                    break;
            }
            QThread::msleep(5);
        }
        const std::lock_guard lock(mutex);
        if (control)
            control->stop();
    };
    const auto messages = runToExit(*launcher(), request(ffmpegPath(), silence("60s.wav", 60), 0),
                                    [&](const WorkerMessage& message) {
                                        if (const auto* ready = std::get_if<WorkerReady>(&message)) {
                                            const std::lock_guard lock(mutex);
                                            control = ready->control;
                                        }
                                    });
    // A stop does not discard the window in progress: its words are still sent, and "stopped"
    // reports its end, 16.01, as the point reached.
    ASSERT_EQ(kindsOf(messages), (Strings {"ready", "window", "stopped", "exit"}));
    EXPECT_DOUBLE_EQ(std::get<WorkerStopped>(messages[2]).end, 16.01);
    EXPECT_EQ(m_decoded->sizes.size(), 1u);
}

TEST_F(SpeechWorker, StopLeavesTheRestOfABlocksWindowsUndecoded)
{
    Internal::StopFlag stop;
    // Calls the decoding step directly on the test's thread, with a flag that is set while the
    // first of three windows is being decoded.
    m_decoded->onDecode = [&](int) { stop.stop(); };
    FakeDecoder decoder(m_decoded);
    std::vector<WorkerMessage> posted;
    WorkerReplies replies([&](WorkerMessage message) { posted.push_back(std::move(message)); });
    std::vector<SpeechWindow> windows(3);
    // Each window has 288000 samples, which is 18 s, so they start at 100, 118 and 136 without
    // gaps.
    for (int i = 0; i < 3; ++i)
        windows[size_t(i)] = {100.0 + 18 * i, std::vector<float>(288000)};
    // Goes in as the start of the first window and comes back as the end of the last one decoded:
    // 100 + 18 = 118. The two windows left out must not move it.
    double lastEnd = 100;

    // False tells the caller that the stop cut the work short.
    EXPECT_FALSE(Internal::decodeSpeechWindows(std::move(windows), decoder, stop, replies, lastEnd));
    EXPECT_EQ(m_decoded->sizes.size(), 1u);
    EXPECT_DOUBLE_EQ(lastEnd, 118);
    ASSERT_TRUE(vantrel::testing::waitUntil([&] { return !posted.empty(); }));
    // Replies arrive through the event loop. The wait ends at the first one, so this extra turn
    // gives a wrongly sent second window the chance to show up.
    QCoreApplication::processEvents();
    ASSERT_EQ(kindsOf(posted), (Strings {"window"}));
    EXPECT_DOUBLE_EQ(std::get<WorkerWindow>(posted[0]).end, 118);
}

TEST_F(SpeechWorker, FfmpegsErrorOutputAndExitCode)
{
    struct Case {
        const char* what;
        int lines;
        int exitCode;
        Strings kinds;
        QStringList tail;
        QString error;
        QString detail;
    };
    // At most the last three lines are kept. A run that succeeds hands them over as a list; a
    // failed one joins them with " | " in the detail and keeps them out of the message for the
    // user.
    const Case cases[] = {
        {"two lines are sent whole", 2, 0, {"ready", "done", "exit"}, {"line 1", "line 2"}, {}, {}},
        {"of 25 lines the last 3", 25, 0, {"ready", "done", "exit"}, {"line 23", "line 24", "line 25"}, {}, {}},
        {"a failed read names the code; its own words go to the log", 25, 3, {"ready", "error", "exit"}, {},
         "ffmpeg не прочитал звук (код 3): подробности — в журнале программы", "line 23 | line 24 | line 25"},
        {"a failed read without error output", 0, 1, {"ready", "error", "exit"}, {},
         "ffmpeg не прочитал звук (код 1): подробности — в журнале программы", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter gives each case a script of its own. The input file does not exist, which
        // does not matter because the script does not open it.
        const auto messages = runToExit(*launcher(), request(fakeFfmpeg(QStringLiteral("ffmpeg%1").arg(n++), c.lines, c.exitCode), path("none.mkv")));
        ASSERT_EQ(kindsOf(messages), c.kinds);
        // Which branch applies is already settled by the comparison of kinds above, so std::get
        // cannot meet a third kind in the else part.
        if (const auto* done = std::get_if<WorkerDone>(&messages[1])) {
            EXPECT_EQ(done->ffmpeg, c.tail);
        } else {
            const auto& error = std::get<WorkerError>(messages[1]);
            EXPECT_EQ(error.stage, "audio");
            EXPECT_EQ(error.message, c.error);
            EXPECT_EQ(error.detail, c.detail);
        }
    }
}

TEST_F(SpeechWorker, AVideoWithoutSoundFailsWithAReasonInRussian)
{
    // What real ffmpeg says about it ends in its own advice, "To ignore this, add a trailing '?'…".
    const QString video = path("silent.mp4");
    QProcess make;
    // The colour source has a picture but no sound, and the request asks for audio track 1, the
    // number named in the message below.
    make.start(ffmpegPath(), {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "color=c=blue:s=64x48:d=1", "-c:v", "mpeg4", video});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    const auto messages = runToExit(*launcher(), request(ffmpegPath(), video));
    ASSERT_EQ(kindsOf(messages), (Strings {"ready", "error", "exit"}));
    const auto& error = std::get<WorkerError>(messages[1]);
    EXPECT_EQ(error.stage, "audio");
    // The text is checked from both ends, which leaves the exit code between them open.
    EXPECT_TRUE(error.message.startsWith("ffmpeg не прочитал звук (код ")) << error.message.toStdString();
    EXPECT_TRUE(error.message.endsWith("): в видео нет звуковой дорожки 1 — выберите другую дорожку звука"))
        << error.message.toStdString();
    // The English text of ffmpeg belongs in the detail, while the message carries the advice in
    // Russian.
    EXPECT_TRUE(error.detail.contains("matches no streams")) << error.detail.toStdString();
}

TEST_F(SpeechWorker, FailuresNameTheirStage)
{
    // ffmpeg that cannot be started.
    auto messages = runToExit(*launcher(), request(path("no-ffmpeg-here"), path("none.mkv")));
    // "ready" still comes first: the decoder is set up before ffmpeg is started, so a missing
    // ffmpeg counts as an audio failure and not as an init failure.
    ASSERT_EQ(kindsOf(messages), (Strings {"ready", "error", "exit"}));
    EXPECT_EQ(std::get<WorkerError>(messages[1]).stage, "audio");
    EXPECT_EQ(std::get<WorkerError>(messages[1]).message,
              QStringLiteral("ffmpeg не запустился: файла программы нет (%1)")
                  .arg(QDir::toNativeSeparators(path("no-ffmpeg-here"))));

    // A window that cannot be decoded: after the windows before it.
    m_decoded->onDecode = [](int number) {
        if (number == 1)
            throw SpeechFailure("окно не распознано");
    };
    messages = runToExit(*launcher(), request(ffmpegPath(), silence("40s.wav", 40), 0));
    ASSERT_EQ(kindsOf(messages), (Strings {"ready", "window", "error", "exit"}));
    // A decoder that throws in the middle of a run is reported under "audio" too; "init" is for
    // failures before "ready".
    EXPECT_EQ(std::get<WorkerError>(messages[2]).stage, "audio");
    EXPECT_EQ(std::get<WorkerError>(messages[2]).message, "окно не распознано");

    // No native library in the given folder: the real decoder fails to start, and nothing else follows.
    RecognizerStartRequest noLibrary = request(ffmpegPath(), path("none.mkv"));
    // The folder exists but holds no library yet. The launcher must be the real one from here on,
    // since the fake setup would not try to load anything.
    noLibrary.libraryFolder = QString::fromStdString(m_temp.path().string());
    messages = runToExit(*speechRecognizerLauncher(), noLibrary);
    ASSERT_EQ(kindsOf(messages), (Strings {"error", "exit"}));
    EXPECT_EQ(std::get<WorkerError>(messages[0]).stage, "init");
    EXPECT_TRUE(std::get<WorkerError>(messages[0]).message.startsWith("Библиотека распознавания речи не загрузилась: "))
        << std::get<WorkerError>(messages[0]).message.toStdString();

    // A file in its place that the system cannot load: the user is told what to do, the system
    // loader's own words (English) go to the log only.
    {
        // Capturing starts before the run so that the record written during loading is caught.
        LogCapture log;
        QFile bogus(QDir(*noLibrary.libraryFolder).filePath(Internal::sherpaOnnxFileName()));
        ASSERT_TRUE(bogus.open(QIODevice::WriteOnly));
        bogus.write("not a library");
        bogus.close();
        messages = runToExit(*speechRecognizerLauncher(), noLibrary);
        ASSERT_EQ(kindsOf(messages), (Strings {"error", "exit"}));
        EXPECT_EQ(std::get<WorkerError>(messages[0]).message,
                  QStringLiteral("Библиотека распознавания речи не загрузилась: файл %1 повреждён, не подходит к этой "
                                 "системе или ему не хватает других библиотек программы. Поставьте программу заново.")
                      .arg(Internal::sherpaOnnxFileName()));
        const auto logged = log.records("speech.run", QStringLiteral("Библиотека не загрузилась"));
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_TRUE(QString::fromStdString(logged[0]["data"]["path"].get<std::string>()).endsWith(
            QLatin1Char('/') + Internal::sherpaOnnxFileName()));
        EXPECT_FALSE(logged[0]["data"]["error"].get<std::string>().empty());
        // Takes the bogus file away again, so the temporary folder is back to holding no library.
        QFile::remove(bogus.fileName());
    }

    // Whatever the decoder's setup throws is an init failure with its text.
    const auto throwing = Internal::speechRecognizerLauncher([](const RecognizerStartRequest&) -> WindowDecoderSetup {
        throw std::runtime_error("модель не найдена");
    });
    messages = runToExit(*throwing, request(ffmpegPath(), path("none.mkv")));
    ASSERT_EQ(kindsOf(messages), (Strings {"error", "exit"}));
    EXPECT_EQ(std::get<WorkerError>(messages[0]).message, "модель не найдена");
}

#pragma once

#include "media/setup/speech_model.h"
#include "project/recognized_word.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace vantrel::sources {

// Where the audio of a recognition run comes from.
struct FfmpegAudioInput {
    QString exe;          // full path of ffmpeg
    QString video;        // full path of the video
    int audioOrdinal = 1; // 1-based among the video's audio streams

    friend bool operator==(const FfmpegAudioInput&, const FfmpegAudioInput&) = default;
};

// What one run of the recognition worker is started with.
struct RecognizerStartRequest {
    FfmpegAudioInput input;
    media::SpeechModelPaths model;
    QString modelType = QStringLiteral("nemo_transducer");
    int threads = 1;
    double startAt = 0; // seconds into the track where reading begins
    // Folder of the native libraries; none means the program's own folder (the main side never
    // sets it; tests do).
    std::optional<QString> libraryFolder;

    friend bool operator==(const RecognizerStartRequest&, const RecognizerStartRequest&) = default;
};

// The processors of the machine, at most 8 (at least 1).
int recognizerThreads();

// The worker's control end: asks it to stop after the block or window in progress. Any thread;
// a stop after the worker has ended does nothing.
class RecognizerControl
{
public:
    virtual ~RecognizerControl() = default;
    virtual void stop() = 0;
};

// The messages of one run, in this order: either WorkerError{"init"} alone, or WorkerReady,
// any number of WorkerWindow, then one of WorkerDone, WorkerStopped or WorkerError{"audio"};
// WorkerExit always comes last, also when the worker ended without a final message.
struct WorkerReady {
    std::shared_ptr<RecognizerControl> control;
    std::optional<QString> ortVersion; // ONNX Runtime's version text, when it was loaded from our folder
};
struct WorkerWindow {
    double start = 0; // seconds into the track
    double end = 0;   // start + samples / 16000, not rounded
    project::RecognizedWords words;
};
struct WorkerDone {
    double end = 0;     // end of the last decoded window (the start-at time when none was)
    QStringList ffmpeg; // ffmpeg's error tail: all kept lines when fewer than 4, else the last 3
};
struct WorkerStopped {
    double end = 0;
    QStringList ffmpeg;
};
struct WorkerError {
    QString stage; // "init" or "audio"
    QString message;
    QString detail; // what a program or library said in its own words: for the log, never shown
};
struct WorkerExit {
};
using WorkerMessage = std::variant<WorkerReady, WorkerWindow, WorkerDone, WorkerStopped, WorkerError, WorkerExit>;

// The receive channel of one run. The worker posts from its own thread; each message reaches
// the receiver on the UI thread as a queued call of its own, in the order posted. After close()
// (UI thread) nothing more reaches the receiver, including calls already queued.
class WorkerReplies
{
public:
    using Receiver = std::function<void(WorkerMessage)>;
    explicit WorkerReplies(Receiver receiver);
    WorkerReplies(const WorkerReplies&) = delete;
    WorkerReplies& operator=(const WorkerReplies&) = delete;

    // Any thread.
    void post(WorkerMessage message);
    void close();
    bool isClosed() const;

private:
    struct State {
        std::mutex mutex;
        Receiver receiver; // empty once closed
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Starts recognition workers. The runner calls it once per run; tests pass a fake
// (sources/testing/fake_recognizer_launcher.h).
class RecognizerLauncher
{
public:
    virtual ~RecognizerLauncher() = default;
    // Starts the worker of one run and returns at once. The worker posts every message of the
    // run to replies, WorkerExit last. Throws (the text is logged and shown) when no worker could
    // be started; then nothing is posted.
    virtual void start(const RecognizerStartRequest& request, std::shared_ptr<WorkerReplies> replies) = 0;
};

// The program's launcher: the sherpa-onnx worker on a thread of its own.
std::shared_ptr<RecognizerLauncher> speechRecognizerLauncher();

} // namespace vantrel::sources

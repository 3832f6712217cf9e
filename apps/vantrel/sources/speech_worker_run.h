#pragma once

#include "sources/sample_chunker.h"
#include "sources/speech_worker.h"
#include "sources/window_decoder.h"

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

namespace vantrel::sources::Internal {

// The control end of one run: "stop" sets the flag, which the worker reads after each block of
// audio, between windows and before the last window.
class StopFlag final : public RecognizerControl
{
public:
    void stop() override { m_set.store(true); }
    bool isSet() const { return m_set.load(); }

private:
    std::atomic<bool> m_set {false};
};

// ffmpeg's error output as lines, the newest 20 kept.
class ErrorTail
{
public:
    static constexpr int kKept = 20;
    void add(const QByteArray& bytes);
    // Takes a last line that had no line feed.
    void finish();
    const QStringList& lines() const { return m_lines; }
    // What "done" and "stopped" carry: all lines when fewer than 4, else the last 3.
    QStringList sent() const;

private:
    void push(const QByteArray& line);
    QByteArray m_partial;
    QStringList m_lines;
};

// Decodes the windows in order and posts a "window" for each; a set stop flag ends it before
// the next window (then false). lastEnd follows the decoded windows. Throws SpeechFailure.
bool decodeSpeechWindows(std::vector<SpeechWindow> windows, WindowDecoder& decoder, const StopFlag& stop,
                         WorkerReplies& replies, double& lastEnd);

// One whole run on the calling thread: everything up to and including the final message, but
// not WorkerExit.
void speechWorkerMain(const RecognizerStartRequest& request, WorkerReplies& replies,
                      const WindowDecoderFactory& makeDecoder);

// The launcher with another decoder (tests).
std::shared_ptr<RecognizerLauncher> speechRecognizerLauncher(WindowDecoderFactory makeDecoder);

} // namespace vantrel::sources::Internal

/*
 * Runs a recognizer launcher until its worker exits and hands the test everything the worker sent,
 * and makes the audio for such runs with ffmpeg. The spans given to noiseBursts become an
 * expression, writeAudio renders it to a file, and a request with that file goes to runToExit.
 * Messages are collected while runToExit waits, and kindsOf turns them into names that can be
 * compared in one assertion. That comparison should come first, since it tells the test which
 * message to read at which index.
 */
#pragma once

#include "sources/speech_worker.h"

#include "test_event_loop.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vantrel::project {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; elsewhere a failed comparison would print without readable words and times.
inline void PrintTo(const RecognizedWord& word, std::ostream* out)
{
    *out << "{" << word.start << ", " << word.end << ", \"" << word.word.toStdString() << "\"}";
}

} // namespace vantrel::project

namespace vantrel::sources::testing {

inline std::string kindOf(const WorkerMessage& message)
{
    // The names follow the order of the alternatives in WorkerMessage. An alternative added or
    // moved there needs the same change here.
    static const char* const kinds[] = {"ready", "window", "done", "stopped", "error", "exit"};
    return kinds[message.index()];
}

inline std::vector<std::string> kindsOf(const std::vector<WorkerMessage>& messages)
{
    std::vector<std::string> kinds;
    for (const WorkerMessage& message : messages)
        kinds.push_back(kindOf(message));
    return kinds;
}

// Every message of one run up to its exit. onMessage sees each one as it arrives (UI thread).
inline std::vector<WorkerMessage> runToExit(RecognizerLauncher& launcher, const RecognizerStartRequest& request,
                                            std::function<void(const WorkerMessage&)> onMessage = {},
                                            int timeoutMs = 60000)
{
    // The callback shares ownership of the list, so it stays alive for as long as the callback
    // does, even after a timeout.
    auto messages = std::make_shared<std::vector<WorkerMessage>>();
    auto replies = std::make_shared<WorkerReplies>([messages, onMessage](WorkerMessage message) {
        // Called before the push, because the message is moved away right after it.
        if (onMessage)
            onMessage(message);
        messages->push_back(std::move(message));
    });
    launcher.start(request, replies);
    const bool exited = vantrel::testing::waitUntil(
        [&] { return !messages->empty() && std::holds_alternative<WorkerExit>(messages->back()); }, timeoutMs);
    // Not an ASSERT, which needs a function returning void. After a timeout the caller gets the
    // messages so far.
    EXPECT_TRUE(exited) << "the worker did not exit in time";
    replies->close();
    return *messages;
}

inline QString ffmpegPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

// A WAV file of 32-bit float samples at 16 kHz from an aevalsrc expression.
inline QString writeAudio(const QString& path, const QString& expression, double seconds)
{
    QProcess ffmpeg;
    // The arguments go to ffmpeg without a shell. The single quotes are for its filter parser,
    // which would otherwise split the expression at the commas.
    ffmpeg.start(ffmpegPath(), {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                QStringLiteral("aevalsrc='%1':s=16000:d=%2").arg(expression).arg(seconds), "-c:a",
                                "pcm_f32le", path});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return path;
}

// White noise of amplitude 0.5 inside the given spans (seconds), digital silence elsewhere.
inline QString noiseBursts(const std::vector<std::pair<double, double>>& spans)
{
    // Each gate is 1 inside its span and 0 outside. Spans must not overlap, or their gates add up
    // to 2 and double the amplitude, and at least one is needed for a valid expression.
    QStringList gates;
    for (const auto& [from, to] : spans)
        gates << QStringLiteral("between(t,%1,%2)").arg(from).arg(to);
    return QStringLiteral("(%1)*0.5*(2*random(0)-1)").arg(gates.join('+'));
}

} // namespace vantrel::sources::testing

/*
 * Carries one recognition run from start to final message on the calling thread. speechWorkerMain
 * makes the decoder, posts WorkerReady and hands over to AudioReader, which turns ffmpeg's output
 * into windows that decodeSpeechWindows decodes and posts one by one. The stop flag doubles as the
 * control given to the receiver, and both the reading loop and the decoding loop look at it.
 * ErrorTail collects ffmpeg's error lines for failure texts and the final message. Exceptions are
 * turned into a WorkerError, which then takes the place of WorkerDone or WorkerStopped.
 */
#include "sources/speech_worker_run.h"

#include "media/peaks/float32_decoder.h"
#include "media/tools/ffmpeg_reason.h"
#include "media/tools/kill_if_running.h"
#include "media/tools/own_group.h"
#include "sources/speech_failure.h"
#include "sources/speech_pcm_args.h"
#include "sources/words_from_tokens.h"

#include "foundation/file_error_reason_qt.h"

#include <QProcess>

namespace vantrel::sources::Internal {

namespace {

WorkerError errorOf(const QString& stage, const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SpeechFailure& error) {
        return {stage, error.message(), error.detail()};
    } catch (const std::exception& error) {
        // The system's English goes to the details only.
        const QString text = foundation::exceptionText(error);
        const QString own = QString::fromUtf8(error.what());
        // The detail stays empty when it would only repeat the message.
        return {stage, text, text == own ? QString() : own};
    } catch (...) {
        return {stage, QStringLiteral("неизвестная ошибка"), {}};
    }
}

// Reads ffmpeg's samples, a block at a time, and recognises each block's windows before the
// next block is read: ffmpeg waits on its full pipe meanwhile, so the audio in memory stays small.
class AudioReader
{
public:
    AudioReader(const RecognizerStartRequest& request, WindowDecoder& decoder, const StopFlag& stop,
                WorkerReplies& replies)
        : m_request(request)
        , m_decoder(decoder)
        , m_stop(stop)
        , m_replies(replies)
        , m_chunker(request.startAt)
        , m_lastEnd(request.startAt)
    {
    }

    // Throws SpeechFailure.
    void run()
    {
        const FfmpegAudioInput& input = m_request.input;
        m_ffmpeg.setProgram(input.exe);
        m_ffmpeg.setArguments(ffmpegPcmArgs16k(input.video, input.audioOrdinal, m_request.startAt));
        m_ffmpeg.setStandardInputFile(QProcess::nullDevice());
        // Ends with the worker's thread, which waits for it, and with the program.
        media::startInOwnGroup(m_ffmpeg);
        m_ffmpeg.start();
        if (!m_ffmpeg.waitForStarted(-1))
            throw SpeechFailure(QStringLiteral("ffmpeg не запустился: %1").arg(foundation::processStartReason(m_ffmpeg)),
                                m_ffmpeg.errorString());

        // The exit code is set in finishProcess, so it can be judged only after both calls.
        readOutput();
        finishProcess();

        // After a stop ffmpeg may have been killed, so its exit code says nothing about the audio
        // and is ignored.
        if (!m_stop.isSet() && m_exitCode != 0)
            throw SpeechFailure(QStringLiteral("ffmpeg не прочитал звук (код %1): %2")
                                    .arg(m_exitCode)
                                    .arg(media::ffmpegMissingAudioReason(m_tail.lines(), input.audioOrdinal)
                                             .value_or(media::ffmpegReadReason(m_tail.lines()))),
                                m_tail.sent().join(QStringLiteral(" | ")));
        // The chunker's remainder is decoded only after a clean exit: a failed ffmpeg has thrown
        // above, and a stopped run drops it.
        if (!m_stop.isSet())
            if (std::optional<SpeechWindow> last = m_chunker.finish()) {
                std::vector<SpeechWindow> windows;
                windows.push_back(std::move(*last));
                decodeSpeechWindows(std::move(windows), m_decoder, m_stop, m_replies, m_lastEnd);
            }
    }

    double lastEnd() const { return m_lastEnd; }
    QStringList tail() const { return m_tail.sent(); }

    // A failure while the output is read leaves ffmpeg to end on its own: it is not waited for.
    ~AudioReader()
    {
        // ffmpeg can still be running here only when an exception, for example from the decoder,
        // left run() before finishProcess had waited for it.
        if (m_ffmpeg.state() != QProcess::NotRunning) {
            media::killIfRunning(&m_ffmpeg);
            m_ffmpeg.waitForFinished(5000);
        }
    }

private:
    void readOutput()
    {
        for (;;) {
            m_tail.add(m_ffmpeg.readAllStandardError());
            // The wait has no time limit. When it fails, the buffer is looked at once more, so
            // samples that arrived during the wait are still decoded before the loop ends.
            if (m_ffmpeg.bytesAvailable() == 0 && !m_ffmpeg.waitForReadyRead(-1)) {
                if (m_ffmpeg.bytesAvailable() == 0)
                    return; // the output ended
            }
            const std::vector<float> samples = m_pcm.add(m_ffmpeg.readAllStandardOutput());
            decodeSpeechWindows(m_chunker.add(samples), m_decoder, m_stop, m_replies, m_lastEnd);
            // Nobody reads the pipe after this, so ffmpeg could block on it for good; it is ended
            // here, and finishProcess then collects it.
            if (m_stop.isSet()) {
                media::killIfRunning(&m_ffmpeg);
                return;
            }
        }
    }

    void finishProcess()
    {
        if (!m_ffmpeg.waitForFinished(30000)) {
            m_ffmpeg.kill();
            m_ffmpeg.waitForFinished(-1);
        }
        // Picks up what ffmpeg wrote after the loop's last read; finish() must follow, as it
        // closes a last line that has no newline.
        m_tail.add(m_ffmpeg.readAllStandardError());
        m_tail.finish();
        // A crashed or killed process has no exit code of its own; -1 makes run() treat it as a
        // failure.
        m_exitCode = m_ffmpeg.exitStatus() == QProcess::NormalExit ? m_ffmpeg.exitCode() : -1;
        if (m_exitCode == 0 && m_ffmpeg.exitStatus() != QProcess::NormalExit)
            m_exitCode = -1;
    }

    // These four are references, so the request, decoder, flag and replies must outlive the
    // reader.
    const RecognizerStartRequest& m_request;
    WindowDecoder& m_decoder;
    const StopFlag& m_stop;
    WorkerReplies& m_replies;
    SampleChunker m_chunker;
    media::Float32Decoder m_pcm;
    QProcess m_ffmpeg;
    ErrorTail m_tail;
    double m_lastEnd = 0;
    int m_exitCode = 0;
};

} // namespace

// A read can end in the middle of a line, so the rest waits in m_partial: "ab\ncd" pushes "ab" and
// keeps "cd" for the next call or finish().
void ErrorTail::add(const QByteArray& bytes)
{
    m_partial += bytes;
    qsizetype newline = 0;
    while ((newline = m_partial.indexOf('\n')) >= 0) {
        push(m_partial.left(newline));
        m_partial.remove(0, newline + 1);
    }
}

void ErrorTail::finish()
{
    push(m_partial);
    m_partial.clear();
}

void ErrorTail::push(const QByteArray& line)
{
    QByteArray text = line;
    if (text.endsWith('\r'))
        text.chop(1);
    // Blank lines take up no place in the tail, which also lets finish() push an empty remainder
    // without effect.
    if (text.trimmed().isEmpty())
        return;
    m_lines.append(QString::fromUtf8(text));
    if (m_lines.size() > kKept)
        m_lines.removeFirst();
}

QStringList ErrorTail::sent() const
{
    return m_lines.size() < 4 ? m_lines : m_lines.mid(m_lines.size() - 3);
}

// Returns false when a stop left windows undecoded; lastEnd then still marks the last decoded one,
// and an empty list leaves it unchanged.
bool decodeSpeechWindows(std::vector<SpeechWindow> windows, WindowDecoder& decoder, const StopFlag& stop,
                         WorkerReplies& replies, double& lastEnd)
{
    for (SpeechWindow& window : windows) {
        if (stop.isSet())
            return false;
        const WindowDecoder::Tokens tokens = decoder.decode(window.samples);
        // At 16000 samples a second, 40000 samples last 2.5 s, so a window starting at 20 s ends
        // at 22.5 s.
        const double length = double(window.samples.size()) / kSpeechSampleRate;
        lastEnd = window.start + length;
        replies.post(WorkerWindow {window.start, window.start + length,
                                   wordsFromTokens(tokens.tokens, tokens.times, window.start, length)});
    }
    return true;
}

void speechWorkerMain(const RecognizerStartRequest& request, WorkerReplies& replies,
                      const WindowDecoderFactory& makeDecoder)
{
    // Shared with the receiver through WorkerReady, so a stop() that comes after this function has
    // returned still finds a live object.
    const auto stop = std::make_shared<StopFlag>();

    WindowDecoderSetup setup;
    try {
        setup = makeDecoder(request);
        if (!setup.decoder)
            throw SpeechFailure(QStringLiteral("Распознаватель речи не создан"));
    } catch (...) {
        replies.post(errorOf(QStringLiteral("init"), std::current_exception()));
        return;
    }
    replies.post(WorkerReady {stop, setup.ortVersion});

    double end = request.startAt;
    QStringList tail;
    try {
        // The reader lives inside the try block, so it is destroyed before the decoder it refers
        // to is released, on success and on failure alike.
        AudioReader reader(request, *setup.decoder, *stop, replies);
        reader.run();
        end = reader.lastEnd();
        tail = reader.tail();
    } catch (...) {
        WorkerError error = errorOf(QStringLiteral("audio"), std::current_exception());
        setup.decoder.reset();
        replies.post(std::move(error));
        return;
    }
    // Released before the final message, so this run no longer holds the decoder when the receiver
    // hears of its end.
    setup.decoder.reset();
    if (stop->isSet())
        replies.post(WorkerStopped {end, tail});
    else
        replies.post(WorkerDone {end, tail});
}

} // namespace vantrel::sources::Internal

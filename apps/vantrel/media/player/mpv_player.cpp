#include "media/player/mpv_player.h"

#include "media/player/aligned_memory.h"
#include "media/player/mpv_quiet_options.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPromise>
#include <QTimer>
#include <QTransform>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vantrel::media {

namespace {

enum Observed : uint64_t {
    pauseProp = 1,
    timePosProp,
    durationProp,
    pausedForCacheProp,
    cacheTimeProp,
    videoParamsProp,
    trackListProp,
    aidProp,
    eofProp,
    fpsProp,
    formatProp,
};

// A seek that lands later than this past its target (in frames) is taken again from further back,
// or shows the picture before it where there is none between.
constexpr double kLateFrames = 1.0;
// The frame that counts as late, at most: a variable frame rate's container rate is an average,
// far below the rate its pictures come at where the screen moves.
constexpr double kLongestFrame = 1.0 / 24.0;
// libmpv's exact seek shows a frame up to 5 ms before its target; a landing earlier than that is
// the audio's position where no picture was decoded (the demuxer landed after the last keyframe).
constexpr qint64 kEarlyMicroseconds = 6'000;
// How far back the demuxer is sent before a seek at first; each try doubles it, up to the file's
// beginning.
constexpr double kFirstSeekMargin = 1.0;
// Where the demuxer seeks by time, it reads this far ahead at least, and twice the margin: its
// cache learns a keyframe's reach only once the next keyframe has been read.
constexpr double kLeastReadAhead = 5.0;
// Where a gap's end is put before the picture that ends it, in microseconds.
constexpr qint64 kGapEndBefore = 1'000;
// How often, and how many times, the cache is asked again while the demuxer is still reading.
constexpr int kCacheAskMs = 20;
constexpr int kCacheAsks = 100;
// How often the position is told while the time between two pictures goes on without sound.
constexpr int kSilentTickMs = 20;
// Without sound, a playing libmpv that shows no new picture for this long waits for one far ahead.
constexpr int kStandMs = 250;

QString errorText(int error)
{
    return QString::fromUtf8(mpv_error_string(error));
}

template <typename T>
QFuture<T> failed(const QString& text)
{
    QPromise<T> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(PlayerError(text.toStdString())));
    promise.finish();
    return promise.future();
}

qint64 toMicroseconds(double seconds)
{
    return std::isfinite(seconds) ? std::llround(seconds * 1'000'000.0) : 0;
}

const mpv_node* mapValue(const mpv_node& map, const char* key)
{
    if (map.format != MPV_FORMAT_NODE_MAP)
        return nullptr;
    for (int i = 0; i < map.u.list->num; ++i)
        if (std::strcmp(map.u.list->keys[i], key) == 0)
            return &map.u.list->values[i];
    return nullptr;
}

QString nodeText(const mpv_node* node)
{
    if (!node)
        return {};
    if (node->format == MPV_FORMAT_STRING)
        return QString::fromUtf8(node->u.string);
    if (node->format == MPV_FORMAT_INT64)
        return QString::number(node->u.int64);
    return {};
}

std::optional<int> nodeInteger(const mpv_node* node)
{
    if (!node || node->format != MPV_FORMAT_INT64)
        return std::nullopt;
    return int(node->u.int64);
}

bool nodeFlag(const mpv_node* node)
{
    return node && node->format == MPV_FORMAT_FLAG && node->u.flag != 0;
}

std::optional<double> nodeNumber(const mpv_node* node)
{
    if (node && node->format == MPV_FORMAT_DOUBLE)
        return node->u.double_;
    if (node && node->format == MPV_FORMAT_INT64)
        return double(node->u.int64);
    return std::nullopt;
}

// What the demuxer's cache tells of a landing: a range that it can seek in starts at a keyframe,
// so a landing inside one that began by the target was decoded from a keyframe at or before it.
struct CacheAnswer
{
    bool covered = false;
    bool reading = false; // the demuxer is still reading ahead: a range may yet reach the time
};

CacheAnswer cacheAnswer(const mpv_node& state, double target, double landed, double late)
{
    CacheAnswer answer;
    answer.reading = !nodeFlag(mapValue(state, "idle")) && !nodeFlag(mapValue(state, "eof"));
    const mpv_node* ranges = mapValue(state, "seekable-ranges");
    if (!ranges || ranges->format != MPV_FORMAT_NODE_ARRAY)
        return answer;
    for (int i = 0; i < ranges->u.list->num; ++i) {
        const std::optional<double> start = nodeNumber(mapValue(ranges->u.list->values[i], "start"));
        const std::optional<double> end = nodeNumber(mapValue(ranges->u.list->values[i], "end"));
        if (start && end && *start <= target + 0.0005 && landed <= *end + late)
            answer.covered = true;
    }
    return answer;
}

// Clockwise degrees as a quarter turn: 0, 90, 180 or 270.
int quarterTurn(int degrees)
{
    const int normal = (degrees % 360 + 360) % 360;
    return (normal + 45) / 90 % 4 * 90;
}

// Renders each new frame in software, on the UI thread and without waiting for its display
// time; all other libmpv calls of that thread are asynchronous, as the render API requires.
class MpvVideoController final : public VideoController
{
public:
    explicit MpvVideoController(mpv_handle* handle)
    {
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        const int error = mpv_render_context_create(&m_context, handle, params);
        if (error < 0)
            throw PlayerError("libmpv render context: " + errorText(error).toStdString());
        mpv_render_context_set_update_callback(m_context, &MpvVideoController::onUpdate, this);
    }
    ~MpvVideoController() override { release(); }

    void setTargetSize(QSize size) override
    {
        if (size == targetSize())
            return;
        VideoController::setTargetSize(size);
        if (m_context && framesRendered() > 0)
            render(); // redraws the last frame at the new size
    }

    // The turn the file asks for, clockwise. libmpv is told to leave it alone: its software
    // render cannot turn a picture and aborts on a quarter turn.
    void setRotation(int degrees)
    {
        if (degrees == m_rotation)
            return;
        m_rotation = degrees;
        if (m_context && framesRendered() > 0)
            render();
    }

    // Must run before the core is destroyed; afterwards the last frame stays.
    void release()
    {
        if (!m_context)
            return;
        mpv_render_context_set_update_callback(m_context, nullptr, nullptr);
        mpv_render_context_free(m_context);
        m_context = nullptr;
    }

private:
    static void onUpdate(void* self)
    {
        auto* controller = static_cast<MpvVideoController*>(self);
        if (!controller->m_updatePending.exchange(true))
            QMetaObject::invokeMethod(controller, [controller] { controller->update(); }, Qt::QueuedConnection);
    }

    void update()
    {
        m_updatePending = false;
        if (!m_context)
            return;
        mpv_render_context_update(m_context);
        // Drawn even when no new frame is reported: when this thread comes late, mpv stops
        // waiting after a fifth of a second and keeps the frame it announced as the current
        // one, and a paused player announces no other. Drawing again shows that frame.
        render();
    }

    void render()
    {
        QSize size = targetSize();
        if (size.width() < 2 || size.height() < 2)
            size = QSize(64, 36); // frames are taken even while no view shows them, or playback waits
        if (m_rotation % 180 != 0)
            size.transpose(); // drawn lying, then stood up
        const qsizetype stride = (qsizetype(size.width()) * 4 + 63) / 64 * 64;
        if (m_surface.size() != size) {
            // Buffer and stride 64-byte aligned for libmpv's fast paths.
            void* buffer = platform::alignedAlloc(64, size_t(stride) * size_t(size.height()));
            if (!buffer)
                return;
            m_buffer = static_cast<uchar*>(buffer);
            m_surface = QImage(m_buffer, size.width(), size.height(), stride, QImage::Format_RGB32,
                                 platform::alignedFree, buffer);
        }
        int renderSize[2] = {size.width(), size.height()};
        size_t renderStride = size_t(stride);
        int block = 0;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, renderSize},
                                     {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("bgr0")},
                                     {MPV_RENDER_PARAM_SW_STRIDE, &renderStride},
                                     {MPV_RENDER_PARAM_SW_POINTER, m_buffer},
                                     {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (mpv_render_context_render(m_context, params) < 0)
            return;
        setFrame(m_rotation == 0 ? m_surface : m_surface.transformed(QTransform().rotate(m_rotation)));
    }

    mpv_render_context* m_context = nullptr;
    int m_rotation = 0;
    std::atomic<bool> m_updatePending = false;
    QImage m_surface;
    uchar* m_buffer = nullptr;
};

class MpvPlayer final : public Player, public RawPlayerAccess
{
public:
    explicit MpvPlayer(const MpvPlayerConfig& config)
    {
        m_handle = mpv_create();
        if (!m_handle)
            throw PlayerError("libmpv: mpv_create failed (the numeric locale must be \"C\")");
        try {
            setOption("vo", "libmpv", true); // never a window of its own
            setOption("keep-open", "yes", true); // a seek past the end keeps the file loaded
            setOption("video-rotate", "no", true); // turned here: see MpvVideoController::setRotation
            setOption("pause", "yes", true);
            setOption("idle", "yes", true);
            for (const auto& [name, value] : kQuietMpvOptions)
                setOption(name, value, false);
            // The phrase list is the text being aligned: subtitles beside the video or inside it
            // would contradict it once its times are shifted.
            setOption("sub-auto", "no", true);
            setOption("sid", "no", true);
            // MP4 and MOV as ffmpeg reads them, edit lists whole: the cut takes what ffmpeg reads.
            setOption("demuxer-lavf-o", "advanced_editlist=1", false);
            // Every picture before a seek's target is decoded and kept: where the file's end is
            // put before a gap's picture, the last one before the target is what stays on
            // screen, and one dropped on a busy machine would leave an older picture there.
            setOption("hr-seek-framedrop", "no", false);
            if (!config.audioOutput.isEmpty())
                setOption("ao", config.audioOutput.toUtf8().constData(), true);
            if (const int error = mpv_initialize(m_handle); error < 0)
                throw PlayerError("libmpv: " + errorText(error).toStdString());
            mpv_request_log_messages(m_handle, "warn");
            observe(pauseProp, "pause", MPV_FORMAT_FLAG);
            observe(timePosProp, "time-pos", MPV_FORMAT_DOUBLE);
            observe(durationProp, "duration", MPV_FORMAT_DOUBLE);
            observe(pausedForCacheProp, "paused-for-cache", MPV_FORMAT_FLAG);
            observe(cacheTimeProp, "demuxer-cache-time", MPV_FORMAT_DOUBLE);
            // As one property, so that the height is known when the width is reported.
            observe(videoParamsProp, "video-params", MPV_FORMAT_NODE);
            observe(trackListProp, "track-list", MPV_FORMAT_NODE);
            observe(aidProp, "aid", MPV_FORMAT_STRING);
            observe(eofProp, "eof-reached", MPV_FORMAT_FLAG);
            observe(fpsProp, "container-fps", MPV_FORMAT_DOUBLE);
            observe(formatProp, "file-format", MPV_FORMAT_STRING);
            // Before any file is loaded: a video output without a render context fails.
            m_controller = std::make_unique<MpvVideoController>(m_handle);
        } catch (...) {
            mpv_terminate_destroy(m_handle);
            throw;
        }
        mpv_set_wakeup_callback(m_handle, &MpvPlayer::onWakeup, this);
        onWakeup(this); // events queued before the callback was set
        m_silentTimer.setInterval(kSilentTickMs);
        connect(&m_silentTimer, &QTimer::timeout, this, [this] { tickSilence(); });
        m_standTimer.setInterval(kSilentTickMs);
        connect(&m_standTimer, &QTimer::timeout, this, [this] { checkStand(); });
    }

    ~MpvPlayer() override { release(); }

    const PlayerState& state() const override { return m_state; }

    QFuture<void> open(const QString& path) override
    {
        if (!m_handle)
            return failed<void>(disposedText());
        cancelOpen(); // a load replaced before it finished
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        m_openPromise = promise;
        m_state.completed = false;
        setProperty("pause", "yes");
        cancelSeek();
        leaveSilence(false);
        releaseGap();
        m_noAudioDevice = false;
        m_seeksByTime = false; // until the file's format is known
        setSeekMargin(0);
        // An absolute path, so that no part of it reads as a protocol or an option.
        const QString file = QFileInfo(path).absoluteFilePath();
        request(
            [&](uint64_t id) {
                const QByteArray bytes = file.toUtf8();
                const char* args[] = {"loadfile", bytes.constData(), "replace", nullptr};
                return mpv_command_async(m_handle, id, args);
            },
            [this, promise](const mpv_event& event) {
                if (event.error < 0 && m_openPromise == promise)
                    failOpen(errorText(event.error));
            },
            [this, promise](int error) {
                if (m_openPromise == promise)
                    failOpen(errorText(error));
            });
        return promise->future();
    }

    QFuture<void> play() override
    {
        if (silenceHeld() && !m_seek) {
            if (!m_silentTimer.isActive())
                startSilentClock();
            return QtFuture::makeReadyFuture();
        }
        return setRawProperty(QStringLiteral("pause"), QStringLiteral("no"));
    }
    QFuture<void> pause() override
    {
        if (m_silentTimer.isActive()) {
            tickSilence();
            m_silentTimer.stop();
            if (m_seek)
                m_seek->resume = false; // the picture crossed to stays paused
            if (m_state.playing) {
                m_state.playing = false;
                emit playingChanged(false);
            }
        }
        return setRawProperty(QStringLiteral("pause"), QStringLiteral("yes"));
    }
    QFuture<void> playOrPause() override
    {
        if (silenceHeld())
            return m_state.playing ? pause() : play();
        return rawCommand({QStringLiteral("cycle"), QStringLiteral("pause")});
    }

    // Completes once the picture has landed, after any seek taken again; a seek replaced by
    // another completes then.
    QFuture<void> seek(qint64 microseconds) override
    {
        if (!m_handle)
            return failed<void>(disposedText());
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        std::shared_ptr<QPromise<void>> replaced = m_seek ? std::move(m_seek->done) : nullptr;
        leaveSilence(true);
        releaseGap();
        m_seek = PendingSeek{.target = microseconds, .marginBefore = m_seekMargin, .serial = ++m_seekSerial, .done = promise};
        sendSeek(*m_seek);
        if (replaced)
            settle(*replaced, 0, QStringLiteral("seek"));
        return promise->future();
    }

    QFuture<void> setAudioTrack(const QString& id) override
    {
        if (!m_handle)
            return failed<void>(disposedText());
        // Until the player has answered, the state names the asked track: a track-list change
        // in between must not ask for it again.
        ++m_audioRequests;
        m_state.tracks.currentAudio = id;
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        const QByteArray value = id.toUtf8();
        const auto answered = [this, promise](int error) {
            if (--m_audioRequests == 0 && error < 0)
                m_state.tracks.currentAudio = m_observedAudio;
            settle(*promise, error, QStringLiteral("aid"));
        };
        request(
            [&](uint64_t requestId) {
                const char* text = value.constData();
                return mpv_set_property_async(m_handle, requestId, "aid", MPV_FORMAT_STRING, &text);
            },
            [answered](const mpv_event& event) { answered(event.error); }, answered);
        return promise->future();
    }

    QFuture<void> dispose() override
    {
        release();
        return QtFuture::makeReadyFuture();
    }

    VideoController* videoController() override { return m_controller.get(); }
    RawPlayerAccess* raw() override { return this; }

    QFuture<void> setRawProperty(const QString& name, const QString& value) override
    {
        if (!m_handle)
            return failed<void>(disposedText());
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        const QByteArray nameBytes = name.toUtf8();
        const QByteArray valueBytes = value.toUtf8();
        request(
            [&](uint64_t id) {
                const char* text = valueBytes.constData();
                return mpv_set_property_async(m_handle, id, nameBytes.constData(), MPV_FORMAT_STRING, &text);
            },
            [promise, name](const mpv_event& event) { settle(*promise, event.error, name); },
            [promise, name](int error) { settle(*promise, error, name); });
        return promise->future();
    }

    QFuture<QString> rawProperty(const QString& name) override
    {
        if (!m_handle)
            return failed<QString>(disposedText());
        if (m_heldPosition && name == QLatin1String("time-pos"))
            return QtFuture::makeReadyFuture(QString::number(double(*m_heldPosition) / 1'000'000.0, 'f', 6));
        auto promise = std::make_shared<QPromise<QString>>();
        promise->start();
        const QByteArray nameBytes = name.toUtf8();
        request([&](uint64_t id) { return mpv_get_property_async(m_handle, id, nameBytes.constData(), MPV_FORMAT_STRING); },
                [promise](const mpv_event& event) {
                    const auto* property = static_cast<const mpv_event_property*>(event.data);
                    QString text;
                    if (event.error >= 0 && property && property->format == MPV_FORMAT_STRING)
                        text = QString::fromUtf8(*static_cast<char**>(property->data));
                    promise->addResult(text);
                    promise->finish();
                },
                [promise](int) {
                    promise->addResult(QString());
                    promise->finish();
                });
        return promise->future();
    }

    QFuture<void> rawCommand(const QStringList& command) override
    {
        if (!m_handle)
            return failed<void>(disposedText());
        leaveSilence(false);
        m_heldPosition.reset(); // a frame step shows libmpv's own position again
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        const QString name = command.value(0);
        request(
            [&](uint64_t id) {
                std::vector<QByteArray> bytes;
                std::vector<const char*> args;
                for (const QString& part : command)
                    bytes.push_back(part.toUtf8());
                for (const QByteArray& part : bytes)
                    args.push_back(part.constData());
                args.push_back(nullptr);
                return mpv_command_async(m_handle, id, args.data());
            },
            [promise, name](const mpv_event& event) { settle(*promise, event.error, name); },
            [promise, name](int error) { settle(*promise, error, name); });
        return promise->future();
    }

private:
    using ReplyHandler = std::function<void(const mpv_event&)>;

    // An exact seek whose landing is still to be checked. Where the demuxer seeks by time alone
    // (MPEG-TS, M2TS, MPEG-PS), it lands after the keyframe before the target and decoding starts
    // there: H.264 shows nothing until the next keyframe (late, or past the last keyframe never,
    // with no picture), HEVC shows pictures decoded without their references. A landing counts
    // only where the demuxer's cache has a keyframe at or before it; otherwise the seek is taken
    // again with the demuxer sent further back, and the margin that worked is kept for the file.
    // In every container a landing late past its target, with no picture between, is a variable
    // frame rate's gap: the picture shown then is the one before it, as on the screen at that time,
    // and the position is the target's, as is the sound's where there is one.
    struct PendingSeek
    {
        qint64 target = 0;
        double marginBefore = 0; // the file's margin when the seek was asked
        uint64_t serial = 0;
        bool sent = false; // the command has been answered: the next restart is its landing
        bool steppedBack = false; // gone back to the picture before a late landing
        bool resume = false; // a playing player paused for the landing plays on after it
        bool holdTarget = false; // the picture shown is an earlier one: the position told is the target
        qint64 gapEnd = 0; // without sound: the time of the picture after the one shown
        std::shared_ptr<QPromise<void>> done;
    };

    void sendSeek(PendingSeek& seek)
    {
        const QByteArray target = QByteArray::number(double(seek.target) / 1'000'000.0, 'f', 6);
        sendLanding(seek, {"seek", target.constData(), "absolute", nullptr});
    }

    // A command whose restart is the seek's landing; args end with a null.
    void sendLanding(PendingSeek& seek, std::vector<const char*> args)
    {
        seek.sent = false;
        const uint64_t serial = seek.serial;
        // Marked in the reply itself: it comes before the command's own restart, and after any
        // restart queued earlier.
        const auto answered = [this, serial](int error) {
            if (!m_seek || m_seek->serial != serial)
                return;
            if (error < 0)
                endSeekCheck(error);
            else
                m_seek->sent = true;
        };
        request([&](uint64_t id) { return mpv_command_async(m_handle, id, args.data()); },
                [answered](const mpv_event& event) { answered(event.error); }, answered);
    }

    // Within a frame after the target, or at the end of the file for a target past it.
    bool onTarget(qint64 position) const { return !late(position) && (!early(position) || targetAtEnd()); }
    bool late(qint64 position) const { return position > m_seek->target + lateMicroseconds(); }
    bool early(qint64 position) const { return position < m_seek->target - kEarlyMicroseconds; }

    bool targetAtEnd() const { return m_state.duration > 0 && m_seek->target >= m_state.duration - lateMicroseconds(); }

    // A landing off the target is not told: a range being played would end on it.
    bool heldBack(qint64 position) const { return m_seek && !onTarget(position); }

    qint64 lateMicroseconds() const
    {
        const double frame = m_frameSeconds > 0 ? std::min(m_frameSeconds, kLongestFrame) : 0.04;
        return std::llround((frame * kLateFrames + 0.002) * 1'000'000.0);
    }

    void endSeekCheck(int error = 0)
    {
        const bool resume = m_seek && m_seek->resume;
        const bool silentHold = m_seek && m_seek->holdTarget && error == 0 && !soundPlays();
        if (m_seek && m_seek->holdTarget && error == 0) {
            m_state.position = m_seek->target;
            m_heldPosition = m_seek->target;
            if (silentHold)
                m_silentEnd = m_seek->gapEnd;
        }
        if (m_silentTimer.isActive() && m_heldPosition)
            m_state.position = *m_heldPosition; // the time goes on here, not at the picture landed on
        m_lastPicture = m_state.position; // a stand is counted from the landing
        m_lastPictureClock.start();
        dropSeek(error);
        if (resume && m_handle) {
            if (silentHold)
                startSilentClock();
            else
                setProperty("pause", "no");
        }
        emit positionChanged(m_state.position);
    }

    // Its future ends cancelled: what would run after the seek does not run on another file.
    void cancelSeek()
    {
        if (auto done = m_seek ? std::move(m_seek->done) : nullptr) {
            done->future().cancel();
            done->finish();
        }
        m_seek.reset();
    }

    // The seek's future completes: landed, or failed.
    void dropSeek(int error = 0)
    {
        if (!m_seek)
            return;
        const std::shared_ptr<QPromise<void>> done = std::move(m_seek->done);
        m_seek.reset();
        if (done)
            settle(*done, error, QStringLiteral("seek"));
    }

    void onPlaybackRestart()
    {
        if (!m_seek || !m_seek->sent || !m_handle)
            return;
        m_seek->sent = false;
        askLanding(m_seek->serial, std::nullopt, kCacheAsks);
    }

    // libmpv knows a frame's duration only once a picture has been decoded since the seek;
    // without one (the demuxer landed after the last keyframe) time-pos is the audio's. `first`
    // is the time read at the landing, when it is asked again.
    void askLanding(uint64_t serial, std::optional<qint64> first, int asksLeft)
    {
        if (!m_seek || m_seek->serial != serial || !m_handle)
            return;
        request([&](uint64_t id) { return mpv_get_property_async(m_handle, id, "estimated-vf-fps", MPV_FORMAT_DOUBLE); },
                [this, serial, first, asksLeft](const mpv_event& event) {
                    const auto* property = static_cast<const mpv_event_property*>(event.data);
                    readLanding(serial, event.error >= 0 && property && property->format == MPV_FORMAT_DOUBLE, first, asksLeft);
                },
                [this](int) { endSeekCheck(); });
    }

    void readLanding(uint64_t serial, bool picture, std::optional<qint64> first, int asksLeft)
    {
        if (!m_seek || m_seek->serial != serial || !m_handle)
            return;
        request([&](uint64_t id) { return mpv_get_property_async(m_handle, id, "time-pos", MPV_FORMAT_DOUBLE); },
                [this, serial, picture, first, asksLeft](const mpv_event& event) {
                    const auto* property = static_cast<const mpv_event_property*>(event.data);
                    if (event.error >= 0 && property && property->format == MPV_FORMAT_DOUBLE)
                        onLanded(serial, toMicroseconds(*static_cast<double*>(property->data)), picture, first, asksLeft);
                    else if (m_seek && m_seek->serial == serial)
                        endSeekCheck();
                },
                [this](int) { endSeekCheck(); });
    }

    void onLanded(uint64_t serial, qint64 position, bool picture, std::optional<qint64> first, int asksLeft)
    {
        if (!m_seek || m_seek->serial != serial)
            return; // another seek came since
        if (!m_silentTimer.isActive())
            m_state.position = position; // the observed time-pos may come after this answer
        if (m_seek->steppedBack || m_state.tracks.video.isEmpty() || targetAtEnd()) {
            endSeekCheck();
            return;
        }
        if (!picture && !soundPlays()) {
            // Without sound libmpv may land before decoding any picture, at the target; the
            // picture's own time comes once it is shown.
            if ((!first || position == *first) && asksLeft > 1) {
                QTimer::singleShot(kCacheAskMs, this, [this, serial, first = first.value_or(position), asksLeft] {
                    askLanding(serial, first, asksLeft - 1);
                });
                return;
            }
            picture = first && position != *first;
        }
        if (!m_seeksByTime) {
            // Its demuxer seeks by an index of keyframes: the picture is whole.
            settleLanding(position, picture);
            return;
        }
        if (!picture || early(position)) {
            seekFurtherBack(position, picture);
            return;
        }
        askCache(serial, position, kCacheAsks);
    }

    void askCache(uint64_t serial, qint64 position, int asksLeft)
    {
        if (!m_seek || m_seek->serial != serial || !m_handle)
            return;
        request([&](uint64_t id) { return mpv_get_property_async(m_handle, id, "demuxer-cache-state", MPV_FORMAT_NODE); },
                [this, serial, position, asksLeft](const mpv_event& event) {
                    if (!m_seek || m_seek->serial != serial)
                        return;
                    const auto* property = static_cast<const mpv_event_property*>(event.data);
                    CacheAnswer answer;
                    if (event.error >= 0 && property && property->format == MPV_FORMAT_NODE)
                        answer = cacheAnswer(*static_cast<const mpv_node*>(property->data), double(m_seek->target) / 1e6,
                                             double(position) / 1e6, double(lateMicroseconds()) / 1e6);
                    if (answer.covered)
                        settleLanding(position, true);
                    else if (answer.reading && asksLeft > 1)
                        QTimer::singleShot(kCacheAskMs, this,
                                           [this, serial, position, asksLeft] { askCache(serial, position, asksLeft - 1); });
                    else
                        seekFurtherBack(position, true);
                },
                [this](int) { endSeekCheck(); });
    }

    // A landing taken as it is: a picture late past the target, with none between, gives way to
    // the one before it.
    void settleLanding(qint64 position, bool picture)
    {
        if (picture && late(position))
            holdGap(position);
        else if (picture && early(position) && !soundPlays())
            holdSilentTail();
        else
            endSeekCheck();
    }

    // Without sound, a target past the last picture shows that picture at the picture's time;
    // the time asked for is told, and playing goes on from it to the file's end.
    void holdSilentTail()
    {
        m_seek->holdTarget = true;
        m_seek->gapEnd = m_state.duration;
        m_seek->resume = m_state.playing;
        if (m_state.playing)
            setProperty("pause", "yes");
        endSeekCheck();
    }

    // The target lies in a gap that ends with the picture landed on. libmpv starts the sound at
    // the picture it shows; with the file's end put at that picture, the video ends before it and
    // libmpv shows the last picture before the target, while the sound starts at the target
    // itself. Playback that reaches that end crosses to the picture (see crossGap). Without
    // sound, libmpv's step back shows the picture, and the target is told as the position.
    void holdGap(qint64 picture)
    {
        m_seek->holdTarget = true;
        if (!soundPlays()) {
            m_seek->gapEnd = picture;
            stepBack();
            return;
        }
        m_seek->steppedBack = true;
        m_gapEnd = picture;
        // At that end the player neither pauses nor tells the file as over: it crosses.
        setProperty("keep-open-pause", "no");
        // A hair before it: libmpv ends the video at a picture at or after the end, and the
        // picture's time read back may lie a rounding either side of it.
        const QByteArray end = QByteArray::number(double(picture - kGapEndBefore) / 1'000'000.0, 'f', 6);
        setProperty("end", end.constData());
        m_seek->serial = ++m_seekSerial;
        sendSeek(*m_seek);
    }

    // Playback reached the end put at a gap's picture: the file goes on from that picture.
    void crossGap()
    {
        const qint64 picture = *m_gapEnd;
        releaseGap();
        m_seek = PendingSeek{.target = picture, .marginBefore = m_seekMargin, .serial = ++m_seekSerial, .done = nullptr};
        sendSeek(*m_seek);
    }

    // Before any other seek or file: the file's own end again.
    void releaseGap()
    {
        m_heldPosition.reset();
        if (!m_gapEnd || !m_handle)
            return;
        m_gapEnd.reset();
        setProperty("end", "none");
        setProperty("keep-open-pause", "yes");
    }

    bool soundPlays() const { return !m_noAudioDevice && m_state.tracks.currentAudio != QLatin1String("no"); }

    // Without sound libmpv's clock stands between two pictures: it tells the time of the one
    // shown and waits unseen for the next. Inside such a gap the time goes on here, with libmpv
    // paused on the picture before until the gap's end is reached (m_silentEnd), then playing
    // from the picture that ends it until it shows a later one (m_silentShown).
    bool silenceHeld() const { return m_heldPosition && (m_silentEnd || m_silentShown); }

    void startSilentClock()
    {
        m_silentFrom = *m_heldPosition;
        m_silentClock.start();
        m_silentTimer.start();
        if (m_silentShown)
            setProperty("pause", "no");
        if (!m_state.playing) {
            m_state.playing = true;
            emit playingChanged(true);
        }
    }

    // libmpv plays without sound into a gap: the time goes on from the picture it shows, at the
    // moment it showed it.
    void checkStand()
    {
        if (!m_state.playing || soundPlays() || m_silentTimer.isActive() || m_seek || m_heldPosition || m_gapEnd
            || m_state.buffering || m_state.tracks.video.isEmpty() || !m_lastPictureClock.isValid()
            || m_lastPictureClock.elapsed() < kStandMs)
            return;
        m_silentShown = m_lastPicture;
        m_silentFrom = m_lastPicture;
        m_silentClock = m_lastPictureClock;
        m_heldPosition = m_state.position;
        m_silentTimer.start();
        tickSilence();
    }

    void tickSilence()
    {
        if (!m_heldPosition || !m_silentTimer.isActive())
            return;
        qint64 now = std::max(*m_heldPosition, m_silentFrom + m_silentClock.nsecsElapsed() / 1000);
        if (m_silentEnd && now >= *m_silentEnd && (m_state.duration <= 0 || *m_silentEnd < m_state.duration)) {
            crossSilentGap();
            return;
        }
        if (m_state.duration > 0 && now >= m_state.duration) {
            now = m_state.duration; // the file's end: it stops there
            leaveSilence(false);
        }
        m_heldPosition = now;
        m_state.position = now;
        emit positionChanged(now);
    }

    // The gap's end reached: libmpv shows its picture and plays on from it.
    void crossSilentGap()
    {
        const qint64 picture = *m_silentEnd;
        m_silentEnd.reset();
        m_silentShown = picture;
        m_heldPosition = picture;
        m_state.position = picture;
        emit positionChanged(picture);
        m_seek = PendingSeek{.target = picture, .marginBefore = m_seekMargin, .serial = ++m_seekSerial, .steppedBack = true,
                             .resume = true, .done = nullptr};
        sendSeek(*m_seek);
    }

    // Ends the time kept here: a player that plays by it plays on in libmpv, or stops.
    void leaveSilence(bool playOn)
    {
        const bool running = m_silentTimer.isActive();
        m_silentTimer.stop();
        m_silentEnd.reset();
        m_silentShown.reset();
        if (!running || !m_handle)
            return;
        if (playOn) {
            setProperty("pause", "no");
            return;
        }
        setProperty("pause", "yes");
        if (m_state.playing) {
            m_state.playing = false;
            emit playingChanged(false);
        }
    }

    // Taken again with the demuxer sent twice as far back, as long as that is not the file's
    // beginning already; a file without a keyframe for minutes lands too, only slower.
    void seekFurtherBack(qint64 position, bool picture)
    {
        if (m_seekMargin * 1'000'000.0 >= double(m_seek->target)) {
            // Decoded from the beginning: what it shows is all there is. A margin that did not
            // make it whole is not kept.
            setSeekMargin(m_seek->marginBefore);
            settleLanding(position, picture);
            return;
        }
        setSeekMargin(std::max(kFirstSeekMargin, m_seekMargin * 2));
        m_seek->serial = ++m_seekSerial;
        sendSeek(*m_seek);
    }

    // libmpv's step back shows the picture before the one shown, and pauses; a playing player
    // plays on once it has landed.
    void stepBack()
    {
        m_seek->steppedBack = true;
        m_seek->resume = m_state.playing;
        m_seek->serial = ++m_seekSerial;
        sendLanding(*m_seek, {"frame-back-step", nullptr});
    }

    void setSeekMargin(double seconds)
    {
        m_seekMargin = seconds;
        const QByteArray value = QByteArray::number(seconds, 'f', 3);
        setProperty("hr-seek-demuxer-offset", value.constData());
        const QByteArray readAhead = m_seeksByTime ? QByteArray::number(std::max(kLeastReadAhead, 2 * seconds), 'f', 3)
                                                   : QByteArrayLiteral("1"); // libmpv's own
        setProperty("demuxer-readahead-secs", readAhead.constData());
    }

    static QString disposedText() { return QStringLiteral("player disposed"); }

    static void settle(QPromise<void>& promise, int error, const QString& what)
    {
        if (error < 0)
            promise.setException(std::make_exception_ptr(PlayerError((what + ": " + errorText(error)).toStdString())));
        promise.finish();
    }

    static void onWakeup(void* self)
    {
        auto* player = static_cast<MpvPlayer*>(self);
        if (!player->m_wakeupPending.exchange(true))
            QMetaObject::invokeMethod(player, [player] { player->drainEvents(); }, Qt::QueuedConnection);
    }

    void setOption(const char* name, const char* value, bool required)
    {
        const int error = mpv_set_option_string(m_handle, name, value);
        if (error < 0 && required)
            throw PlayerError(std::string("libmpv option ") + name + ": " + mpv_error_string(error));
    }

    void observe(Observed id, const char* name, mpv_format format) { mpv_observe_property(m_handle, id, name, format); }

    void setProperty(const char* name, const char* value)
    {
        mpv_set_property_async(m_handle, 0, name, MPV_FORMAT_STRING, &value);
    }

    // Sends one asynchronous request; its reply event, or a refusal to send it, settles it.
    template <typename Send>
    void request(Send send, ReplyHandler onReply, const std::function<void(int)>& onRefused)
    {
        const uint64_t id = ++m_lastRequest;
        const int error = send(id);
        if (error < 0) {
            onRefused(error);
            return;
        }
        m_replies.emplace(id, std::move(onReply));
    }

    void cancelOpen()
    {
        if (auto promise = std::move(m_openPromise)) {
            promise->future().cancel();
            promise->finish();
        }
    }

    void failOpen(const QString& text)
    {
        auto promise = std::move(m_openPromise);
        promise->setException(std::make_exception_ptr(PlayerError(text.toStdString())));
        promise->finish();
    }

    void drainEvents()
    {
        m_wakeupPending = false;
        while (m_handle) {
            const mpv_event* event = mpv_wait_event(m_handle, 0);
            if (event->event_id == MPV_EVENT_NONE)
                break;
            handle(*event);
        }
    }

    void handle(const mpv_event& event)
    {
        switch (event.event_id) {
        case MPV_EVENT_PROPERTY_CHANGE:
            onProperty(event.reply_userdata, *static_cast<const mpv_event_property*>(event.data));
            break;
        case MPV_EVENT_LOG_MESSAGE: {
            const auto* message = static_cast<const mpv_event_log_message*>(event.data);
            const QString text = QString::fromUtf8(message->text);
            emit logMessage({QString::fromUtf8(message->prefix), QString::fromUtf8(message->level), text});
            // libmpv has no event for it: the file plays on, silently.
            if (text.startsWith(QLatin1String("Could not open/initialize audio device"))) {
                m_noAudioDevice = true;
                if (m_state.playing)
                    m_standTimer.start();
                emit audioDeviceMissing();
            }
            break;
        }
        case MPV_EVENT_PLAYBACK_RESTART:
            onPlaybackRestart();
            break;
        case MPV_EVENT_FILE_LOADED:
            if (auto promise = std::move(m_openPromise))
                promise->finish();
            break;
        case MPV_EVENT_END_FILE: {
            cancelSeek(); // no landing will come
            const auto* end = static_cast<const mpv_event_end_file*>(event.data);
            if (end->reason == MPV_END_FILE_REASON_ERROR) {
                const QString text = errorText(end->error);
                if (m_openPromise)
                    failOpen(text);
                emit errorOccurred(text);
            }
            break;
        }
        case MPV_EVENT_COMMAND_REPLY:
        case MPV_EVENT_SET_PROPERTY_REPLY:
        case MPV_EVENT_GET_PROPERTY_REPLY:
            if (auto found = m_replies.find(event.reply_userdata); found != m_replies.end()) {
                ReplyHandler handler = std::move(found->second);
                m_replies.erase(found);
                handler(event);
            }
            break;
        default:
            break;
        }
    }

    void onProperty(uint64_t id, const mpv_event_property& property)
    {
        const bool none = property.format == MPV_FORMAT_NONE;
        const auto flag = [&] { return !none && *static_cast<int*>(property.data) != 0; };
        const auto number = [&] { return none ? 0.0 : *static_cast<double*>(property.data); };
        switch (id) {
        case pauseProp:
            if (!flag() && !m_silentTimer.isActive())
                m_heldPosition.reset(); // played on from the picture shown
            if (const bool playing = !flag(); playing != m_state.playing) {
                m_state.playing = playing;
                emit playingChanged(playing);
            }
            if (!flag()) {
                m_lastPicture = m_heldPosition.value_or(m_state.position);
                m_lastPictureClock.start();
                // Only libmpv's clock without sound can stand still between pictures.
                if (!soundPlays())
                    m_standTimer.start();
            } else {
                m_standTimer.stop();
            }
            break;
        case timePosProp:
            if (!none && m_silentShown && !m_seek && m_silentTimer.isActive()
                && toMicroseconds(number()) > *m_silentShown + kGapEndBefore) {
                // libmpv shows a later picture: its clock goes on from there.
                m_silentTimer.stop();
                m_silentShown.reset();
                m_heldPosition.reset();
            }
            if (!none && !m_silentTimer.isActive() && toMicroseconds(number()) != m_lastPicture) {
                m_lastPicture = toMicroseconds(number());
                m_lastPictureClock.start();
            }
            if (!none && !m_heldPosition) {
                m_state.position = toMicroseconds(number());
                if (!heldBack(m_state.position))
                    emit positionChanged(m_state.position);
            }
            break;
        case durationProp:
            if (const qint64 duration = toMicroseconds(number()); duration != m_state.duration) {
                m_state.duration = duration;
                emit durationChanged(duration);
            }
            break;
        case pausedForCacheProp:
            if (const bool buffering = flag(); buffering != m_state.buffering) {
                m_state.buffering = buffering;
                emit bufferingChanged(buffering);
            }
            break;
        case cacheTimeProp:
            if (!none) {
                m_state.buffer = toMicroseconds(number());
                emit bufferChanged(m_state.buffer);
            }
            break;
        case videoParamsProp: {
            const auto* params = none ? nullptr : static_cast<const mpv_node*>(property.data);
            const std::optional<int> width = params ? nodeInteger(mapValue(*params, "w")) : std::nullopt;
            const std::optional<int> height = params ? nodeInteger(mapValue(*params, "h")) : std::nullopt;
            if (height != m_state.height) {
                m_state.height = height;
                emit heightChanged(height);
            }
            if (width != m_state.width) {
                m_state.width = width;
                emit widthChanged(width);
            }
            break;
        }
        case trackListProp:
            readTracks(none ? nullptr : static_cast<const mpv_node*>(property.data));
            emit tracksChanged(m_state.tracks);
            break;
        case aidProp:
            m_observedAudio = none ? QStringLiteral("no") : QString::fromUtf8(*static_cast<char**>(property.data));
            if (m_audioRequests == 0 && m_observedAudio != m_state.tracks.currentAudio) {
                m_state.tracks.currentAudio = m_observedAudio;
                emit tracksChanged(m_state.tracks);
            }
            break;
        case formatProp: {
            // Containers without a keyframe index: the demuxer finds a time by bisection.
            const QString format = none ? QString() : QString::fromUtf8(*static_cast<char**>(property.data));
            m_seeksByTime = format == QLatin1String("mpegts") || format == QLatin1String("mpeg");
            // The cache keeps what was read with its keyframes, which tells a whole landing.
            setProperty("demuxer-seekable-cache", m_seeksByTime ? "yes" : "auto");
            setSeekMargin(m_seeksByTime ? std::max(m_seekMargin, kFirstSeekMargin) : m_seekMargin);
            break;
        }
        case fpsProp:
            m_frameSeconds = !none && number() > 0 ? 1.0 / number() : 0;
            break;
        case eofProp:
            if (flag() && m_gapEnd && !m_seek) {
                crossGap();
                break;
            }
            if (const bool completed = flag(); completed != m_state.completed) {
                m_state.completed = completed;
                emit completedChanged(completed);
            }
            break;
        default:
            break;
        }
    }

    void readTracks(const mpv_node* list)
    {
        PlayerTracks tracks;
        int rotation = 0;
        tracks.currentAudio = m_state.tracks.currentAudio;
        tracks.audio = {{QStringLiteral("auto"), {}, {}}, {QStringLiteral("no"), {}, {}}};
        if (list && list->format == MPV_FORMAT_NODE_ARRAY) {
            for (int i = 0; i < list->u.list->num; ++i) {
                const mpv_node& entry = list->u.list->values[i];
                const QString type = nodeText(mapValue(entry, "type"));
                PlayerTrack track{nodeText(mapValue(entry, "id")), nodeText(mapValue(entry, "title")),
                                  nodeText(mapValue(entry, "lang"))};
                if (type == QLatin1String("audio"))
                    tracks.audio.push_back(track);
                else if (type == QLatin1String("video")) {
                    tracks.video.push_back(track);
                    if (nodeFlag(mapValue(entry, "selected")))
                        rotation = quarterTurn(nodeInteger(mapValue(entry, "demux-rotation")).value_or(0));
                }
            }
        }
        m_state.tracks = tracks;
        m_controller->setRotation(rotation);
    }

    // The render context goes first: freeing it after the core is undefined behaviour.
    void release()
    {
        if (!m_handle)
            return;
        if (m_controller)
            m_controller->release();
        mpv_set_wakeup_callback(m_handle, nullptr, nullptr);
        m_silentTimer.stop();
        m_standTimer.stop();
        mpv_handle* handle = std::exchange(m_handle, nullptr);
        mpv_terminate_destroy(handle);
        m_replies.clear(); // their futures end cancelled
        cancelSeek();
        cancelOpen();
    }

    mpv_handle* m_handle = nullptr;
    std::unique_ptr<MpvVideoController> m_controller;
    std::atomic<bool> m_wakeupPending = false;
    PlayerState m_state;
    uint64_t m_lastRequest = 0;
    std::unordered_map<uint64_t, ReplyHandler> m_replies;
    std::shared_ptr<QPromise<void>> m_openPromise;
    int m_audioRequests = 0;
    QString m_observedAudio = QStringLiteral("no");
    std::optional<PendingSeek> m_seek;
    uint64_t m_seekSerial = 0;
    double m_seekMargin = 0;
    double m_frameSeconds = 0;
    bool m_seeksByTime = false;
    bool m_noAudioDevice = false;
    std::optional<qint64> m_gapEnd; // the file's end put at the picture that ends a gap
    std::optional<qint64> m_heldPosition; // told instead of libmpv's while it shows an earlier picture
    QTimer m_silentTimer; // runs while the time goes on here without sound
    QElapsedTimer m_silentClock;
    qint64 m_silentFrom = 0; // the position the clock started at
    std::optional<qint64> m_silentEnd; // the picture that ends the gap libmpv stands before
    std::optional<qint64> m_silentShown; // the picture libmpv plays on from, the time still kept here
    QTimer m_standTimer; // watches a playing libmpv for a picture that does not come
    QElapsedTimer m_lastPictureClock; // since the picture shown came, or playing started
    qint64 m_lastPicture = 0;
};

} // namespace

std::unique_ptr<Player> createMpvPlayer(const MpvPlayerConfig& config)
{
    return std::make_unique<MpvPlayer>(config);
}

} // namespace vantrel::media

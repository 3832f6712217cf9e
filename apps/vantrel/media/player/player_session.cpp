/*
 * Drives one Player through opening, track choice, seeking and range playback, and logs missing
 * pictures and stalls. Callers use seconds counted from the content's first moment, the player
 * uses microseconds on its own time line, and m_shift converts between the two. Opening is a chain
 * of futures that ends with the audio track; after that the player's signals drive the watchers
 * and are forwarded to listeners. Work that finishes later compares m_moves with the count it
 * captured, to notice a newer seek or pause, and checks m_disposed to stop after release.
 */
#include "media/player/player_session.h"

#include "media/player/mpv_player.h"

#include "diagnostics/log.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantrel::media {

namespace {

using diagnostics::LogData;

constexpr qint64 pictureTimeoutMs = 5000;
constexpr qint64 stallAfterUs = 3'000'000;
constexpr qsizetype mpvMessageKeysMax = 100;
constexpr double rangeTolerance = 2.0;
// The shortest wait for the sound to reach a range's end, so that a sound that does not move
// is not asked about in a loop.
constexpr qint64 rangeHearMinMs = 20;

QFuture<void> done()
{
    return QtFuture::makeReadyFuture();
}

// Seconds with one decimal from whole milliseconds, halves away from zero.
double secondsOneDecimal(qint64 microseconds)
{
    // The integer division drops the part below a millisecond first: 1,249,999 µs becomes 1249 ms
    // and gives 1.2, while 1,250,000 µs gives 1.3.
    const qint64 wholeMs = microseconds / 1000;
    return double(std::llround(double(wholeMs) / 100.0)) / 10.0;
}

LogData ordinalData(std::optional<int> ordinal)
{
    LogData data = LogData::object();
    data["audio_ordinal"] = ordinal ? LogData(*ordinal) : LogData(nullptr);
    return data;
}

} // namespace

PlayerSession::PlayerSession(QObject* parent)
    : PlayerSession(createMpvPlayer(), PlayerClock::system(), parent)
{
}

PlayerSession::PlayerSession(std::unique_ptr<Player> player, std::shared_ptr<PlayerClock> clock, QObject* parent)
    : QObject(parent), m_player(std::move(player)), m_clock(std::move(clock))
{
    Player* p = m_player.get();
    // Qt calls slots in the order they were connected, so the session's own handlers run before
    // the forwards below: when a listener hears playingChanged, the timers and the log are already
    // up to date.
    m_subscriptions = {
        connect(p, &Player::errorOccurred, this, &PlayerSession::onError),
        connect(p, &Player::tracksChanged, this, [this] { applyAudioTrack(); }),
        connect(p, &Player::positionChanged, this, &PlayerSession::onPosition),
        connect(p, &Player::widthChanged, this, &PlayerSession::onWidth),
        connect(p, &Player::logMessage, this, &PlayerSession::onLogMessage),
        connect(p, &Player::playingChanged, this, &PlayerSession::onPlayingChanged),
    };
    m_forwards = {
        connect(p, &Player::playingChanged, this, &PlayerSession::playingChanged),
        connect(p, &Player::positionChanged, this,
                [this](qint64 microseconds) { emit positionChanged(microseconds - m_shift); }),
        // The player's own length counts the time before a late start in some containers.
        connect(p, &Player::durationChanged, this, [this](qint64 microseconds) {
            // A length given to open() wins. Otherwise a player length of 3610 s with a shift of
            // 3600 s is passed on as 10 s, and a negative result becomes 0.
            emit durationChanged(m_length > 0 ? m_length : std::max<qint64>(microseconds - m_shift, 0));
        }),
        connect(p, &Player::audioDeviceMissing, this, [this] {
            // libmpv tries the device again on every track change and says so each time.
            if (std::exchange(m_noAudioDeviceTold, true))
                return;
            emit noAudioDevice();
        }),
    };
}

PlayerSession::~PlayerSession()
{
    dispose();
}

QFuture<void> PlayerSession::open(const QString& path, std::optional<int> audioOrdinal, bool watchPicture,
                                  std::optional<int> videoOrdinal, std::optional<double> length, double start)
{
    if (m_disposed)
        return done();
    m_path = path;
    // Zero stands for an unknown length, which is also what NaN, infinity, zero and negative
    // values become.
    m_length = length && std::isfinite(*length) && *length > 0 ? std::llround(*length * 1'000'000.0) : 0;
    m_start = std::isfinite(start) ? start : 0;
    // Stays zero until readTimeLine() has an answer, so signals sent during the load are passed on
    // unshifted.
    m_shift = 0;
    m_wantedAudioOrdinal = audioOrdinal;
    m_videoOrdinal = videoOrdinal;
    m_watchPicture = watchPicture;
    // Reset here and not in reopen(), because the picture retry calls reopen() itself and would
    // otherwise retry without end.
    m_reopens = 0;
    m_noAudioDeviceTold = false;
    diagnostics::recordBreadcrumb(QStringLiteral("player.open"));
    return reopen().then(this, [this, audioOrdinal] {
        if (!m_disposed)
            diagnostics::logInfo(QStringLiteral("player.open"), QStringLiteral("Видео открыто в плеере"),
                                 ordinalData(audioOrdinal));
    });
}

// Shared by open() and the picture retry. Each step starts when the one before has finished, and
// unwrap() flattens the nested future so that the next step waits for the inner work too. The
// disposed checks are repeated because dispose() can come between any two steps; a failed step
// skips the rest and fails the returned future.
QFuture<void> PlayerSession::reopen()
{
    m_videoShown = false;
    // A fresh load starts with the player's own choice of track; the old record would make
    // applyAudioTrack() believe it had already asked.
    m_askedAudio.reset();
    // On a retry this drops the very timer whose callback is running, which the timer's deferred
    // deletion allows.
    m_pictureTimer.reset();
    // Logged times count from here and so include the load, while the timeout starts only after
    // it; a logged value can exceed pictureTimeoutMs.
    m_pictureWatchStart = m_clock->nowMicroseconds();
    RawPlayerAccess* raw = m_player->raw();
    // Makes seeks land on the exact time instead of a nearby keyframe.
    QFuture<void> precise = raw ? raw->setRawProperty(QStringLiteral("hr-seek"), QStringLiteral("yes")) : done();
    // Named before the file loads: left to itself the player shows the first video stream, which
    // may be a cover picture muxed in front of the video.
    if (raw && (m_videoOrdinal || m_videoTrackNamed)) {
        // The chosen track outlasts the file in libmpv, so it has to be undone. After an open with
        // ordinal 2, the next open without one sends "auto" and clears the flag, and a further one
        // sends nothing.
        m_videoTrackNamed = m_videoOrdinal.has_value();
        const QString track = m_videoOrdinal ? QString::number(*m_videoOrdinal) : QStringLiteral("auto");
        precise = precise
                      .then(this, [this, track] {
                          return m_disposed || !m_player->raw() ? done()
                                                                : m_player->raw()->setRawProperty(QStringLiteral("vid"), track);
                      })
                      .unwrap();
    }
    return precise
        .then(this, [this] { return m_disposed || !m_path ? done() : m_player->open(*m_path); })
        .unwrap()
        .then(this, [this] { return readTimeLine(); })
        .unwrap()
        .then(this, [this] {
            if (m_disposed)
                return done();
            // A width may already have arrived during the load; the timeout then finds
            // m_videoShown set and does nothing.
            if (m_watchPicture)
                m_pictureTimer = m_clock->start(std::chrono::milliseconds(pictureTimeoutMs), false,
                                                [this] { onPictureTimeout(); });
            return applyAudioTrack();
        })
        .unwrap();
}

// libmpv moves the file's start to its 0 in some containers (MPEG-TS, Matroska) and not in others
// (MOV and MP4 whose time starts at a timecode): where its 0 lies on the container's clock
// tells how far the content's first moment is from it.
QFuture<void> PlayerSession::readTimeLine()
{
    // A start of zero leaves the shift at zero without asking the player.
    if (m_disposed || m_start == 0 || !m_player->raw())
        return done();
    return m_player->raw()->rawProperty(QStringLiteral("demuxer-start-time")).then(this, [this](const QString& text) {
        bool ok = false;
        const double own = text.trimmed().toDouble(&ok);
        // An empty or unreadable answer counts as 0. With the content starting at 3600 s, a player
        // whose 0 lies at 0 gets a shift of 3600 s, and one that moved its 0 to 3600 s gets none.
        m_shift = std::llround((m_start - (ok && std::isfinite(own) ? own : 0.0)) * 1'000'000.0);
    });
}

qint64 PlayerSession::toPlayer(double seconds) const
{
    // The value must be finite, which seek() ensures. With a shift of 3600 s, 2.0 becomes
    // 3,602,000,000.
    return std::llround(seconds * 1'000'000.0) + m_shift;
}

double PlayerSession::fromPlayer(qint64 microseconds) const
{
    return double(microseconds - m_shift) / 1'000'000.0;
}

// The first miss loads the file again and returns to the old position; a second miss is only
// logged.
void PlayerSession::onPictureTimeout()
{
    if (m_disposed || m_videoShown || !m_watchPicture || !m_path)
        return;
    const LogData data{{"ms", elapsedMs(m_pictureWatchStart)}};
    if (m_reopens < 1) {
        ++m_reopens;
        // Read before reopen(), since the new load puts the player back at its start. It is
        // already on the player's time line and needs no toPlayer().
        const qint64 position = m_player->state().position;
        diagnostics::logWarn(QStringLiteral("player.video"), QStringLiteral("Картинка не пошла — открываю заново"), data);
        reopen().then(this, [this, position] {
            // Straight to the player: the range being played stays as it is.
            if (!m_disposed && position > 0)
                m_player->seek(position);
        });
        return;
    }
    diagnostics::logError(QStringLiteral("player.video"), QStringLiteral("Картинка не пошла и после повторного открытия"),
                          data);
}

void PlayerSession::onWidth(std::optional<int> width)
{
    // The first positive width after a load is taken as proof of a picture; later size changes are
    // ignored until the next reopen().
    if (!width || *width <= 0 || m_videoShown)
        return;
    m_videoShown = true;
    m_pictureTimer.reset();
    const std::optional<int> height = m_player->state().height;
    diagnostics::logInfo(QStringLiteral("player.video"), QStringLiteral("Картинка пошла"),
                         {{"width", *width},
                          {"height", height ? LogData(*height) : LogData(nullptr)},
                          {"ms", elapsedMs(m_pictureWatchStart)},
                          {"reopens", m_reopens}});
}

// Called after a load, on every track list change and when another track is wanted, so it must be
// harmless to repeat. If the wanted track is not listed yet it finishes without an error, and the
// next tracksChanged tries again.
QFuture<void> PlayerSession::applyAudioTrack()
{
    if (m_disposed || !m_wantedAudioOrdinal)
        return done();
    const int ordinal = *m_wantedAudioOrdinal;
    const QString id = QString::number(ordinal);
    const PlayerTracks& tracks = m_player->state().tracks;
    const bool present = std::any_of(tracks.audio.begin(), tracks.audio.end(),
                                     [&](const PlayerTrack& track) { return track.id == id; });
    if (!present || tracks.currentAudio == id)
        return done();
    // A player that dropped the track it was given (no audio device) is not asked again until
    // the track list or the wanted track changes: asking again would loop.
    QStringList ids;
    for (const PlayerTrack& track : tracks.audio)
        ids << track.id;
    if (m_askedAudio && m_askedAudio->first == ordinal && m_askedAudio->second == ids)
        return done();
    // Recorded before the call, because a tracksChanged caused by the switch comes back into this
    // method and must find the request already noted.
    m_askedAudio = {ordinal, ids};
    return m_player->setAudioTrack(id).then(this, [this, ordinal] {
        if (!m_disposed)
            diagnostics::logInfo(QStringLiteral("player.track"), QStringLiteral("Дорожка звука включена"),
                                 ordinalData(ordinal));
    });
}

QFuture<void> PlayerSession::seek(double seconds)
{
    if (m_disposed)
        return done();
    clearRange();
    // Tells a playRange() still waiting for its seek, or a sound position still being fetched,
    // that it has been overtaken.
    ++m_moves;
    // NaN, infinity and negative times all go to the start.
    const double target = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    return m_player->seek(toPlayer(target));
}

QFuture<void> PlayerSession::playRange(double from, double to)
{
    if (m_disposed)
        return done();
    clearRange();
    // seek() raises m_moves before it returns, so the count captured below already includes this
    // seek: if it goes from 4 to 5 here, the continuation expects 5.
    QFuture<void> landed = seek(from);
    // The seek completes when its picture has landed; a seek or pause asked meanwhile wins.
    return landed
        .then(this, [this, to, moves = m_moves] {
            if (m_disposed || moves != m_moves)
                return done();
            // Set only after landing. Earlier, a position reported from before the seek could lie
            // just past the new end and stop the range before it began.
            m_rangeEnd = to;
            // Needed when the player is already playing, as play() then changes nothing and
            // onPlayingChanged() does not start the wait.
            hearRangeEnd(fromPlayer(m_player->state().position));
            return m_player->play();
        })
        .unwrap();
}

QFuture<void> PlayerSession::pause()
{
    if (m_disposed)
        return done();
    // A pause asked for by the caller gives up the range, so playing on later runs past its old
    // end. The automatic stop at a range's end calls the player directly instead.
    clearRange();
    ++m_moves;
    return m_player->pause();
}

QFuture<void> PlayerSession::togglePlay()
{
    if (m_disposed)
        return done();
    clearRange();
    ++m_moves;
    return m_player->playOrPause();
}

QFuture<std::optional<double>> PlayerSession::positionSeconds()
{
    if (m_disposed)
        return QtFuture::makeReadyFuture(std::optional<double>());
    RawPlayerAccess* raw = m_player->raw();
    if (!raw)
        return QtFuture::makeReadyFuture(std::optional<double>(fromPlayer(m_player->state().position)));
    // Asks libmpv for the current value instead of using the last reported state. Text that is not
    // a finite number, such as the empty text of an unavailable property, gives no position.
    return raw->rawProperty(QStringLiteral("time-pos")).then(this, [this](const QString& text) -> std::optional<double> {
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        if (m_disposed || !ok || !std::isfinite(value))
            return std::nullopt;
        return value - double(m_shift) / 1'000'000.0;
    });
}

QFuture<void> PlayerSession::setAudioOrdinal(int ordinal)
{
    if (m_disposed)
        return done();
    m_wantedAudioOrdinal = ordinal;
    // Forgets the last request, so choosing the same ordinal again really asks the player again.
    m_askedAudio.reset();
    return applyAudioTrack();
}

QFuture<void> PlayerSession::frameStep(bool forward)
{
    // Without libmpv the future completes and nothing moves. A step neither clears the range nor
    // counts as a move.
    if (m_disposed || !m_player->raw())
        return done();
    return m_player->raw()->rawCommand({forward ? QStringLiteral("frame-step") : QStringLiteral("frame-back-step")});
}

QFuture<void> PlayerSession::dispose()
{
    if (m_disposed)
        return done();
    // Set before anything is released, so continuations still to run see it and stop. The
    // connections are cut next, so signals sent while the player shuts down reach neither the
    // handlers nor the listeners.
    m_disposed = true;
    m_pictureTimer.reset();
    m_stallTimer.reset();
    m_rangeTimer.reset();
    for (const QMetaObject::Connection& subscription : m_subscriptions)
        disconnect(subscription);
    for (const QMetaObject::Connection& forward : m_forwards)
        disconnect(forward);
    return m_player->dispose();
}

void PlayerSession::onPosition(qint64 microseconds)
{
    if (!m_rangeEnd)
        return;
    const double seconds = fromPlayer(microseconds);
    // With an end of 10 s, positions from 10 to 12 s stop the range. A jump to 12.5 s does not,
    // and is left to the sound check.
    if (*m_rangeEnd <= seconds && seconds <= *m_rangeEnd + rangeTolerance) {
        // Cleared before pausing, so positions still arriving while the pause takes effect do not
        // ask for it again.
        clearRange();
        m_player->pause();
    }
}

void PlayerSession::clearRange()
{
    m_rangeEnd.reset();
    m_rangeTimer.reset();
}

// Where the video has no picture for a while (a screen recording writes one only when the screen
// changes), the position may stand still and then jump past the range's end. With libmpv the
// sound's own position ends the range then.
void PlayerSession::hearRangeEnd(double heard)
{
    if (!m_rangeEnd || !m_player->raw())
        return;
    // An end of 10 s with the sound at 7.5 s waits 2500 ms. Less than 20 ms left, or an end
    // already passed, waits 20 ms.
    const qint64 ms = std::max(rangeHearMinMs, qint64(std::ceil((*m_rangeEnd - heard) * 1000.0)));
    // Replacing the handle stops the previous wait, so at most one is pending.
    m_rangeTimer = m_clock->start(std::chrono::milliseconds(ms), false, [this] { checkRangeHeard(); });
}

// Asked again when the player plays, not while it stands.
void PlayerSession::checkRangeHeard()
{
    if (m_disposed || !m_rangeEnd || !m_player->raw() || !m_player->state().playing)
        return;
    const double end = *m_rangeEnd;
    m_player->raw()->rawProperty(QStringLiteral("audio-pts")).then(this, [this, end, moves = m_moves](const QString& text) {
        // The answer comes later. A different m_moves means a seek, pause or toggle came first; a
        // different m_rangeEnd catches a range that onPosition() has already ended, which does not
        // raise m_moves.
        if (m_disposed || moves != m_moves || m_rangeEnd != end || !m_player->state().playing)
            return;
        bool ok = false;
        const double played = text.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(played))
            return; // no sound: the position is all there is
        const double heard = played - double(m_shift) / 1'000'000.0;
        // The wait assumed sound moving at normal speed. If it is behind, say at 9 s of 10,
        // another second is waited instead of cutting the range short.
        if (heard < end) {
            hearRangeEnd(heard);
            return;
        }
        clearRange();
        m_player->pause();
    });
}

void PlayerSession::onPlayingChanged(bool playing)
{
    // A repeated report must not restart the stall watch or log the same change twice.
    if (playing == m_lastPlaying)
        return;
    m_lastPlaying = playing;
    const qint64 position = m_player->state().position - m_shift;
    LogData data{{"position_s", secondsOneDecimal(position)}};
    if (playing && m_rangeEnd)
        data["to_s"] = double(std::llround(*m_rangeEnd * 10.0)) / 10.0;
    diagnostics::logInfo(QStringLiteral("player.play"), playing ? QStringLiteral("Воспроизведение") : QStringLiteral("Пауза"),
                         data);
    // Each change of state ends the old watch; only playing starts a new one, so standing still
    // while paused is no stall.
    m_stallTimer.reset();
    if (playing) {
        diagnostics::recordBreadcrumb(QStringLiteral("player.play"));
        m_lastPosition = m_player->state().position;
        m_stallWatchStart = m_clock->nowMicroseconds();
        m_stalled = false;
        m_stallTimer = m_clock->start(std::chrono::seconds(1), true, [this] { checkStall(); });
        hearRangeEnd(double(position) / 1'000'000.0); // the sound goes on from here
    } else {
        endStall();
    }
}

void PlayerSession::checkStall()
{
    const PlayerState& state = m_player->state();
    // Movement in either direction counts, so a seek backwards also ends a stall.
    if (state.position != m_lastPosition) {
        m_lastPosition = state.position;
        // Must come before the watch restarts: endStall() logs the time since m_stallWatchStart,
        // which would otherwise be about zero.
        endStall();
        m_stallWatchStart = m_clock->nowMicroseconds();
        return;
    }
    // With a check each second, a position last seen moving at tick 5 is reported around tick 8,
    // and once per stall.
    if (m_stalled || m_clock->nowMicroseconds() - m_stallWatchStart < stallAfterUs)
        return;
    m_stalled = true;
    // The buffer is a point on the time line, so the position is subtracted to give what lies
    // ahead: buffered to 12 s at position 10.5 s logs 1.5.
    diagnostics::logWarn(QStringLiteral("player.stall"), QStringLiteral("Воспроизведение стоит"),
                         {{"position_s", secondsOneDecimal(state.position - m_shift)},
                          {"stalled_ms", elapsedMs(m_stallWatchStart)},
                          {"buffering", state.buffering},
                          {"buffer_s", secondsOneDecimal(state.buffer - state.position)},
                          {"video_shown", m_videoShown}});
}

void PlayerSession::endStall()
{
    if (!m_stalled)
        return;
    m_stalled = false;
    diagnostics::logInfo(QStringLiteral("player.stall"), QStringLiteral("Воспроизведение пошло после остановки"),
                         {{"stalled_ms", elapsedMs(m_stallWatchStart)}});
}

void PlayerSession::onLogMessage(const PlayerLogMessage& message)
{
    // After 100 different messages nothing more is logged, and opening another file does not start
    // the count again.
    if (m_mpvMessagesSeen.size() >= mpvMessageKeysMax)
        return;
    const QString text = message.text.trimmed();
    // The level is not part of the key: the same text from the same component is logged once,
    // whatever its level.
    const QString key = message.prefix + QLatin1Char('|') + text;
    if (m_mpvMessagesSeen.contains(key))
        return;
    m_mpvMessagesSeen.insert(key);
    diagnostics::logWarn(QStringLiteral("player.mpv"), QStringLiteral("Сообщение libmpv"),
                         {{"prefix", message.prefix}, {"level", message.level}, {"error", text}});
}

void PlayerSession::onError(const QString& error)
{
    diagnostics::logWarn(QStringLiteral("player.error"), QStringLiteral("Плеер сообщил об ошибке"), {{"error", error}});
}

qint64 PlayerSession::elapsedMs(qint64 since) const
{
    return (m_clock->nowMicroseconds() - since) / 1000;
}

} // namespace vantrel::media

#pragma once

#include "media/player/player.h"
#include "media/player/player_clock.h"

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace vantrel::media {

// The one player of an open project: keeps the project's audio track applied, plays a range
// and pauses at its end, reads the position precisely, steps frames, reopens the file once when
// no picture shows up, watches playback for stalls and writes the "player." log records.
// Everything runs on the UI thread. After dispose every call does nothing and no pending
// continuation touches the player.
class PlayerSession : public QObject
{
    Q_OBJECT
public:
    // libmpv with its default configuration, the steady clock and Qt timers.
    explicit PlayerSession(QObject* parent = nullptr);
    // Any back end of the player layer; tests pass a fake player and a virtual clock.
    PlayerSession(std::unique_ptr<Player> player, std::shared_ptr<PlayerClock> clock, QObject* parent = nullptr);
    ~PlayerSession() override;

    Player& player() { return *m_player; }
    VideoController* controller() { return m_player->videoController(); }
    bool isPlaying() const { return m_player->state().playing; }
    bool isDisposed() const { return m_disposed; }

    // Loads the file paused at its start; with watchPicture, reopens it once when no picture
    // shows up within 5 s. The audio ordinal is 1-based among the file's audio streams, the video
    // ordinal among its video streams (attached pictures included); without one the player
    // takes its own choice of picture. The length and the start are the file's time line as its
    // probe found it: every time the session takes and tells counts from the content's first
    // moment, which lies at start on the container's clock, and the length, when known, is the
    // duration told to the screens (without one, the player's).
    QFuture<void> open(const QString& path, std::optional<int> audioOrdinal, bool watchPicture,
                       std::optional<int> videoOrdinal = std::nullopt, std::optional<double> length = std::nullopt,
                       double start = 0);
    // Clears the range end; clamps at 0, no upper clamp.
    QFuture<void> seek(double seconds);
    // Seeks to from, plays once the seek has landed, and pauses at the first position in [to, to + 2 s],
    // or with libmpv once the sound has reached to.
    QFuture<void> playRange(double from, double to);
    QFuture<void> pause();
    QFuture<void> togglePlay();
    // libmpv's "time-pos", none when it is not a number; other back ends: the state's position.
    QFuture<std::optional<double>> positionSeconds();
    QFuture<void> setAudioOrdinal(int ordinal);
    // One frame forward or back; nothing with a back end other than libmpv.
    QFuture<void> frameStep(bool forward);
    QFuture<void> dispose();

signals:
    // The player's own streams, for the screens.
    void playingChanged(bool playing);
    void positionChanged(qint64 microseconds);
    void durationChanged(qint64 microseconds);
    // The video plays without sound for want of an audio device; once per open.
    void noAudioDevice();

private:
    QFuture<void> reopen();
    QFuture<void> applyAudioTrack();
    void onPictureTimeout();
    void onWidth(std::optional<int> width);
    void onPosition(qint64 microseconds);
    void clearRange();
    void hearRangeEnd(double heard);
    void checkRangeHeard();
    void onPlayingChanged(bool playing);
    void checkStall();
    void endStall();
    void onLogMessage(const PlayerLogMessage& message);
    void onError(const QString& error);
    qint64 elapsedMs(qint64 since) const;
    QFuture<void> readTimeLine();
    qint64 toPlayer(double seconds) const;
    double fromPlayer(qint64 microseconds) const;

    std::unique_ptr<Player> m_player;
    std::shared_ptr<PlayerClock> m_clock;
    std::optional<QString> m_path;
    std::optional<int> m_wantedAudioOrdinal;
    std::optional<int> m_videoOrdinal;
    qint64 m_length = 0; // microseconds
    double m_start = 0; // the content's first moment on the container's clock
    qint64 m_shift = 0; // the content's first moment on the player's time line, microseconds
    bool m_videoTrackNamed = false; // the player was told a video track, which it keeps for later files
    std::optional<std::pair<int, QStringList>> m_askedAudio; // the last request and the list it saw
    bool m_watchPicture = true;
    int m_reopens = 0;
    bool m_videoShown = false;
    bool m_noAudioDeviceTold = false;
    qint64 m_pictureWatchStart = 0;
    std::unique_ptr<PlayerTimer> m_pictureTimer;
    std::optional<double> m_rangeEnd;
    std::unique_ptr<PlayerTimer> m_rangeTimer; // until the sound reaches the range's end
    quint64 m_moves = 0; // seeks, pauses and toggles asked, so a range replaced is not played
    bool m_lastPlaying = false;
    qint64 m_lastPosition = 0;
    qint64 m_stallWatchStart = 0;
    bool m_stalled = false;
    std::unique_ptr<PlayerTimer> m_stallTimer;
    QSet<QString> m_mpvMessagesSeen;
    std::vector<QMetaObject::Connection> m_subscriptions;
    std::vector<QMetaObject::Connection> m_forwards;
    bool m_disposed = false;
};

} // namespace vantrel::media

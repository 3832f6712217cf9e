#pragma once

#include "media/player/player.h"

#include <QPromise>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace vantrel::media::testing {

// A player of the player layer for tests of every folder: it records each call as a line of
// text, answers at once (or holds `open` while holdOpen is set), and lets the test report
// state changes as the real player would. Play and pause change its playing state.
class FakePlayer : public Player
{
public:
    // withRaw: behaves as the libmpv back end (raw properties and commands).
    explicit FakePlayer(bool withRaw = false);

    const PlayerState& state() const override { return m_state; }
    QFuture<void> open(const QString& path) override;
    QFuture<void> play() override;
    QFuture<void> pause() override;
    QFuture<void> playOrPause() override;
    QFuture<void> seek(qint64 microseconds) override;
    QFuture<void> setAudioTrack(const QString& id) override;
    QFuture<void> dispose() override;
    VideoController* videoController() override { return &m_controller; }
    RawPlayerAccess* raw() override { return m_raw.get(); }

    // "open <path>", "play", "pause", "playOrPause", "seek <µs>", "aid <id>", "dispose",
    // "set <name>=<value>", "get <name>", "command <parts joined by spaces>".
    QStringList calls;
    // Calls that arrived after dispose; a correct user makes none.
    int callsAfterDispose = 0;
    // Answers of rawProperty by name; a missing name answers "".
    std::map<QString, QString> rawValues;
    // While set, open returns a pending future that finishOpen completes.
    bool holdOpen = false;
    void finishOpen();
    // While set, seek returns a pending future that finishSeeks completes (the landing).
    bool holdSeeks = false;
    void finishSeeks();

    // State changes as the player reports them.
    void reportPosition(qint64 microseconds);
    void reportDuration(qint64 microseconds);
    void reportPlaying(bool playing);
    void reportWidth(std::optional<int> width, std::optional<int> height = std::nullopt);
    // Audio track ids "1", "2", … of the file, and the current one.
    void reportAudioTracks(int count, const QString& current);
    void reportLog(const QString& prefix, const QString& level, const QString& text);
    void reportError(const QString& text);
    void reportNoAudioDevice();
    PlayerState& mutableState() { return m_state; }

private:
    class Raw;
    QFuture<void> record(const QString& call);

    PlayerState m_state;
    VideoController m_controller;
    std::unique_ptr<RawPlayerAccess> m_raw;
    std::unique_ptr<QPromise<void>> m_heldOpen;
    std::vector<std::unique_ptr<QPromise<void>>> m_heldSeeks;
    bool m_disposed = false;
};

} // namespace vantrel::media::testing

/*
 * Imitates a player without playing anything: calls are written to one list through record(), and
 * state changes are made by the report methods, which a test may also call directly. Where a
 * report changes m_state, it does so before emitting the matching signal, so a slot that reads
 * state() sees the new value. Futures come back finished unless the test holds open or seek.
 */
#include "media/testing/fake_player.h"

namespace vantrel::media::testing {

// Writes raw access into the same list as the ordinary calls, so a test can check their order
// together. The player owns this object, which keeps the reference valid.
class FakePlayer::Raw : public RawPlayerAccess
{
public:
    explicit Raw(FakePlayer& player) : m_player(player) {}

    QFuture<void> setRawProperty(const QString& name, const QString& value) override
    {
        return m_player.record(QStringLiteral("set %1=%2").arg(name, value));
    }
    QFuture<QString> rawProperty(const QString& name) override
    {
        m_player.record(QStringLiteral("get ") + name);
        const auto found = m_player.rawValues.find(name);
        return QtFuture::makeReadyFuture(found == m_player.rawValues.end() ? QString() : found->second);
    }
    QFuture<void> rawCommand(const QStringList& command) override
    {
        return m_player.record(QStringLiteral("command ") + command.join(QLatin1Char(' ')));
    }

private:
    FakePlayer& m_player;
};

FakePlayer::FakePlayer(bool withRaw)
{
    if (withRaw)
        m_raw = std::make_unique<Raw>(*this);
}

QFuture<void> FakePlayer::record(const QString& call)
{
    // A late call is counted and still recorded. dispose() records itself before setting the flag,
    // so the first dispose is not counted but a second one is.
    if (m_disposed)
        ++callsAfterDispose;
    calls << call;
    return QtFuture::makeReadyFuture();
}

QFuture<void> FakePlayer::open(const QString& path)
{
    record(QStringLiteral("open ") + path);
    if (!holdOpen)
        return QtFuture::makeReadyFuture();
    // Only one open is held: another one replaces the promise, and destroying an unfinished
    // QPromise cancels its future.
    m_heldOpen = std::make_unique<QPromise<void>>();
    m_heldOpen->start();
    return m_heldOpen->future();
}

void FakePlayer::finishOpen()
{
    // The promise leaves the member before it finishes, so a continuation that calls open() again
    // can store a new one. With nothing held this does nothing.
    if (auto promise = std::move(m_heldOpen))
        promise->finish();
}

QFuture<void> FakePlayer::play()
{
    record(QStringLiteral("play"));
    reportPlaying(true);
    return QtFuture::makeReadyFuture();
}

QFuture<void> FakePlayer::pause()
{
    record(QStringLiteral("pause"));
    reportPlaying(false);
    return QtFuture::makeReadyFuture();
}

QFuture<void> FakePlayer::playOrPause()
{
    record(QStringLiteral("playOrPause"));
    reportPlaying(!m_state.playing);
    return QtFuture::makeReadyFuture();
}

QFuture<void> FakePlayer::seek(qint64 microseconds)
{
    record(QStringLiteral("seek ") + QString::number(microseconds));
    if (!holdSeeks)
        return QtFuture::makeReadyFuture();
    // Unlike open, held seeks accumulate, each with its own future.
    m_heldSeeks.push_back(std::make_unique<QPromise<void>>());
    m_heldSeeks.back()->start();
    return m_heldSeeks.back()->future();
}

void FakePlayer::finishSeeks()
{
    // Emptying the member first keeps the loop valid if a continuation seeks again; that new seek
    // waits for the next finishSeeks().
    for (auto& promise : std::exchange(m_heldSeeks, {}))
        promise->finish();
}

// The id is taken as it is, without looking it up in the track list.
QFuture<void> FakePlayer::setAudioTrack(const QString& id)
{
    record(QStringLiteral("aid ") + id);
    m_state.tracks.currentAudio = id;
    emit tracksChanged(m_state.tracks);
    return QtFuture::makeReadyFuture();
}

QFuture<void> FakePlayer::dispose()
{
    record(QStringLiteral("dispose"));
    m_disposed = true;
    return QtFuture::makeReadyFuture();
}

void FakePlayer::reportPosition(qint64 microseconds)
{
    m_state.position = microseconds;
    emit positionChanged(microseconds);
}

void FakePlayer::reportDuration(qint64 microseconds)
{
    m_state.duration = microseconds;
    emit durationChanged(microseconds);
}

void FakePlayer::reportPlaying(bool playing)
{
    // Repeating the current state emits nothing: two play() calls in a row give two records but
    // one playingChanged.
    if (playing == m_state.playing)
        return;
    m_state.playing = playing;
    emit playingChanged(playing);
}

void FakePlayer::reportWidth(std::optional<int> width, std::optional<int> height)
{
    // Height goes first, so a slot on widthChanged already finds both dimensions in the state.
    m_state.height = height;
    emit heightChanged(height);
    m_state.width = width;
    emit widthChanged(width);
}

void FakePlayer::reportAudioTracks(int count, const QString& current)
{
    PlayerTracks tracks;
    // The entries "auto" and "no" precede the numbered tracks: a count of 2 gives auto, no, 1, 2.
    tracks.audio = {{QStringLiteral("auto"), {}, {}}, {QStringLiteral("no"), {}, {}}};
    for (int i = 1; i <= count; ++i)
        tracks.audio.push_back({QString::number(i), {}, {}});
    tracks.currentAudio = current;
    m_state.tracks = tracks;
    emit tracksChanged(tracks);
}

void FakePlayer::reportLog(const QString& prefix, const QString& level, const QString& text)
{
    emit logMessage({prefix, level, text});
}

void FakePlayer::reportError(const QString& text)
{
    emit errorOccurred(text);
}

void FakePlayer::reportNoAudioDevice()
{
    emit audioDeviceMissing();
}

} // namespace vantrel::media::testing

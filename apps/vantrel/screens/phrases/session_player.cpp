/*
 * Forwards the phrase panels' playback calls to a PlayerSession and relays its playing and
 * position signals, and gives neutral answers once that session is destroyed: a finished future,
 * no position, not playing.
 */
#include "screens/phrases/session_player.h"

#include "media/player/player_session.h"

namespace vantrel::screens {

SessionPlayer::SessionPlayer(media::PlayerSession* session, QObject* parent)
    : PhrasePlayer(parent), m_session(session)
{
    connect(session, &media::PlayerSession::playingChanged, this, &PhrasePlayer::playingChanged);
    connect(session, &media::PlayerSession::positionChanged, this, &PhrasePlayer::positionChanged);
}

QFuture<void> SessionPlayer::pause()
{
    // The fallback future is already finished, so a caller that chains on it still continues.
    return m_session ? m_session->pause() : QtFuture::makeReadyFuture();
}

void SessionPlayer::seek(double seconds)
{
    if (m_session)
        m_session->seek(seconds);
}

QFuture<void> SessionPlayer::playRange(double from, double to)
{
    return m_session ? m_session->playRange(from, to) : QtFuture::makeReadyFuture();
}

QFuture<std::optional<double>> SessionPlayer::positionSeconds()
{
    // An empty optional means the position is unknown, which differs from position 0.
    return m_session ? m_session->positionSeconds() : QtFuture::makeReadyFuture(std::optional<double>());
}

bool SessionPlayer::isPlaying() const
{
    return m_session && m_session->isPlaying();
}

} // namespace vantrel::screens

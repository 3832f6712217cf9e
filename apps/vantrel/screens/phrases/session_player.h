#pragma once

#include "screens/phrases/phrase_player.h"

#include <QPointer>

namespace vantrel::media {
class PlayerSession;
}

namespace vantrel::screens {

// The project's PlayerSession as the phrase panels see it. Does nothing once
// the session is gone.
class SessionPlayer : public PhrasePlayer
{
    Q_OBJECT

public:
    explicit SessionPlayer(media::PlayerSession* session, QObject* parent = nullptr);

    QFuture<void> pause() override;
    void seek(double seconds) override;
    QFuture<void> playRange(double from, double to) override;
    QFuture<std::optional<double>> positionSeconds() override;
    bool isPlaying() const override;

private:
    QPointer<media::PlayerSession> m_session;
};

} // namespace vantrel::screens

#pragma once

#include <QFuture>
#include <QObject>

#include <optional>

namespace vantrel::screens {

// What the phrase panels need of the project's player: pause, seek, play a
// range, the precise position, the playing flag and its change events. The project screen hands over an
// adapter of its PlayerSession; tests use a fake.
class PhrasePlayer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Finishes when the player has paused.
    virtual QFuture<void> pause() = 0;
    // Clamps a negative time at 0.
    virtual void seek(double seconds) = 0;
    // Plays from..to and pauses at to; a running playback is replaced.
    virtual QFuture<void> playRange(double from, double to) = 0;
    // None when the player cannot say.
    virtual QFuture<std::optional<double>> positionSeconds() = 0;
    virtual bool isPlaying() const = 0;

signals:
    void playingChanged(bool playing);
    void positionChanged(qint64 microseconds);
};

} // namespace vantrel::screens

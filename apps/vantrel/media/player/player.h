#pragma once

#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace vantrel::media {

// A failure reported by the player layer; the text is the player's own.
class PlayerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct PlayerTrack
{
    // "1", "2", … counted per type in the file's stream order; audio also has "auto" and "no".
    QString id;
    QString title;
    QString language;
};

struct PlayerTracks
{
    QList<PlayerTrack> audio;
    QList<PlayerTrack> video;
    // The audio track being played: an id of `audio`, or "no".
    QString currentAudio = QStringLiteral("no");
};

struct PlayerLogMessage
{
    QString prefix; // the libmpv component
    QString level;
    QString text;
};

// Everything the player knows, readable at any time; times are microseconds.
struct PlayerState
{
    bool playing = false;
    qint64 position = 0;
    qint64 duration = 0;
    bool buffering = false;
    qint64 buffer = 0;
    std::optional<int> width;
    std::optional<int> height;
    bool completed = false;
    PlayerTracks tracks;
};

// Frames of a player for a view: each one already fitted into the target size with its aspect
// ratio kept, on black. The base class never has a frame (a back end without a picture).
class VideoController : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    QImage frame() const { return m_frame; }
    int framesRendered() const { return m_framesRendered; }
    QSize targetSize() const { return m_targetSize; }
    // The size in device pixels of the view showing the frames.
    virtual void setTargetSize(QSize size) { m_targetSize = size; }

signals:
    void frameChanged();

protected:
    void setFrame(QImage frame);

private:
    QImage m_frame;
    int m_framesRendered = 0;
    QSize m_targetSize;
};

// What only libmpv offers: its own properties and commands by name.
class RawPlayerAccess
{
public:
    virtual ~RawPlayerAccess() = default;
    virtual QFuture<void> setRawProperty(const QString& name, const QString& value) = 0;
    // The property as text; an empty text when the property is unavailable.
    virtual QFuture<QString> rawProperty(const QString& name) = 0;
    virtual QFuture<void> rawCommand(const QStringList& command) = 0;
};

// The player of the player layer. Its signals are the event streams: they carry changes as
// they happen and replay nothing to a late listener. Every call runs on the UI thread; a
// failed call fails its future with PlayerError.
class Player : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual const PlayerState& state() const = 0;
    // Replaces what was loaded; completes when the file is loaded, paused at its start.
    virtual QFuture<void> open(const QString& path) = 0;
    virtual QFuture<void> play() = 0;
    virtual QFuture<void> pause() = 0;
    virtual QFuture<void> playOrPause() = 0;
    // Completes when the seek is over: its picture shown, or replaced by another seek.
    virtual QFuture<void> seek(qint64 microseconds) = 0;
    virtual QFuture<void> setAudioTrack(const QString& id) = 0;
    // Stops everything and releases the back end; the player does nothing afterwards.
    virtual QFuture<void> dispose() = 0;

    // Set once, owned by the player, never null.
    virtual VideoController* videoController() = 0;
    // Null for back ends other than libmpv.
    virtual RawPlayerAccess* raw() { return nullptr; }

signals:
    void playingChanged(bool playing);
    void positionChanged(qint64 microseconds);
    void durationChanged(qint64 microseconds);
    void bufferingChanged(bool buffering);
    void bufferChanged(qint64 microseconds);
    void widthChanged(std::optional<int> width);
    void heightChanged(std::optional<int> height);
    void tracksChanged(const vantrel::media::PlayerTracks& tracks);
    void logMessage(const vantrel::media::PlayerLogMessage& message);
    void completedChanged(bool completed);
    void errorOccurred(const QString& error);
    // No audio output could be opened: the file plays without sound.
    void audioDeviceMissing();
};

} // namespace vantrel::media

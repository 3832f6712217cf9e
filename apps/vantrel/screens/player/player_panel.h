#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QSlider;
class QToolButton;

namespace vantrel::media {
class PlayerSession;
}

namespace vantrel::screens {

// The project's video with its transport controls: a thin view over the PlayerSession that
// follows its playing, position and duration streams. No control takes the keyboard focus.
class PlayerPanel : public QWidget
{
    Q_OBJECT
public:
    explicit PlayerPanel(media::PlayerSession& session, QWidget* parent = nullptr);

    // Moves the playback position by signed seconds from the player's precise position.
    void seekBy(double delta);

private:
    void refresh();
    void onSliderMoved(int ms);
    void onSliderReleased();

    QPointer<media::PlayerSession> m_session;
    QSlider* m_slider;
    QToolButton* m_play;
    QLabel* m_time;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    bool m_playing = false;
    std::optional<double> m_dragValue;
};

} // namespace vantrel::screens

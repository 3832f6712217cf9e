/*
 * Shows the project's video over a seek slider, transport buttons and a time label. The session's
 * signals are copied into the position, duration and playing fields, and refresh redraws the
 * controls from those fields alone. User actions go the other way, straight to the session, and
 * show up here when it reports the change. A slider drag is the exception: its target is held in
 * m_dragValue, which keeps refresh from moving the handle, and is sent as one seek on release.
 */
#include "screens/player/player_panel.h"

#include "foundation/formatters.h"
#include "media/player/player_session.h"
#include "media/player/video_view.h"
#include "ui/flow_layout.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProxyStyle>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <limits>

namespace vantrel::screens {

namespace {

// A press on the groove jumps there and drags from there, as a press on the handle would.
class JumpToPressStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    // QSlider asks this hint which buttons set the value at the pressed point; the other hints
    // keep the answer of the wrapped style.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* data) const override
    {
        if (hint == SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

} // namespace

PlayerPanel::PlayerPanel(media::PlayerSession& session, QWidget* parent)
    : QWidget(parent), m_session(&session), m_slider(new QSlider(Qt::Horizontal)),
      m_play(ui::iconButton(ui::Icon::Play, QStringLiteral("Воспроизвести"), QStringLiteral("player-play"))),
      m_time(new QLabel)
{
    setFocusPolicy(Qt::NoFocus);
    auto* video = new media::VideoView(session.controller());
    video->setObjectName(QStringLiteral("player-video"));

    m_slider->setObjectName(QStringLiteral("player-seek"));
    m_slider->setFocusPolicy(Qt::NoFocus); // the phrase list keeps its arrow keys
    // Building the proxy from a style name gives it a base style of its own, so it does not take
    // over the style the rest of the application uses. setStyle does not take ownership, hence the
    // slider as parent.
    auto* style = new JumpToPressStyle(m_slider->style()->name());
    style->setParent(m_slider);
    m_slider->setStyle(style);
    m_slider->setVisible(false);
    // sliderPressed carries no value, so the position is read from the slider. Without this a
    // click with no movement could reach onSliderReleased with no target to seek to.
    connect(m_slider, &QSlider::sliderPressed, this, [this] { onSliderMoved(m_slider->sliderPosition()); });
    connect(m_slider, &QSlider::sliderMoved, this, &PlayerPanel::onSliderMoved);
    connect(m_slider, &QSlider::sliderReleased, this, &PlayerPanel::onSliderReleased);

    auto* back = ui::iconButton(ui::Icon::Replay5, QStringLiteral("Назад на 5 с"), QStringLiteral("player-back5"));
    auto* forward = ui::iconButton(ui::Icon::Forward5, QStringLiteral("Вперёд на 5 с"), QStringLiteral("player-forward5"));
    auto* frameBack = ui::iconButton(ui::Icon::SkipPrevious, QStringLiteral("Кадр назад"), QStringLiteral("player-frame-back"));
    auto* frameNext = ui::iconButton(ui::Icon::SkipNext, QStringLiteral("Кадр вперёд"), QStringLiteral("player-frame-next"));
    connect(m_play, &QToolButton::clicked, this, [this] {
        if (m_session)
            m_session->togglePlay();
    });
    connect(back, &QToolButton::clicked, this, [this] { seekBy(-5); });
    connect(forward, &QToolButton::clicked, this, [this] { seekBy(5); });
    connect(frameBack, &QToolButton::clicked, this, [this] {
        if (m_session)
            m_session->frameStep(false);
    });
    connect(frameNext, &QToolButton::clicked, this, [this] {
        if (m_session)
            m_session->frameStep(true);
    });

    m_time->setObjectName(QStringLiteral("player-time"));
    m_time->setFont(ui::font(ui::TextRole::Body));
    m_time->setFocusPolicy(Qt::NoFocus);

    // The time goes under the buttons when the pane is too narrow for both on one line.
    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(ui::spacing::xs);
    for (QToolButton* button : {m_play, back, forward, frameBack, frameNext}) {
        // Tool buttons accept focus by Tab unless told otherwise.
        button->setFocusPolicy(Qt::NoFocus);
        buttonRow->addWidget(button);
    }
    auto* controlsBox = new QWidget;
    auto* controls = new ui::FlowLayout(controlsBox, 12 + ui::spacing::xs, 0);
    controls->setContentsMargins(ui::spacing::s, 0, ui::spacing::s, ui::spacing::xs);
    controls->addWidget(buttons);
    controls->addWidget(m_time);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch of 1 gives the video all spare height; the slider and the controls keep their
    // own.
    layout->addWidget(video, 1);
    auto* sliderRow = new QHBoxLayout;
    sliderRow->setContentsMargins(ui::spacing::s, 0, ui::spacing::s, 0);
    sliderRow->addWidget(m_slider);
    layout->addLayout(sliderRow);
    layout->addWidget(controlsBox);

    // Only what comes after the subscription: the panel does not read the state at start.
    connect(&session, &media::PlayerSession::positionChanged, this, [this](qint64 us) {
        m_position = us;
        refresh();
    });
    connect(&session, &media::PlayerSession::durationChanged, this, [this](qint64 us) {
        m_duration = us;
        refresh();
    });
    connect(&session, &media::PlayerSession::playingChanged, this, [this](bool playing) {
        m_playing = playing;
        refresh();
    });
    refresh();
}

// Safe to repeat: it derives everything from the three stored values and changes nothing in the
// session.
void PlayerPanel::refresh()
{
    // The session reports microseconds, while labels and seeks use seconds and the slider uses
    // milliseconds: 90500000 is 90.5 s and slider value 90500.
    const double position = double(m_position) / 1e6;
    const double duration = double(m_duration) / 1e6;
    m_play->setIcon(ui::icon(m_playing ? ui::Icon::Pause : ui::Icon::Play));
    m_play->setToolTip(m_playing ? QStringLiteral("Пауза") : QStringLiteral("Воспроизвести"));
    m_time->setText(foundation::formatTimeLabel(position) + QStringLiteral(" / ") + foundation::formatTimeLabel(duration));
    m_slider->setVisible(m_duration > 0);
    if (m_duration > 0) {
        // The slider changes below come from the player, not from the user, so they must not go
        // out as slider signals.
        const QSignalBlocker blocker(m_slider);
        // The slider holds an int, so the range stops at about 24.8 days of milliseconds instead
        // of overflowing.
        m_slider->setRange(0, int(std::min<qint64>(m_duration / 1000, std::numeric_limits<int>::max())));
        // During a drag the handle belongs to the user; position reports still update the label
        // and the range.
        if (!m_dragValue)
            m_slider->setValue(int(std::clamp<qint64>(m_position / 1000, 0, m_slider->maximum())));
    }
}

// Only remembers the target in seconds, 12500 becoming 12.5, so dragging does not send a seek for
// each step.
void PlayerPanel::onSliderMoved(int ms)
{
    m_dragValue = ms / 1000.0;
}

// Sends the one seek of a drag. m_dragValue is cleared only after the call, so a position report
// that arrives during it cannot move the handle. The guard pointer covers a panel destroyed while
// seek runs; its members must not be touched then.
void PlayerPanel::onSliderReleased()
{
    if (!m_dragValue || !m_session)
        return;
    const double target = *m_dragValue;
    QPointer<PlayerPanel> self(this);
    m_session->seek(target);
    if (self) {
        m_dragValue.reset();
        refresh();
    }
}

void PlayerPanel::seekBy(double delta)
{
    if (!m_session)
        return;
    // The answer may come later. Passing the panel as context drops the continuation if the panel
    // is destroyed first, and the session is checked again because it may have gone in the
    // meantime.
    m_session->positionSeconds().then(this, [this, delta](std::optional<double> precise) {
        if (!m_session)
            return;
        // Without a precise answer the last reported position serves: 7200000 with a delta of -5
        // seeks to 2.2 s.
        const double position = precise ? *precise : double(m_position) / 1e6;
        m_session->seek(position + delta);
    });
}

} // namespace vantrel::screens

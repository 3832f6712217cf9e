/*
 * Paints the controller's latest frame centred on black. A resize sends the widget's size to the
 * controller, whose frameChanged signal schedules a repaint, and that repaint fetches the frame
 * anew.
 */
#include "media/player/video_view.h"

#include "media/player/player.h"

#include <QPainter>
#include <QResizeEvent>

namespace vantrel::media {

VideoView::VideoView(VideoController* controller, QWidget* parent) : QWidget(parent), m_controller(controller)
{
    // Qt no longer clears the background, so paintEvent has to fill the whole rect itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    if (m_controller)
        connect(m_controller, &VideoController::frameChanged, this, qOverload<>(&QWidget::update));
}

void VideoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Sizes are told in device pixels: 640x360 at a ratio of 1.5 asks for 960x540.
    if (m_controller)
        m_controller->setTargetSize(event->size() * devicePixelRatioF());
}

void VideoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_controller)
        return;
    const QImage frame = m_controller->frame();
    if (frame.isNull())
        return;
    // A 1920x1080 frame in an 800x600 widget becomes 800x450, drawn 75 down from the top.
    QSizeF fitted = QSizeF(frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0, fitted.width(),
                        fitted.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, frame.size() != (target.size() * devicePixelRatioF()).toSize());
    painter.drawImage(target, frame);
}

} // namespace vantrel::media

#pragma once

#include <QPointer>
#include <QWidget>

namespace vantrel::media {

class VideoController;

// Shows a player's frames, fitted with their aspect ratio kept and centred on black. It tells
// the controller its size, so frames arrive already fitted; while a resize is catching up,
// the last frame is scaled.
class VideoView : public QWidget
{
    Q_OBJECT
public:
    explicit VideoView(VideoController* controller, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<VideoController> m_controller;
};

} // namespace vantrel::media

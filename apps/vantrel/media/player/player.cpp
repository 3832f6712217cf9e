/*
 * Keeps only the newest frame and counts it before signalling the change.
 */
#include "media/player/player.h"

namespace vantrel::media {

void VideoController::setFrame(QImage frame)
{
    m_frame = std::move(frame);
    ++m_framesRendered;
    emit frameChanged();
}

} // namespace vantrel::media

#pragma once

#include "media/probe/read_speed.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace vantrel::screens {

// "12,3 МБ/с": megabytes (10^6 bytes) per second with one decimal and a comma.
QString speedText(double bytesPerSecond);
// How long reading the whole file takes: "1 мин" at least, "1 ч 5 мин" from an hour on.
QString readingTimeText(qint64 fileSize, double readBytesPerSecond);
// The banner's whole message.
QString slowReadMessage(const media::ReadSpeed& speed);

// The strip over the project screen's body when the video reads too slowly for smooth playback.
class SlowReadBanner : public QWidget
{
    Q_OBJECT

public:
    SlowReadBanner(const media::ReadSpeed& speed, std::function<void()> onClose, QWidget* parent = nullptr);

    QString message() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_message = nullptr;
};

} // namespace vantrel::screens

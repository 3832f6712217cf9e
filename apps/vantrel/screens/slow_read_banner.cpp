/*
 * Warns that the video reads more slowly than playback needs. Three free functions build the text
 * from a ReadSpeed: slowReadMessage() joins two speedText() values and one readingTimeText(). The
 * widget composes the message once in its constructor, paints its own tinted background and hands
 * the close click to the caller; it does not hide or delete itself.
 */
#include "screens/slow_read_banner.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include <cmath>

namespace vantrel::screens {

QString speedText(double bytesPerSecond)
{
    // QString::number writes a dot whatever the locale, so the comma is put in by hand.
    return QString::number(media::megabytesPerSecond(bytesPerSecond), 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','))
        + QStringLiteral(" МБ/с");
}

QString readingTimeText(qint64 fileSize, double readBytesPerSecond)
{
    // Expects a speed above zero. 3 900 000 000 bytes at 1 000 000 a second give 3900 s: hours 1,
    // minutes 65, 65 % 60 = 5, so "1 ч 5 мин".
    const qint64 seconds = std::llround(double(fileSize) / readBytesPerSecond);
    const qint64 minutes = seconds / 60;
    const qint64 hours = seconds / 3600;
    // Minutes are cut, not rounded: 119 s is "1 мин", and 20 s would be 0 without the lower bound.
    if (hours < 1)
        return QStringLiteral("%1 мин").arg(std::max<qint64>(minutes, 1));
    return QStringLiteral("%1 ч %2 мин").arg(hours).arg(minutes % 60);
}

QString slowReadMessage(const media::ReadSpeed& speed)
{
    return QStringLiteral("Видео читается медленно: ") + speedText(speed.readBytesPerSecond)
        + QStringLiteral(", а для воспроизведения нужно ") + speedText(speed.neededBytesPerSecond)
        + QStringLiteral(". Плеер будет останавливаться и ждать данных, волна и распознавание пойдут со скоростью "
                         "чтения (прочесть файл целиком — около ")
        + readingTimeText(speed.fileSize, speed.readBytesPerSecond)
        + QStringLiteral("). Так бывает с видео на сетевом диске: скопируйте его на этот компьютер и откройте копию — "
                         "проект найдётся сам.");
}

SlowReadBanner::SlowReadBanner(const media::ReadSpeed& speed, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("slowReadBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(ui::spacing::l, ui::spacing::s, ui::spacing::s, ui::spacing::s);
    row->setSpacing(ui::spacing::m);

    auto* glyph = new QLabel;
    glyph->setPixmap(ui::pixmap(ui::Icon::NetworkCheck, 22, ui::colors().onSurface, devicePixelRatioF()));
    glyph->setFixedSize(22, 22);
    row->addWidget(glyph, 0, Qt::AlignVCenter);

    m_message = ui::label(slowReadMessage(speed), ui::TextRole::Body);
    m_message->setObjectName(QStringLiteral("slowReadMessage"));
    ui::setTextColor(m_message, ui::colors().onSurface);
    // The stretch gives the message the spare width and keeps the close button at the far edge.
    row->addWidget(m_message, 1);

    QToolButton* close = ui::iconButton(ui::Icon::Close, QStringLiteral("Закрыть"), QStringLiteral("slowReadClose"));
    // onClose may be empty; the click then does nothing.
    connect(close, &QToolButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose)
            onClose();
    });
    row->addWidget(close, 0, Qt::AlignVCenter);
}

QString SlowReadBanner::message() const
{
    return m_message->text();
}

void SlowReadBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor strip = ui::colors().accentSecond;
    // Partly transparent, so what lies behind the strip shows through; the dark theme gets the
    // denser tint.
    strip.setAlpha(ui::isDark() ? 150 : 110);
    painter.fillRect(rect(), strip);
}

} // namespace vantrel::screens

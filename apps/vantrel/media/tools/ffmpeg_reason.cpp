#include "media/tools/ffmpeg_reason.h"

#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace vantrel::media {

std::optional<QString> ffmpegInputReason(const QStringList& lines)
{
    // In order: a cause the system gave beats the line ffmpeg gave up with. ffmpeg's advice that
    // follows a reason ("To ignore this, add a trailing '?'…") is of no use to the user.
    static const std::pair<QLatin1String, const char*> known[] = {
        {QLatin1String("Permission denied"), "нет доступа к видео — проверьте права на файл"},
        {QLatin1String("Operation not permitted"), "нет доступа к видео — проверьте права на файл"},
        {QLatin1String("No such file or directory"), "видео не найдено — проверьте, что файл на месте"},
        {QLatin1String("Input/output error"), "файл видео не читается с диска"},
        {QLatin1String("Invalid data found when processing input"), "файл видео повреждён или это не видео"},
        {QLatin1String("moov atom not found"), "файл видео не дописан или повреждён"},
    };
    for (const auto& [words, reason] : known)
        for (const QString& line : lines)
            if (line.contains(words, Qt::CaseInsensitive))
                return QString::fromUtf8(reason);
    return std::nullopt;
}

QString ffmpegReadReason(const QStringList& lines)
{
    return ffmpegInputReason(lines).value_or(QStringLiteral("подробности — в журнале программы"));
}

std::optional<QString> ffmpegEncoderReason(const QStringList& lines)
{
    // "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 -
    // maybe incorrect parameters…" up to ffmpeg 5, "[vost#0:0/libx264 @ 0x…] Error while opening
    // encoder - maybe…" from ffmpeg 6.
    const auto failed = std::find_if(lines.cbegin(), lines.cend(), [](const QString& line) {
        return line.contains(QLatin1String("Error while opening encoder"), Qt::CaseInsensitive);
    });
    if (failed == lines.cend())
        return std::nullopt;
    // The encoder's own words come first: "[libx264 @ 0x55d2e382d540] width not divisible by 2 (1919x1079)".
    static const QRegularExpression own(QStringLiteral(R"(^\[([A-Za-z0-9_]+) @ 0x[0-9A-Fa-f]+\] (.*\S))"));
    QString name, said;
    for (auto it = lines.cbegin(); it != failed; ++it)
        if (const QRegularExpressionMatch m = own.match(it->trimmed()); m.hasMatch()) {
            name = m.captured(1);
            said = m.captured(2);
        }
    const QString encoder = name.isEmpty() ? QStringLiteral("кодировщик") : QStringLiteral("кодировщик ") + name;
    static const QRegularExpression notDivisible(QStringLiteral(R"((width|height) not divisible by (\d+) \((\d+)x(\d+)\))"));
    if (const QRegularExpressionMatch m = notDivisible.match(said); m.hasMatch())
        return QStringLiteral("%1 не запустился: у кадра %2×%3 %4 должна делиться на %5")
            .arg(encoder, m.captured(3), m.captured(4),
                 m.captured(1) == QLatin1String("width") ? QStringLiteral("ширина") : QStringLiteral("высота"),
                 m.captured(2));
    if (!said.isEmpty())
        return QStringLiteral("%1 не запустился: «%2»").arg(encoder, said);
    return encoder + QStringLiteral(" не запустился — подробности в журнале программы");
}

std::optional<QString> ffmpegMissingAudioReason(const QStringList& lines, int audioOrdinal)
{
    // "Stream map '0:a:1' matches no streams."
    static const QRegularExpression noStream(QStringLiteral(R"(Stream map '0:a:\d+' matches no streams)"));
    for (const QString& line : lines)
        if (noStream.match(line).hasMatch())
            return QStringLiteral("в видео нет звуковой дорожки %1 — выберите другую дорожку звука").arg(audioOrdinal);
    return std::nullopt;
}

} // namespace vantrel::media

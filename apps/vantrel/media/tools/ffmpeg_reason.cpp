#include "media/tools/ffmpeg_reason.h"

#include <QRegularExpression>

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

/*
 * Picks the H.264 encoder to use from ffmpeg's encoder listing and prepares file paths for the
 * tools. One preference list serves both as the filter in parsing and as the ranking when an
 * encoder is chosen.
 */
#include "media/tools/media_tools.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace vantrel::media {

const QStringList& h264EncoderNames()
{
    static const QStringList names{QStringLiteral("libx264"), QStringLiteral("h264_mf"),
                                   QStringLiteral("h264_videotoolbox"), QStringLiteral("h264_vaapi"),
                                   QStringLiteral("libopenh264")};
    return names;
}

std::optional<QString> MediaTools::h264Encoder() const
{
    // Walks the preference list, not encoders: if ffmpeg listed h264_vaapi before libx264, the
    // answer is still libx264.
    for (const QString& name : h264EncoderNames())
        if (encoders.contains(name))
            return name;
    return std::nullopt;
}

QStringList parseH264Encoders(const QString& text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QStringList found;
    for (const QString& line : text.split(lineBreak)) {
        const QStringList pieces = line.trimmed().split(spaces, Qt::SkipEmptyParts);
        // The name is read from pieces[1], so blank and one-word lines must be skipped first.
        if (pieces.size() < 2)
            continue;
        if (h264EncoderNames().contains(pieces[1]) && !found.contains(pieces[1]))
            found.append(pieces[1]);
    }
    return found;
}

QString toolFileArgument(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

} // namespace vantrel::media

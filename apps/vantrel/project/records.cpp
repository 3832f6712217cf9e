/*
 * Copies text sources and phrases with some fields changed, leaving the original untouched, and
 * makes random clip keys whose short form is unique within a set the caller keeps.
 */
#include "project/clip_record.h"
#include "project/phrase.h"
#include "project/project_paths.h"
#include "project/text_source.h"

#include <QRandomGenerator>

namespace vantrel::project {

// An empty argument means "keep", so this cannot clear a model that is already set.
TextSource TextSource::copyWith(std::optional<double> newOffset, std::optional<QString> newModel) const
{
    TextSource copy = *this;
    if (newOffset)
        copy.offset = *newOffset;
    if (newModel)
        copy.model = std::move(newModel);
    return copy;
}

// Offset and model are left out: a source whose offset was shifted still counts as the same.
bool TextSource::sameSource(const TextSource& other) const
{
    return kind == other.kind && ordinal == other.ordinal && path == other.path;
}

Phrase Phrase::copyWith(std::optional<double> newStart, std::optional<double> newEnd,
                        std::optional<QString> newText) const
{
    Phrase copy = *this;
    if (newStart)
        copy.start = *newStart;
    if (newEnd)
        copy.end = *newEnd;
    if (newText) {
        // Only the first real change is remembered: "a" to "b" to "c" keeps "a". This has to run
        // before text is overwritten.
        if (!originalText && *newText != text)
            copy.originalText = text;
        copy.text = std::move(*newText);
    }
    return copy;
}

QString newClipKey()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    unsigned char bytes[16];
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<unsigned char>(words[i] >> (8 * b));
    // Sets the version and variant bits of a random UUID (version 4): 0xFF becomes 0x4F here and
    // 0xBF in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += QLatin1Char('-');
        out += QLatin1Char(hex[bytes[i] >> 4]);
        out += QLatin1Char(hex[bytes[i] & 0x0F]);
    }
    return out;
}

QString newClipKey(QSet<QString>& takenKey6)
{
    QString key = newClipKey();
    // Clip file names carry only these six characters, so whole keys that differ could still
    // collide there.
    while (takenKey6.contains(clipKey6(key)))
        key = newClipKey();
    takenKey6.insert(clipKey6(key));
    return key;
}

} // namespace vantrel::project

/*
 * Reads byte ranges at given positions from one open file, and EBML elements on top of that.
 * readAt clamps to the size taken at opening and moves the file's own position, so its seek and
 * read must not mix with another thread's.
 */
#include "sources/mkv_file.h"

#include <algorithm>

namespace vantrel::sources {

MkvFile::MkvFile(const QString& path) : m_file(path)
{
    // Unbuffered: QFile would read 16 KiB for every small read.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw MkvOpenError(m_file.errorString().toStdString());
    m_size = m_file.size();
    Internal::adviseRandomReads(m_file);
}

QByteArray MkvFile::readAt(MkvReadStats& stats, qint64 position, qint64 count)
{
    ++stats.requests;
    if (position < 0 || count <= 0 || position >= m_size)
        return {};
    // With 1000 bytes in the file, 64 asked for at 990 become 10.
    count = std::min(count, m_size - position);
    if (!m_file.seek(position))
        throw MkvReadError(m_file.errorString().toStdString());
    QByteArray bytes(qsizetype(count), Qt::Uninitialized);
    const qint64 got = m_file.read(bytes.data(), count);
    if (got < 0)
        throw MkvReadError(m_file.errorString().toStdString());
    // The array starts uninitialized, so whatever a short read did not fill must be cut off.
    bytes.truncate(qsizetype(got));
    stats.bytes += got;
    return bytes;
}

std::optional<EbmlElement> readEbmlElement(MkvReadStats& stats, MkvFile& file, qint64 position, bool readPayload)
{
    const QByteArray head = file.readAt(stats, position, kMkvHeaderRead);
    std::optional<EbmlElementHeader> header = readEbmlHeader(head, 0, position);
    if (!header)
        return std::nullopt;
    EbmlElement element{*header, std::nullopt};
    if (readPayload && header->size && *header->size <= quint64(kMkvElementLimit))
        element.data = file.readAt(stats, header->dataStart, qint64(*header->size));
    return element;
}

} // namespace vantrel::sources

#pragma once

#include "sources/ebml.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <optional>
#include <stdexcept>

namespace vantrel::sources {

inline constexpr qint64 kMkvElementLimit = 256 * 1024 * 1024;
inline constexpr qint64 kMkvHeaderRead = 16;

// The random-access reads of one index read or one block read; shared by its workers.
struct MkvReadStats {
    std::atomic<int> requests {0};
    std::atomic<qint64> bytes {0};
};

// The file cannot be opened.
class MkvOpenError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A read of an open file failed.
class MkvReadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One read handle. Every read is clamped to the bytes the file has, so a size field never
// decides how much memory a read takes. One thread at a time.
class MkvFile
{
public:
    explicit MkvFile(const QString& path); // MkvOpenError
    MkvFile(const MkvFile&) = delete;
    MkvFile& operator=(const MkvFile&) = delete;

    qint64 size() const { return m_size; }
    // Up to count bytes at the position, fewer at the end of the file; one request. MkvReadError.
    QByteArray readAt(MkvReadStats& stats, qint64 position, qint64 count);

private:
    QFile m_file;
    qint64 m_size = 0;
};

namespace Internal {
// Tells the system that the file is read at random places.
void adviseRandomReads(QFile& file);
} // namespace Internal

struct EbmlElement {
    EbmlElementHeader header;
    std::optional<QByteArray> data; // none when not asked for, of unknown size or above the limit
};

// The header at the position from a 16-byte read and, when asked and the size is known and
// within the limit, its data (shorter when the file ends first). None when there is no header.
std::optional<EbmlElement> readEbmlElement(MkvReadStats& stats, MkvFile& file, qint64 position,
                                           bool readPayload = true);

} // namespace vantrel::sources

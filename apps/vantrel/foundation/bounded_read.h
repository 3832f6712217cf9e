#pragma once

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <optional>

namespace vantrel::foundation {

// The bytes of an open file that holds no more than limit bytes. The size the file system gives
// may lie (a pipe, a device, a file that grows), so no more than one byte past the bound is ever
// read, and no more room is taken than the bytes read need.
struct BoundedRead {
    QByteArray bytes;
    bool failed = false;   // the read failed: the file's error tells why
    bool tooLarge = false; // bytes is empty then
    std::optional<qint64> size; // of a file too large, when the file system told it
};

inline BoundedRead readAtMost(QFile& file, qint64 limit)
{
    BoundedRead r;
    const qint64 size = file.size();
    if (size > limit) {
        r.tooLarge = true;
        r.size = size;
        return r;
    }
    // Qt's read(n) reserves n bytes first: ask for what the file holds and one byte more, then
    // go on in blocks for a file that has grown or whose size was not told.
    constexpr qint64 kBlock = qint64(64) << 10;
    qint64 want = (file.isSequential() || size <= 0) ? kBlock : size + 1;
    for (;;) {
        const QByteArray part = file.read(std::min(want, limit + 1 - r.bytes.size()));
        if (file.error() != QFileDevice::NoError) {
            r.bytes.clear();
            r.failed = true;
            return r;
        }
        if (part.isEmpty())
            break;
        r.bytes += part;
        if (r.bytes.size() > limit) {
            r.bytes = QByteArray();
            r.tooLarge = true;
            return r;
        }
        want = kBlock;
    }
    return r;
}

} // namespace vantrel::foundation

#pragma once

#include <QByteArray>
#include <QFile>

#include <optional>

namespace vantrel::foundation {

// The bytes of an open file that holds no more than limit bytes. The size the file system gives
// may lie (a pipe, a device), so no more than one byte past the bound is ever read.
struct BoundedRead {
    QByteArray bytes;
    bool failed = false;   // the read failed: the file's error tells why
    bool tooLarge = false; // bytes is empty then
    std::optional<qint64> size; // of a file too large, when the file system told it
};

inline BoundedRead readAtMost(QFile& file, qint64 limit)
{
    BoundedRead r;
    if (const qint64 size = file.size(); size > limit) {
        r.tooLarge = true;
        r.size = size;
        return r;
    }
    r.bytes = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError) {
        r.bytes.clear();
        r.failed = true;
    } else if (r.bytes.size() > limit) {
        r.bytes.clear();
        r.tooLarge = true;
    }
    return r;
}

} // namespace vantrel::foundation

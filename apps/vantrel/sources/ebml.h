#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace vantrel::sources {

// One parsed element header. The id keeps its length marker bits (Cluster is 0x1F43B675).
struct EbmlElementHeader {
    quint64 id = 0;
    qint64 dataStart = 0;        // absolute position of the element's data
    std::optional<quint64> size; // none: the reserved unknown size
    int headerLength = 0;        // id plus size field, in bytes
};

// One child of a buffer: a view into that buffer, which must outlive it.
struct EbmlChild {
    quint64 id = 0;
    QByteArrayView data;
};

struct EbmlVint {
    quint64 value = 0;
    int length = 0;
};

// The header at offset, with dataStart counted from base; none when the id is longer than
// 4 bytes, the size field longer than 8, or either runs past the bytes.
std::optional<EbmlElementHeader> readEbmlHeader(QByteArrayView bytes, qsizetype offset, qint64 base);

// Children from offset 0, stopping at the first that cannot be parsed, has an unknown size or
// runs past the end: what lies before damage is kept.
std::vector<EbmlChild> listEbmlChildren(QByteArrayView bytes);

// The same walk without a list; visit returns false to stop.
template <typename Visit>
void forEachEbmlChild(QByteArrayView bytes, Visit&& visit)
{
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const std::optional<EbmlElementHeader> h = readEbmlHeader(bytes, offset, 0);
        if (!h || !h->size)
            return;
        const qsizetype dataOffset = qsizetype(h->dataStart);
        if (*h->size > quint64(bytes.size() - dataOffset))
            return;
        if (!visit(EbmlChild{h->id, bytes.sliced(dataOffset, qsizetype(*h->size))}))
            return;
        offset = dataOffset + qsizetype(*h->size);
    }
}

// A variable-length integer with its marker bit removed; none for no bytes. A length that runs
// past the bytes takes what is there.
std::optional<EbmlVint> readEbmlVint(QByteArrayView bytes);

// The big-endian value of the bytes (0 for none); none when there are more than 8 bytes, which
// makes the value unusable.
std::optional<quint64> readBigEndianUint(QByteArrayView bytes);

// The data of the last child with the id, or none.
std::optional<QByteArrayView> lastEbmlChild(const std::vector<EbmlChild>& children, quint64 id);
// The unsigned value of the last child with the id; none when it is missing or unusable.
std::optional<quint64> lastEbmlUint(const std::vector<EbmlChild>& children, quint64 id);

} // namespace vantrel::sources

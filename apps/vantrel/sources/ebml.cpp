/*
 * Decodes EBML, the binary element format under Matroska, from byte buffers. The leading zero bits
 * of a field's first byte give its length; ids keep the marker bit after them, sizes lose it.
 * readEbmlHeader() is the base: forEachEbmlChild() walks siblings with it, listEbmlChildren()
 * collects that walk, and the lookups search the collected list from its end.
 */
#include "sources/ebml.h"

#include <bit>

namespace vantrel::sources {

namespace {

int leadingZeros(quint8 byte)
{
    return std::countl_zero(byte);
}

} // namespace

std::optional<EbmlElementHeader> readEbmlHeader(QByteArrayView bytes, qsizetype offset, qint64 base)
{
    if (offset < 0 || offset >= bytes.size())
        return std::nullopt;
    // 0x1F has three leading zeros, so that id takes 4 bytes.
    const int idLength = 1 + leadingZeros(quint8(bytes[offset]));
    // The >= also demands one byte after the id, since the size field's first byte is read next.
    if (idLength > 4 || offset + idLength >= bytes.size())
        return std::nullopt;
    quint64 id = 0;
    for (int i = 0; i < idLength; ++i)
        id = id << 8 | quint8(bytes[offset + i]);

    const qsizetype sizeAt = offset + idLength;
    const quint8 first = quint8(bytes[sizeAt]);
    // Eight leading zeros would mean a nine-byte size.
    if (first == 0)
        return std::nullopt;
    const int sizeLength = 1 + leadingZeros(first);
    if (sizeAt + sizeLength > bytes.size())
        return std::nullopt;
    // The mask drops the marker: 0x40 0x05 has length 2, leaves 0 from the first byte and gives 5.
    quint64 value = first & (0xFFu >> sizeLength);
    for (int i = 1; i < sizeLength; ++i)
        value = value << 8 | quint8(bytes[sizeAt + i]);
    const quint64 allOnes = (quint64(1) << (7 * sizeLength)) - 1;

    EbmlElementHeader header;
    header.id = id;
    header.headerLength = idLength + sizeLength;
    header.dataStart = base + offset + header.headerLength;
    // All value bits set is the reserved unknown size: a single 0xFF gives 127, equal to allOnes,
    // and size stays empty.
    if (value != allOnes)
        header.size = value;
    return header;
}

std::vector<EbmlChild> listEbmlChildren(QByteArrayView bytes)
{
    std::vector<EbmlChild> children;
    forEachEbmlChild(bytes, [&](const EbmlChild& child) {
        children.push_back(child);
        return true;
    });
    return children;
}

std::optional<EbmlVint> readEbmlVint(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    const quint8 first = quint8(bytes[0]);
    EbmlVint vint;
    vint.length = 1 + leadingZeros(first);
    // A zero first byte claims nine bytes; it has no value bits of its own.
    vint.value = vint.length > 8 ? 0 : first & (0xFFu >> vint.length);
    for (int i = 1; i < vint.length && i < bytes.size(); ++i)
        vint.value = vint.value << 8 | quint8(bytes[i]);
    return vint;
}

std::optional<quint64> readBigEndianUint(QByteArrayView bytes)
{
    if (bytes.size() > 8)
        return std::nullopt;
    quint64 value = 0;
    for (const char byte : bytes)
        value = value << 8 | quint8(byte);
    return value;
}

std::optional<QByteArrayView> lastEbmlChild(const std::vector<EbmlChild>& children, quint64 id)
{
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (it->id == id)
            return it->data;
    return std::nullopt;
}

std::optional<quint64> lastEbmlUint(const std::vector<EbmlChild>& children, quint64 id)
{
    const std::optional<QByteArrayView> data = lastEbmlChild(children, id);
    return data ? readBigEndianUint(*data) : std::nullopt;
}

} // namespace vantrel::sources

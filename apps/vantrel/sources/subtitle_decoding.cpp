#include "sources/subtitle_decoding.h"

#include <QStringDecoder>

#include <array>

namespace vantrel::sources {

namespace {

constexpr auto kLenientUtf8 = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;

// 0x80-0xBF of the Windows-1251 code page; 0x98 is undefined there.
constexpr std::array<char16_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

QString decodeUtf8Replacing(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, kLenientUtf8);
    return decoder.decode(bytes);
}

bool startsWith(const QByteArray& bytes, std::initializer_list<unsigned char> prefix)
{
    if (bytes.size() < qsizetype(prefix.size()))
        return false;
    qsizetype i = 0;
    for (unsigned char b : prefix) {
        if (static_cast<unsigned char>(bytes[i++]) != b)
            return false;
    }
    return true;
}

} // namespace

QString textEncodingName(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::utf8: return QStringLiteral("utf8");
    case TextEncoding::utf16le: return QStringLiteral("utf16le");
    case TextEncoding::utf16be: return QStringLiteral("utf16be");
    case TextEncoding::cp1251: return QStringLiteral("cp1251");
    }
    return QStringLiteral("utf8");
}

std::pair<QString, TextEncoding> decodeSubtitleBytes(const QByteArray& bytes)
{
    if (startsWith(bytes, {0xEF, 0xBB, 0xBF}))
        return {decodeUtf8Replacing(QByteArrayView(bytes).sliced(3)), TextEncoding::utf8};
    if (startsWith(bytes, {0xFF, 0xFE}))
        return {decodeUtf16Bom(bytes, true), TextEncoding::utf16le};
    if (startsWith(bytes, {0xFE, 0xFF}))
        return {decodeUtf16Bom(bytes, false), TextEncoding::utf16be};

    QStringDecoder strict(QStringDecoder::Utf8, kLenientUtf8);
    QString text = strict.decode(bytes);
    if (!strict.hasError())
        return {text, TextEncoding::utf8};
    return {decodeWindows1251(bytes), TextEncoding::cp1251};
}

QString decodeUtf8Lenient(const QByteArray& bytes)
{
    QString text = decodeUtf8Replacing(bytes);
    text.remove(QChar(u'\0'));
    return text;
}

QString decodeUtf16Bom(const QByteArray& bytes, bool littleEndian)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype units = bytes.size() >= 2 ? (bytes.size() - 2) / 2 : 0;
    QString text(units, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < units; ++i) {
        const unsigned char a = data[2 + 2 * i];
        const unsigned char b = data[3 + 2 * i];
        out[i] = littleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
    }
    // A lone surrogate would make the text invalid UTF-16 for the patterns.
    for (qsizetype i = 0; i < units; ++i) {
        if (QChar::isHighSurrogate(out[i]) && i + 1 < units && QChar::isLowSurrogate(out[i + 1]))
            ++i;
        else if (QChar::isSurrogate(out[i]))
            out[i] = 0xFFFD;
    }
    return text;
}

QString decodeWindows1251(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80)
            out[i] = b;
        else if (b >= 0xC0)
            out[i] = char16_t(b + 0x350);
        else
            out[i] = kCp1251High[b - 0x80];
    }
    return text;
}

} // namespace vantrel::sources

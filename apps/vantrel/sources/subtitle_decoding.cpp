#include "sources/subtitle_decoding.h"

#include <QStringDecoder>

#include <array>
#include <optional>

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

// What a scan of the bytes as UTF-8 finds.
struct Utf8Scan {
    qsizetype valid = 0; // multi-byte sequences
    qsizetype bad = 0;   // sequences that are not UTF-8, each as one replacement
    int damagedLines = 0;
};

// The bytes a valid sequence with this lead byte has after it, and the range of its second byte
// (which rules out overlong forms, surrogates and code points beyond U+10FFFF); 0 for a byte that
// cannot lead.
int followersOf(unsigned char lead, unsigned char& low, unsigned char& high)
{
    low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 1;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 2;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 3;
    return 0;
}

Utf8Scan scanUtf8(QByteArrayView bytes)
{
    Utf8Scan scan;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    bool lineDamaged = false;
    qsizetype i = 0;
    while (i < n) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            if (lead == '\n') {
                scan.damagedLines += lineDamaged ? 1 : 0;
                lineDamaged = false;
            }
            ++i;
            continue;
        }
        unsigned char low = 0, high = 0;
        const int followers = followersOf(lead, low, high);
        int taken = 0;
        while (taken < followers && i + 1 + taken < n) {
            const unsigned char b = data[i + 1 + taken];
            if (b < low || b > high)
                break;
            low = 0x80;
            high = 0xBF;
            ++taken;
        }
        if (followers > 0 && taken == followers) {
            ++scan.valid;
        } else {
            // The lead and the followers that fitted become one replacement, as the decoder does.
            ++scan.bad;
            lineDamaged = true;
        }
        i += 1 + taken;
    }
    scan.damagedLines += lineDamaged ? 1 : 0;
    return scan;
}

// UTF-16 without a byte-order mark: most characters of a subtitle file (times, digits, spaces)
// have a zero high byte, and no other text of these files holds zero bytes.
std::optional<bool> utf16WithoutBom(const QByteArray& bytes)
{
    const qsizetype pairs = bytes.size() / 2;
    if (pairs < 2)
        return std::nullopt;
    qsizetype zeroEven = 0, zeroOdd = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        zeroEven += bytes[2 * i] == 0 ? 1 : 0;
        zeroOdd += bytes[2 * i + 1] == 0 ? 1 : 0;
    }
    if (zeroOdd * 4 >= pairs && zeroEven * 10 <= zeroOdd)
        return true; // little-endian: the high byte second
    if (zeroEven * 4 >= pairs && zeroOdd * 10 <= zeroEven)
        return false;
    return std::nullopt;
}

QString decodeUtf16From(const QByteArray& bytes, qsizetype offset, bool littleEndian)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype units = bytes.size() >= offset ? (bytes.size() - offset) / 2 : 0;
    QString text(units, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < units; ++i) {
        const unsigned char a = data[offset + 2 * i];
        const unsigned char b = data[offset + 1 + 2 * i];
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

DecodedSubtitle decodeSubtitleText(const QByteArray& bytes)
{
    if (startsWith(bytes, {0xEF, 0xBB, 0xBF})) {
        const QByteArrayView text = QByteArrayView(bytes).sliced(3);
        return {decodeUtf8Replacing(text), TextEncoding::utf8, scanUtf8(text).damagedLines};
    }
    if (startsWith(bytes, {0xFF, 0xFE}))
        return {decodeUtf16Bom(bytes, true), TextEncoding::utf16le};
    if (startsWith(bytes, {0xFE, 0xFF}))
        return {decodeUtf16Bom(bytes, false), TextEncoding::utf16be};
    if (const std::optional<bool> littleEndian = utf16WithoutBom(bytes))
        return {decodeUtf16From(bytes, 0, *littleEndian),
                *littleEndian ? TextEncoding::utf16le : TextEncoding::utf16be};

    const Utf8Scan scan = scanUtf8(bytes);
    // A few bad bytes in a UTF-8 file are damage, not another encoding: Windows-1251 Cyrillic
    // almost never forms a valid sequence, so four valid ones to each bad one tell them apart.
    if (scan.bad == 0 || scan.valid >= 4 * scan.bad)
        return {decodeUtf8Replacing(bytes), TextEncoding::utf8, scan.damagedLines};
    return {decodeWindows1251(bytes), TextEncoding::cp1251};
}

std::pair<QString, TextEncoding> decodeSubtitleBytes(const QByteArray& bytes)
{
    DecodedSubtitle decoded = decodeSubtitleText(bytes);
    return {std::move(decoded.text), decoded.encoding};
}

QString decodeUtf8Lenient(const QByteArray& bytes)
{
    QString text = decodeUtf8Replacing(bytes);
    text.remove(QChar(u'\0'));
    return text;
}

QString decodeUtf16Bom(const QByteArray& bytes, bool littleEndian)
{
    return decodeUtf16From(bytes, 2, littleEndian);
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

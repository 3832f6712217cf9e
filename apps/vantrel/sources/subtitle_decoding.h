#pragma once

#include <QByteArray>
#include <QString>

#include <utility>

namespace vantrel::sources {

enum class TextEncoding { utf8, utf16le, utf16be, cp1251 };

// The name the log uses: "utf8", "utf16le", "utf16be", "cp1251".
QString textEncodingName(TextEncoding encoding);

struct DecodedSubtitle {
    QString text;
    TextEncoding encoding = TextEncoding::utf8;
    // Lines whose bad UTF-8 bytes were replaced by U+FFFD.
    int damagedLines = 0;
};

// UTF-8/UTF-16 by BOM; UTF-16 without one when every other byte of the text is zero; UTF-8 when
// its multi-byte sequences are almost all valid (the bad bytes replaced); else Windows-1251.
// Never fails.
DecodedSubtitle decodeSubtitleText(const QByteArray& bytes);

// decodeSubtitleText without the count.
std::pair<QString, TextEncoding> decodeSubtitleBytes(const QByteArray& bytes);

// Malformed sequences become U+FFFD and NUL characters are dropped.
QString decodeUtf8Lenient(const QByteArray& bytes);

// Code units from offset 2 (after the BOM); an odd last byte is dropped and
// lone surrogates become U+FFFD.
QString decodeUtf16Bom(const QByteArray& bytes, bool littleEndian);

// Windows-1251 with the undefined byte 0x98 as U+FFFD.
QString decodeWindows1251(const QByteArray& bytes);

} // namespace vantrel::sources

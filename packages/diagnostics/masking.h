#pragma once

#include "diagnostics/log.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

namespace vantrel::diagnostics {

// The class of a data key, which decides how its value is masked.
enum class LogKeyKind { service, raw, phone, personal, sql, text };

// How tokens look; the one style is the partial form "<partial>[<length>:<hash6>]".
enum class MaskStyle { partial };
inline constexpr MaskStyle kMaskStyle = MaskStyle::partial;

// Keys compare in lower case; a key in no set has no kind.
std::optional<LogKeyKind> classifyKey(std::string_view key);
// password, pwd, pass, token, secret: their values keep nothing of their content; every text
// and integer under them becomes the same fixed token, which isAlreadyMasked recognises.
bool isSecretKey(std::string_view key);

// A new map with every value masked by the kind of its key; none or a non-map gives an empty map.
LogData maskData(const LogData& map, bool nested = false);
LogData maskValue(const LogData& value, std::optional<LogKeyKind> kind, std::string_view key);
LogData maskScalar(const LogData& value, std::string_view key);
// The placeholder of a non-text value ("<num>", "<bool>", "<list:N>", "<map:N>"), the token of a text.
LogData renderLogValue(const LogData& value, std::string_view key = {});

// "<partial>[<length>:<hash6>]", "␣" around it when the value had outer white space, "<пусто>" for "";
// under a secret key always the one fixed token.
QString maskValueToken(const QString& value, std::string_view key = {});
QString maskPartial(const QString& text);
QString maskDigits(const QString& text);
QString shortHash6(const QString& text);
bool looksLikePhone(const QString& text);

bool isAlreadyMasked(const QString& text);
bool isPlainKey(const QString& key);
bool isPlainText(const QString& text);
bool hasNonAsciiLetter(const QString& text);

// Keys without a kind that look like identifiers, in the order first seen; at most 200.
QStringList unknownLogKeys();

namespace Internal {
void resetUnknownLogKeys();
} // namespace Internal

} // namespace vantrel::diagnostics

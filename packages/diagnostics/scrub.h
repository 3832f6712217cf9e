#pragma once

#include <QString>

namespace vantrel::diagnostics {

// Masks personal data inside prose: e-mail local parts, names in «», the key values of a
// database error, user folder names, quoted non-ASCII texts, account-like codes and telephone
// numbers. Identifiers, hashes and plain ASCII words stay readable.
QString scrubFreeText(const QString& text);
// Masks the quoted literals of an SQL text, then scrubs the rest.
QString maskSqlLiterals(const QString& sql);
// At most 6 characters: all stars; longer: the first 2, one star and the last 4.
QString maskIdLike(const QString& text);

namespace Internal {
// The key-value pass of scrubFreeText over one line of a database error.
QString maskKeyValues(const QString& line);
// The e-mail pass (local parts masked) and the user-folder pass ("<user>" for the folder name).
QString maskEmailLocalParts(const QString& text);
QString maskUserFolders(const QString& text);
} // namespace Internal

} // namespace vantrel::diagnostics

#pragma once

#include <QString>
#include <QStringList>

#include <optional>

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
// The e-mail pass (local parts masked) and the user-folder pass ("<user>" for the folder name:
// the first folder under Users, home or media, and the own folder of this account's home).
// With keepMasked, what follows a "*" is taken for the rest of a local part masked already.
QString maskEmailLocalParts(const QString& text, bool keepMasked = false);
QString maskUserFolders(const QString& text);
// Tests: the account's home folders as if the system had named them (none: the system's again).
void setHomeFoldersForTests(std::optional<QStringList> homes);
} // namespace Internal

} // namespace vantrel::diagnostics

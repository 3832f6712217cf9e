#pragma once

#include "diagnostics/log.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace vantrel::diagnostics {

// Lower-case words whose occurrences in a log are hidden before a report leaves the machine.
struct SensitiveWords {
    QSet<QString> words;
    QStringList cjk; // the words holding a CJK code unit, computed once per set
    bool isEmpty() const { return words.isEmpty(); }
};

using SensitiveWordProvider = std::function<QFuture<QStringList>()>;

// Process-wide and empty: this program registers no provider.
QList<SensitiveWordProvider> sensitiveWordProviders();
void registerSensitiveWordProvider(SensitiveWordProvider provider);

struct MaskCheckResult {
    qint64 words = 0, lines = 0, hits = 0;
    std::map<QString, qint64> byPlace; // sorted by code units
    qint64 ms = 0;
    // {"words", "lines", "hits", "by_place", "ms"}.
    LogData toJson() const;
};

struct MaskedLogs {
    QList<std::optional<QString>> texts; // one per path; none: the file goes in raw
    MaskCheckResult result;
};

using HitSink = std::function<void(const QString& place)>;

const QSet<QString>& reportKeptKeys();
const QSet<QString>& mailHostWords();
const QSet<QString>& genericAccountNames();

bool containsCjk(const QString& text);
int minWordLength(const QString& word);
QStringList cjkWords(const QSet<QString>& words);
SensitiveWords buildSensitiveWordSet(const QStringList& texts);
// Waits for each provider in turn; a failing one is skipped. Throws when one is registered meanwhile.
SensitiveWords collectSensitiveWords();

bool isTechnicalToken(const QString& token);
bool matchesSensitiveWord(const QString& lowerWord, const SensitiveWords& words);
bool containsSensitiveWord(const QString& text, const SensitiveWords& words);
QString maskSensitiveWords(const QString& text, const SensitiveWords& words, const HitSink& onHit);
QString maskLogLine(const QString& line, const SensitiveWords& words, const HitSink& onHit);
// Reads every file as UTF-8 and masks it line by line; a file that cannot be read or is not
// UTF-8 gets none. Safe to run off the UI thread: it shares nothing but its arguments.
MaskedLogs maskLogsForReport(const QStringList& paths, const SensitiveWords& words);

// Hides e-mail local parts, user folder names and the account name of this process.
QString maskUserName(const QString& text);
// maskUserName over the UTF-8 runs of bytes that need not be UTF-8 throughout; the other bytes
// stay as they are.
QByteArray maskUserNameInBytes(const QByteArray& bytes);
// USERNAME, else USER, trimmed; none when short or generic. Read once per process.
std::optional<QString> accountUserName();

namespace Internal {
void resetSensitiveWordProviders();
// Tests: the environment's value as if read there (none: the real environment again).
void setAccountUserNameForTests(std::optional<QString> rawValue);
} // namespace Internal

} // namespace vantrel::diagnostics

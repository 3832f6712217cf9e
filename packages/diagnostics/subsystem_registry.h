#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace vantrel::diagnostics {

// Subsystem tags and their Russian titles: the core tags from the start, the application's
// tags once declared. Tags are never removed.
struct SubsystemTitle {
    QString tag;
    QString title;
};

// The tags the application declares at start, in order.
const QList<SubsystemTitle>& appSubsystems();

// Trimmed and lower-cased; a dotted or empty name is rejected, and so is a taken name unless
// the program registered it with the same title.
bool registerSubsystem(const QString& tag, const QString& title);
bool isSubsystemRegistered(const QString& tag);
QStringList declaredSubsystemNames();
QList<SubsystemTitle> subsystemTitles();
// Registers the application's tags; reports the rejected ones as "diag.subsystem".
void declareAppSubsystems();

// The tag of an op: the part before its first "."; the whole op when it has none or begins with one.
QString subsystemTagOf(const QString& op);

namespace Internal {
void resetSubsystemRegistry();
} // namespace Internal

} // namespace vantrel::diagnostics

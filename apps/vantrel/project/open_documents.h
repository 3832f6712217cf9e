#pragma once

#include <QFuture>
#include <QList>
#include <QString>

namespace vantrel::project {
class ProjectDocument;
}

// The process-wide list of open documents and of the writes under way, by project file, so that
// opening a file first lets what is still to be written to it land. UI thread only.
namespace vantrel::project::Internal {

void documentCreated(ProjectDocument* document);
void documentDestroyed(ProjectDocument* document);
void writeStarted(const QString& file, const QFuture<void>& write);

// Starts at once the scheduled saves of the file's open documents and gives every write of the
// file that has not finished yet.
QList<QFuture<void>> writesOf(const QString& file);

} // namespace vantrel::project::Internal

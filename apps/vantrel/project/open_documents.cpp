/*
 * Keeps two lists for the whole process: the open documents, and the futures of writes with the
 * file each one goes to. Documents enter and leave through documentCreated and documentDestroyed,
 * and writeStarted adds a write. writesOf joins the two, starting due saves before it gathers
 * futures.
 */
#include "project/open_documents.h"

#include "project/project_document.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <vector>

namespace vantrel::project::Internal {

namespace {

QString fileKey(const QString& file)
{
    // Lets relative and dotted spellings of a path compare equal; symbolic links are not resolved.
    return QDir::cleanPath(QFileInfo(file).absoluteFilePath());
}

// The pointers are not owned, so a document must be taken out before it is gone.
std::vector<ProjectDocument*>& documents()
{
    static std::vector<ProjectDocument*> list;
    return list;
}

std::vector<std::pair<QString, QFuture<void>>>& writes()
{
    static std::vector<std::pair<QString, QFuture<void>>> list;
    return list;
}

void dropFinishedWrites()
{
    std::erase_if(writes(), [](const auto& entry) { return entry.second.isFinished(); });
}

} // namespace

void documentCreated(ProjectDocument* document)
{
    documents().push_back(document);
}

void documentDestroyed(ProjectDocument* document)
{
    std::erase(documents(), document);
}

void writeStarted(const QString& file, const QFuture<void>& write)
{
    // Clearing here keeps the list from growing with every save.
    dropFinishedWrites();
    writes().emplace_back(fileKey(file), write);
}

QList<QFuture<void>> writesOf(const QString& file)
{
    const QString key = fileKey(file);
    // saveNow can add to the list of documents' writes; walk a copy.
    const std::vector<ProjectDocument*> open = documents();
    for (ProjectDocument* document : open)
        if (document->saveTimerRunning() && fileKey(document->file()) == key)
            document->saveNow();
    dropFinishedWrites();
    QList<QFuture<void>> pending;
    for (const auto& [writeKey, write] : writes())
        if (writeKey == key)
            pending.append(write);
    return pending;
}

} // namespace vantrel::project::Internal

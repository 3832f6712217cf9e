/*
 * Saves a project in an orderly chain and opens project files. scheduleSave arms a timer that ends
 * in saveNow, which passes to save; each save makes a Write, and startWrite encodes the project
 * and gives the text to the writer, whose callback comes back through written to finishWrite,
 * which starts the write queued behind. m_pendingSave is the newest write and m_inFlight the one
 * the writer holds, and the two differ while a write waits. The destructor hands over unsaved
 * changes as one last write, and openProjectFile waits for registered writes before it reads.
 */
#include "project/project_document.h"
#include "project/async_flow.h"
#include "project/open_documents.h"
#include "project/project_file_error.h"
#include "project/project_json.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/log.h"
#include "foundation/file_error_reason_qt.h"
#include "media/worker_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace vantrel::project {

namespace diag = vantrel::diagnostics;

// Held by shared_ptr from the document, the writer's callback and the queue, so a write can
// outlive its document and still settle its future.
struct ProjectDocument::Write {
    QPromise<void> promise;
    QFuture<void> future;
    bool finished = false;
    std::exception_ptr error;
    // Each new save queues behind the newest write, so the queue is a chain: with A under way, B
    // waits in A and C waits in B.
    std::vector<std::function<void(std::exception_ptr)>> waiters; // writes queued behind this one
    std::function<void()> afterOrphaned; // the last write of a destroyed document

    // The end of a write whose document is gone: nothing of the document is touched.
    static void finishOrphaned(const std::shared_ptr<Write>& write, const QString& error);
};

namespace {

// The writes of a document can end after it: they report to the application object.
QObject* writeContext()
{
    return QCoreApplication::instance();
}

void logSaveFailure(const QString& error)
{
    diag::logError(QStringLiteral("project.save"), QStringLiteral("Проект не записан"),
                   diag::ErrorInfo::of(QStringLiteral("Файл проекта не записан: %1.").arg(error),
                                       QStringLiteral("vantrel::project::ProjectFileError")));
}

} // namespace

void ProjectDocument::Write::finishOrphaned(const std::shared_ptr<Write>& write, const QString& error)
{
    write->finished = true;
    if (!error.isEmpty()) {
        logSaveFailure(error);
        // The document is gone, but a caller may still hold the future of this write and has to
        // learn of the failure.
        write->promise.setException(std::make_exception_ptr(
            ProjectFileError(QStringLiteral("Файл проекта не записан: %1.").arg(error))));
    }
    write->promise.finish();
    // Runs after a failure too: the last write carries newer text and does not depend on how this
    // one ended.
    if (const auto next = std::move(write->afterOrphaned))
        next();
}

namespace {

// A write of a file starts after the one before it, also when the two come from different
// documents (the last write of a dropped one and the first of the same file opened again):
// two at once would share the ".tmp" file.
QFuture<QString> afterEarlierWrites(const QString& file, std::function<QString()> work)
{
    // Covers both the lookup and the replacement of the file's last future; otherwise two callers
    // could chain onto the same write and run side by side.
    static std::mutex mutex;
    static QHash<QString, QFuture<QString>> last;
    std::lock_guard lock(mutex);
    // A reference into the hash, so the assignment below makes this write the one that the next
    // caller for the same path text follows.
    QFuture<QString>& previous = last[file];
    previous = previous.isValid()
        ? previous.then(QtFuture::Launch::Async, [work = std::move(work)](const QFuture<QString>&) { return work(); })
        : QtConcurrent::run(std::move(work));
    return previous;
}

} // namespace

ProjectFileWriter defaultProjectFileWriter()
{
    return [](QObject* context, const QString& file, std::string bytes, std::function<void(QString)> done) {
        // The file name and bytes are captured by value because the work runs on another thread,
        // after the writer has returned.
        QFuture<QString> written = afterEarlierWrites(file, [file, bytes = std::move(bytes)] {
            // The system's reason, for the user to act on; where it failed, as the system said, for the log.
            const auto failed = [](const std::error_code& code, const QString& path, const std::string& detail) {
                diag::logWarn(QStringLiteral("project.save"), QStringLiteral("Файл не записан"),
                              {{"error", QString::fromStdString(detail)}});
                return foundation::fileErrorReasonAt(code, path);
            };
            const QString folder = QFileInfo(file).absolutePath();
            std::error_code made;
            // An existing folder is no error here, so this costs nothing on an ordinary save and
            // makes the folder again if it has been removed.
            std::filesystem::create_directories(diag::toFsPath(folder), made);
            if (made)
                return failed(made, folder, "cannot create folder: " + made.message());
            const auto result = diag::writeFileAtomically(diag::toFsPath(file), bytes, {.keepBackup = true});
            if (result)
                return QString();
            return failed(result.code, file, result.error);
        });
        if (context)
            written.then(context, [done = std::move(done)](const QString& error) { done(error); });
        else
            written.then([done = std::move(done)](const QString& error) { done(error); });
    };
}

ProjectDocument::ProjectDocument(std::unique_ptr<Project> project, QString file, std::shared_ptr<Scheduler> scheduler,
                                 ProjectFileWriter writer, QObject* parent)
    : QObject(parent),
      m_project(std::move(project)),
      m_file(std::move(file)),
      m_scheduler(std::move(scheduler)),
      m_writer(std::move(writer))
{
    Internal::documentCreated(this);
}

ProjectDocument::~ProjectDocument()
{
    Internal::documentDestroyed(this);
    m_saveTimer.reset();
    // Clearing the chain drops every queued write, since each is owned by the one before it; the
    // single write below carries the project's latest text in their place.
    if (m_inFlight)
        m_inFlight->waiters.clear(); // they would start writes of this document
    // saveNow clears m_dirty before its write gets its turn, so a queued write can hold unsaved
    // changes while m_dirty is false. A write already in flight has its text and needs no second
    // one.
    const bool queued = m_pendingSave && m_pendingSave != m_inFlight;
    if (m_abandoned || (!m_dirty && !queued))
        return;
    std::string text;
    try {
        // Encoded now, while the project still exists; the write itself may start long after this
        // destructor. Encoding throws on a time that is not finite or a bad date, and that must
        // not leave a destructor.
        text = encodeProjectText(*m_project);
    } catch (...) {
        diag::logError(QStringLiteral("project.save"), QStringLiteral("Проект не записан"),
                       diag::ErrorInfo::fromCurrentException());
        return;
    }
    // Registered as a write of the file, so that opening it again waits until it has landed.
    auto landed = std::make_shared<QPromise<void>>();
    landed->start();
    Internal::writeStarted(m_file, landed->future());
    // Captures copies and never this, as it can run after the document is gone. The promise sits
    // in a shared_ptr because std::function needs a copyable callable and QPromise can only be
    // moved.
    auto last = [writer = m_writer, file = m_file, text = std::move(text), landed]() mutable {
        writer(writeContext(), file, std::move(text), [landed](const QString& error) {
            if (!error.isEmpty())
                logSaveFailure(error);
            // Finished after a failure as well, without an exception: whoever waits to open the
            // file needs only the end of the write.
            landed->finish();
        });
    };
    // The callback of the write in flight will find its document gone, go to finishOrphaned and
    // start this one from there.
    if (m_inFlight)
        m_inFlight->afterOrphaned = std::move(last); // never two writes of one file at once
    else
        last();
}

QString ProjectDocument::projectFolder() const
{
    return QFileInfo(m_file).absolutePath();
}

void ProjectDocument::setDirtyNotifier(bool value)
{
    if (m_dirtyNotifier == value)
        return;
    m_dirtyNotifier = value;
    emit dirtyNotifierChanged(value);
}

void ProjectDocument::setLastWriteFailed(bool value)
{
    if (m_lastWriteFailed == value)
        return;
    m_lastWriteFailed = value;
    emit lastWriteFailedChanged(value);
}

void ProjectDocument::scheduleSave()
{
    m_dirty = true;
    setDirtyNotifier(true);
    m_saveTimer.reset();
    // Each call replaces the timer, so changes at 0 s and 2 s give one write at 5 s.
    m_saveTimer = m_scheduler->callLater(kSaveDelay, [this] {
        // The save has logged its failure; nobody else is told.
        saveNow();
    });
}

QFuture<void> ProjectDocument::saveNow()
{
    m_saveTimer.reset();
    if (!m_dirty) {
        if (m_pendingSave)
            return m_pendingSave->future;
        return QtFuture::makeReadyFuture();
    }
    // Cleared before the write so that a change made during it sets the flag again and is not
    // taken for saved; finishWrite restores it on failure.
    m_dirty = false;
    return save();
}

QFuture<void> ProjectDocument::save()
{
    std::shared_ptr<Write> previous = m_pendingSave;
    auto write = std::make_shared<Write>();
    write->future = write->promise.future();
    write->promise.start();
    m_pendingSave = write;
    // Registered even while it only waits its turn, so that opening the file waits for queued
    // writes too.
    Internal::writeStarted(m_file, write->future);
    if (previous && !previous->finished)
        previous->waiters.push_back([this, write](std::exception_ptr previousError) { startWrite(write, previousError); });
    else
        startWrite(write, previous ? previous->error : nullptr);
    return write->future;
}

void ProjectDocument::startWrite(const std::shared_ptr<Write>& write, std::exception_ptr previousError)
{
    // finishWrite passes the same error on to this write's own waiters, so one failure ends the
    // whole chain.
    if (previousError) {
        finishWrite(write, previousError);
        return;
    }
    const auto started = m_scheduler->steadyNow();
    std::string text;
    try {
        // Encoded at its turn, not when save was called, so changes made while it waited are
        // included.
        text = encodeProjectText(*m_project);
    } catch (...) {
        finishWrite(write, std::current_exception());
        return;
    }
    // Counted before the text is moved to the writer.
    const qsizetype units = utf16Length(text);
    // Set before the writer is called: a writer that calls back at once then finds it in place,
    // and written can clear it.
    m_inFlight = write;
    m_writer(writeContext(), m_file, std::move(text),
             [self = QPointer<ProjectDocument>(this), write, units, started](const QString& error) {
                 if (self)
                     self->written(write, error, units, started);
                 else
                     Write::finishOrphaned(write, error);
             });
}

void ProjectDocument::written(const std::shared_ptr<Write>& write, const QString& error, qsizetype units,
                              std::chrono::steady_clock::time_point started)
{
    if (m_inFlight == write)
        m_inFlight.reset();
    if (!error.isEmpty()) {
        finishWrite(write, std::make_exception_ptr(
                               ProjectFileError(QStringLiteral("Файл проекта не записан: %1.").arg(error))));
        return;
    }
    m_savedAt = m_scheduler->localNow();
    emit savedAtChanged();
    setLastWriteFailed(false);
    // If a change came during the write, m_dirty is true again and the screen goes on showing
    // unsaved changes.
    setDirtyNotifier(m_dirty);
    // Measured from before the encoding, so it includes that and any wait for the writer, not just
    // the disk.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_scheduler->steadyNow() - started);
    diag::logDebug(QStringLiteral("project.save"), QStringLiteral("Проект записан"),
                   {{"bytes", units}, {"ms", ms.count()}});
    finishWrite(write, nullptr);
}

void ProjectDocument::finishWrite(const std::shared_ptr<Write>& write, std::exception_ptr error)
{
    write->finished = true;
    write->error = error;
    if (error) {
        // The changes are still only in memory. No timer is started here: the next saveNow or the
        // destructor tries again.
        m_dirty = true;
        try {
            std::rethrow_exception(error);
        } catch (...) {
            diag::logError(QStringLiteral("project.save"), QStringLiteral("Проект не записан"),
                           diag::ErrorInfo::fromCurrentException());
        }
    }
    // A later save may already have put its own write here, and that one must stay.
    if (m_pendingSave == write)
        m_pendingSave.reset();
    // The document's state is settled before the promise, so a continuation on the future sees
    // lastWriteFailed already true.
    if (error) {
        setLastWriteFailed(true);
        write->promise.setException(error);
    }
    write->promise.finish();
    // Called last, when this write is no longer pending; a null error lets the next write start.
    const auto waiters = std::move(write->waiters);
    for (const auto& next : waiters)
        next(error);
}

namespace {

QFuture<std::shared_ptr<ProjectDocument>> readDocument(const QString& path, std::shared_ptr<Scheduler> scheduler,
                                                       ProjectFileWriter writer)
{
    // An exception from reading skips the continuation and reaches the caller through the returned
    // future. The project travels in a shared_ptr because the continuation sees the result as
    // const and could not move a plain Project out of it.
    return media::runInWorker([path] { return std::make_shared<Project>(readProjectFile(path)); })
        .then(QCoreApplication::instance(),
              [path, scheduler = std::move(scheduler), writer = std::move(writer)](const std::shared_ptr<Project>& read) {
                  auto project = std::make_unique<Project>(std::move(*read));
                  diag::logInfo(QStringLiteral("project.open"), QStringLiteral("Проект открыт"),
                                {{"phrases", project->phrases().size()},
                                 {"clips", project->clips().size()},
                                 {"text_source", std::string(textSourceKindName(project->textSource().kind))}});
                  return std::make_shared<ProjectDocument>(std::move(project), path, scheduler, writer);
              });
}

// A document of the same file may still have a save scheduled or under way: the read comes after it.
Internal::Flow<std::shared_ptr<ProjectDocument>> readAfterWrites(QString path, std::shared_ptr<Scheduler> scheduler,
                                                                 ProjectFileWriter writer)
{
    const QList<QFuture<void>> writes = Internal::writesOf(path);
    // The writes are awaited one after another, and reading starts only when the last has settled.
    for (const QFuture<void>& write : writes) {
        const QFuture<bool> landed = Internal::settled(write);
        co_await landed;
    }
    const QFuture<std::shared_ptr<ProjectDocument>> reading = readDocument(path, std::move(scheduler), std::move(writer));
    co_return co_await reading;
}

} // namespace

QFuture<std::shared_ptr<ProjectDocument>> openProjectFile(const QString& path, std::shared_ptr<Scheduler> scheduler,
                                                           ProjectFileWriter writer)
{
    // readAfterWrites takes its arguments by value, as the coroutine can go on after this function
    // has returned and the caller's path is gone.
    return readAfterWrites(path, std::move(scheduler), std::move(writer));
}

} // namespace vantrel::project

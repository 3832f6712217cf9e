#pragma once

#include "project/local_date_time.h"
#include "project/project.h"
#include "project/scheduler.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantrel::project {

inline constexpr std::chrono::milliseconds kSaveDelay {3000};

// Writes the bytes as the project file and calls done on the context's thread with an empty
// text on success or the error (on any thread when the context is null, as it is once the
// application object is gone). The default creates the folder and replaces the file
// atomically on a worker thread, keeping the previous version as "<file>.bak".
using ProjectFileWriter =
    std::function<void(QObject* context, const QString& file, std::string bytes, std::function<void(QString)> done)>;

ProjectFileWriter defaultProjectFileWriter();

// An open project file: owns the Project and writes it, one write at a time, 3 s after the last
// change or at once. Lives on the UI thread. A document destroyed with unwritten changes hands
// their text to the writer, after the write in progress when there is one.
//
// The futures finish on the UI thread through its event loop: wait with a continuation or a
// local event loop, never by blocking the UI thread.
class ProjectDocument : public QObject
{
    Q_OBJECT

public:
    ProjectDocument(std::unique_ptr<Project> project, QString file,
                    std::shared_ptr<Scheduler> scheduler = Scheduler::system(),
                    ProjectFileWriter writer = defaultProjectFileWriter(), QObject* parent = nullptr);
    ~ProjectDocument() override;

    Project& project() { return *m_project; }
    const Project& project() const { return *m_project; }
    const QString& file() const { return m_file; }
    QString projectFolder() const;

    // True while a change has not been written.
    bool dirty() const { return m_dirty; }
    // The unsaved state the screen shows: true from scheduleSave until a write succeeds with no
    // newer change; a failed write leaves it as it was.
    bool dirtyNotifier() const { return m_dirtyNotifier; }
    // Local time of the last successful write.
    const std::optional<LocalDateTime>& savedAt() const { return m_savedAt; }
    // True from a failed write until the next successful one: the changes live only in memory.
    bool lastWriteFailed() const { return m_lastWriteFailed; }
    bool saveTimerRunning() const { return m_saveTimer != nullptr; }
    bool writing() const { return m_pendingSave != nullptr; }

    // Marks the document dirty and (re)starts the 3-second timer, which then runs saveNow.
    void scheduleSave();
    // Writes at once when something is unsaved, else waits for the write in progress.
    QFuture<void> saveNow();
    // One write, chained after the write in progress. The project is encoded when its turn
    // comes; a write queued behind a failed one fails with the same error and touches no file.
    QFuture<void> save();
    // For a project whose first write failed and which is given up: it goes without the last
    // write, which would make its folder again.
    void abandon() { m_abandoned = true; }

signals:
    void dirtyNotifierChanged(bool unsaved);
    void savedAtChanged();
    void lastWriteFailedChanged(bool failed);

private:
    struct Write;

    void startWrite(const std::shared_ptr<Write>& write, std::exception_ptr previousError);
    void written(const std::shared_ptr<Write>& write, const QString& error, qsizetype units,
                 std::chrono::steady_clock::time_point started);
    void finishWrite(const std::shared_ptr<Write>& write, std::exception_ptr error);
    void setDirtyNotifier(bool value);
    void setLastWriteFailed(bool value);

    std::unique_ptr<Project> m_project;
    QString m_file;
    std::shared_ptr<Scheduler> m_scheduler;
    ProjectFileWriter m_writer;
    std::unique_ptr<ScheduledCall> m_saveTimer;
    bool m_dirty = false;
    std::shared_ptr<Write> m_pendingSave;
    std::shared_ptr<Write> m_inFlight; // handed to the writer, not yet done
    bool m_dirtyNotifier = false;
    std::optional<LocalDateTime> m_savedAt;
    bool m_lastWriteFailed = false;
    bool m_abandoned = false;
};

// Reads the project file on a worker thread and makes a clean document over it on the calling
// (UI) thread; logs "project.open". Fails with ProjectFileError. A save of the same file that is
// scheduled or under way in another document is written first, so the read never sees an old file.
QFuture<std::shared_ptr<ProjectDocument>> openProjectFile(const QString& path,
                                                           std::shared_ptr<Scheduler> scheduler = Scheduler::system(),
                                                           ProjectFileWriter writer = defaultProjectFileWriter());

} // namespace vantrel::project

#include "fake_scheduler.h"

#include "project/open_documents.h"
#include "project/project_document.h"
#include "project/project_file_error.h"
#include "project/project_json.h"

#include "diagnostics/testing/log_capture.h"

#include "test_event_loop.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vantrel::project;
using namespace std::chrono_literals;
using vantrel::project::testing::FakeScheduler;

namespace {

std::unique_ptr<Project> newProject(const QString& title = QStringLiteral("первый"))
{
    VideoRef video {QStringLiteral("/v/film.mp4"), 100, LocalDateTime(2026, 1, 1, 0, 0, 0), QStringLiteral("0123456789abcdef")};
    auto project = std::make_unique<Project>(video, AudioRef {1, 1}, ProjectFields {.created = LocalDateTime(2026, 1, 1, 1, 0, 0)});
    project->setFactTitle(title);
    return project;
}

// Holds every write until the test completes it.
struct FakeWriter {
    struct Call {
        QString file;
        QByteArray bytes;
        std::function<void(QString)> done;
    };
    std::vector<Call> calls;

    ProjectFileWriter writer()
    {
        return [this](QObject*, const QString& file, std::string bytes, std::function<void(QString)> done) {
            calls.push_back({file, QByteArray::fromStdString(bytes), std::move(done)});
        };
    }
    void complete(size_t i, const QString& error = {}) { calls.at(i).done(error); }
    QString titleIn(size_t i) const
    {
        const auto& b = calls.at(i).bytes;
        return decodeProjectText(std::string_view(b.constData(), size_t(b.size())), QStringLiteral("f")).factTitle();
    }
};

// The message the finished future failed with, "" when it succeeded.
QString failureOf(QFuture<void> future)
{
    EXPECT_TRUE(future.isFinished());
    try {
        future.waitForFinished();
        return {};
    } catch (const ProjectFileError& e) {
        return e.message();
    }
}

struct DocumentFixture : ::testing::Test {
    std::shared_ptr<FakeScheduler> clock = std::make_shared<FakeScheduler>();
    FakeWriter disk;
    ProjectDocument doc {newProject(), QStringLiteral("/w/film/film.vantrel"), clock, disk.writer()};
};

} // namespace

TEST_F(DocumentFixture, ChangesOneSecondApartGiveOneWriteThreeSecondsAfterTheLast)
{
    QSignalSpy unsaved(&doc, &ProjectDocument::dirtyNotifierChanged);
    EXPECT_FALSE(doc.dirty());
    EXPECT_FALSE(doc.dirtyNotifier());
    EXPECT_EQ(doc.projectFolder(), QStringLiteral("/w/film"));

    doc.scheduleSave();
    clock->advance(1s);
    doc.scheduleSave();
    EXPECT_TRUE(doc.dirty());
    EXPECT_TRUE(doc.dirtyNotifier());
    clock->advance(2999ms);
    EXPECT_TRUE(disk.calls.empty());
    clock->advance(1ms);
    ASSERT_EQ(disk.calls.size(), 1u);
    EXPECT_EQ(disk.calls[0].file, QStringLiteral("/w/film/film.vantrel"));
    EXPECT_FALSE(doc.dirty());
    EXPECT_TRUE(doc.dirtyNotifier()); // until the write is done
    EXPECT_FALSE(doc.savedAt());

    disk.complete(0);
    EXPECT_FALSE(doc.dirtyNotifier());
    ASSERT_TRUE(doc.savedAt());
    EXPECT_EQ(*doc.savedAt(), clock->localNow());
    EXPECT_FALSE(doc.writing());
    EXPECT_EQ(unsaved.count(), 2);
    clock->advance(10s);
    EXPECT_EQ(disk.calls.size(), 1u);
}

TEST_F(DocumentFixture, SaveNowOnACleanDocumentWritesNothing)
{
    const QFuture<void> f = doc.saveNow();
    EXPECT_TRUE(f.isFinished());
    EXPECT_EQ(failureOf(f), QString());
    EXPECT_TRUE(disk.calls.empty());
}

TEST_F(DocumentFixture, SaveNowCancelsTheTimerAndWritesOnce)
{
    doc.scheduleSave();
    EXPECT_TRUE(doc.saveTimerRunning());
    const QFuture<void> f = doc.saveNow();
    EXPECT_FALSE(doc.saveTimerRunning());
    ASSERT_EQ(disk.calls.size(), 1u);
    EXPECT_FALSE(f.isFinished());
    // A second saveNow while clean waits for the same write.
    const QFuture<void> waiting = doc.saveNow();
    EXPECT_EQ(disk.calls.size(), 1u);
    disk.complete(0);
    EXPECT_TRUE(f.isFinished());
    EXPECT_TRUE(waiting.isFinished());
    clock->advance(5s);
    EXPECT_EQ(disk.calls.size(), 1u);
}

TEST_F(DocumentFixture, AChangeDuringAWriteLeavesTheDocumentDirty)
{
    doc.scheduleSave();
    doc.saveNow();
    doc.project().setFactTitle(QStringLiteral("второй"));
    doc.scheduleSave();
    disk.complete(0);
    EXPECT_EQ(disk.titleIn(0), QStringLiteral("первый"));
    EXPECT_TRUE(doc.dirty());
    EXPECT_TRUE(doc.dirtyNotifier());
    EXPECT_TRUE(doc.savedAt());
    clock->advance(3s);
    ASSERT_EQ(disk.calls.size(), 2u);
    EXPECT_EQ(disk.titleIn(1), QStringLiteral("второй"));
    disk.complete(1);
    EXPECT_FALSE(doc.dirtyNotifier());
}

TEST_F(DocumentFixture, WritesRunOneAtATimeAndEncodeWhenTheirTurnComes)
{
    const QFuture<void> first = doc.save();
    const QFuture<void> second = doc.save();
    ASSERT_EQ(disk.calls.size(), 1u);
    doc.project().setFactTitle(QStringLiteral("позже"));
    disk.complete(0);
    EXPECT_TRUE(first.isFinished());
    EXPECT_FALSE(second.isFinished());
    ASSERT_EQ(disk.calls.size(), 2u);
    EXPECT_EQ(disk.titleIn(1), QStringLiteral("позже"));
    disk.complete(1);
    EXPECT_EQ(failureOf(second), QString());
}

TEST_F(DocumentFixture, AWriteQueuedBehindAFailedOneFailsWithTheSameError)
{
    doc.scheduleSave();
    const QFuture<void> first = doc.saveNow();
    const QFuture<void> second = doc.save();
    const QFuture<void> waiting = doc.saveNow(); // clean: waits for the write in progress
    disk.complete(0, QStringLiteral("disk full"));

    EXPECT_EQ(disk.calls.size(), 1u); // the queued write touched nothing
    const QString message = failureOf(first);
    EXPECT_EQ(message, QStringLiteral("Файл проекта не записан: disk full."));
    EXPECT_EQ(failureOf(second), message);
    EXPECT_EQ(failureOf(waiting), message);
    EXPECT_TRUE(doc.dirty());
    EXPECT_TRUE(doc.dirtyNotifier()); // as it was
    EXPECT_FALSE(doc.savedAt());
    EXPECT_FALSE(doc.writing());

    // The next save starts afresh.
    const QFuture<void> retry = doc.saveNow();
    ASSERT_EQ(disk.calls.size(), 2u);
    disk.complete(1);
    EXPECT_EQ(failureOf(retry), QString());
    EXPECT_FALSE(doc.dirtyNotifier());
}

// The screen tells the user while the changes live only in memory; a success clears it, a
// second failure in a row says nothing new.
TEST_F(DocumentFixture, AFailedWriteIsKnownUntilTheNextSuccessfulOne)
{
    QSignalSpy spy(&doc, &ProjectDocument::lastWriteFailedChanged);
    doc.scheduleSave();
    const QFuture<void> first = doc.saveNow();
    EXPECT_FALSE(doc.lastWriteFailed()); // not yet known while the write runs
    disk.complete(0, QStringLiteral("disk full"));
    ASSERT_FALSE(failureOf(first).isEmpty());
    EXPECT_TRUE(doc.lastWriteFailed());

    const QFuture<void> again = doc.saveNow();
    disk.complete(1, QStringLiteral("disk full"));
    ASSERT_FALSE(failureOf(again).isEmpty());
    EXPECT_TRUE(doc.lastWriteFailed());
    ASSERT_EQ(spy.size(), 1);

    doc.scheduleSave();
    EXPECT_TRUE(doc.lastWriteFailed()); // a new change is not a write
    const QFuture<void> retry = doc.saveNow();
    disk.complete(2);
    EXPECT_EQ(failureOf(retry), QString());
    EXPECT_FALSE(doc.lastWriteFailed());
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy.at(0).at(0).toBool(), true);
    EXPECT_EQ(spy.at(1).at(0).toBool(), false);
}

// A document dropped before its timer fires still writes what changed, after the write in
// progress when there is one; a clean one writes nothing.
TEST(DocumentDestroyed, WritesWhatIsPending)
{
    const auto makeDoc = [](FakeWriter& disk, const std::shared_ptr<FakeScheduler>& clock) {
        return std::make_unique<ProjectDocument>(newProject(), QStringLiteral("/w/film/film.vantrel"), clock,
                                                 disk.writer());
    };
    auto clock = std::make_shared<FakeScheduler>();
    {
        FakeWriter disk;
        auto doc = makeDoc(disk, clock);
        doc->project().setFactTitle(QStringLiteral("запланировано"));
        doc->scheduleSave();
        doc.reset();
        ASSERT_EQ(disk.calls.size(), 1u);
        EXPECT_EQ(disk.titleIn(0), QStringLiteral("запланировано"));
        disk.complete(0);
        clock->advance(10s);
        EXPECT_EQ(disk.calls.size(), 1u);
    }
    {
        FakeWriter disk;
        auto doc = makeDoc(disk, clock);
        doc->scheduleSave();
        const QFuture<void> inFlight = doc->saveNow();
        doc->project().setFactTitle(QStringLiteral("во время записи"));
        doc->scheduleSave();
        const QFuture<void> queued = doc->save();
        doc.reset();
        EXPECT_EQ(disk.calls.size(), 1u); // not while the first write runs
        disk.complete(0);
        EXPECT_EQ(failureOf(inFlight), QString());
        EXPECT_TRUE(queued.isFinished());
        ASSERT_EQ(disk.calls.size(), 2u);
        EXPECT_EQ(disk.titleIn(1), QStringLiteral("во время записи"));
        EXPECT_EQ(Internal::writesOf(QStringLiteral("/w/film/film.vantrel")).size(), 1); // opening waits for it
        disk.complete(1, QStringLiteral("disk full")); // only logged: nobody is left to tell
        EXPECT_TRUE(Internal::writesOf(QStringLiteral("/w/film/film.vantrel")).isEmpty());
    }
    {
        FakeWriter disk;
        auto doc = makeDoc(disk, clock);
        doc->scheduleSave();
        doc->saveNow();
        doc.reset();
        disk.complete(0);
        EXPECT_EQ(disk.calls.size(), 1u);
        doc = makeDoc(disk, clock);
        doc.reset();
        EXPECT_EQ(disk.calls.size(), 1u);
    }
}

TEST_F(DocumentFixture, ATimeThatIsNotANumberFailsTheSaveAndWritesNothing)
{
    doc.project().setPadBefore(std::numeric_limits<double>::quiet_NaN());
    doc.scheduleSave();
    const QFuture<void> f = doc.saveNow();
    EXPECT_TRUE(disk.calls.empty());
    EXPECT_TRUE(failureOf(f).contains(QStringLiteral("«cut.pad_before»")));
    EXPECT_TRUE(doc.dirty());
}

// ------------------------------------------------------------------------------------------------
// The real writer on real files.

namespace {

struct FileFixture : ::testing::Test {
    QTemporaryDir dir;
    QString file() const { return dir.filePath(QStringLiteral("film/film.vantrel")); }

    static bool finishes(const QFuture<void>& f) { return vantrel::testing::waitUntil([&] { return f.isFinished(); }); }

    static QString titleOnDisk(const QString& path) { return readProjectFile(path).factTitle(); }
};

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

// A folder with a file in it where a file should go: no remove, rename or open can pass it.
void block(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(path));
    QFile inner(path + QStringLiteral("/keep"));
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
}

} // namespace

TEST_F(FileFixture, FirstAndSecondSaveLeaveTheFileAndItsBackup)
{
    ProjectDocument doc(newProject(), file());
    doc.scheduleSave();
    auto first = doc.saveNow();
    ASSERT_TRUE(finishes(first));
    EXPECT_EQ(failureOf(first), QString());
    EXPECT_TRUE(exists(file()));
    EXPECT_FALSE(exists(file() + QStringLiteral(".tmp")));
    EXPECT_FALSE(exists(file() + QStringLiteral(".bak")));
    EXPECT_EQ(readProjectFile(file()), doc.project());

    doc.project().setFactTitle(QStringLiteral("второй"));
    doc.scheduleSave();
    auto second = doc.saveNow();
    ASSERT_TRUE(finishes(second));
    EXPECT_EQ(failureOf(second), QString());
    EXPECT_EQ(titleOnDisk(file()), QStringLiteral("второй"));
    EXPECT_EQ(titleOnDisk(file() + QStringLiteral(".bak")), QStringLiteral("первый"));
    EXPECT_FALSE(exists(file() + QStringLiteral(".tmp")));
    EXPECT_FALSE(doc.dirtyNotifier());
}

TEST_F(FileFixture, AFailureAtAnyStepLeavesTheLastProjectFileReadable)
{
    const struct {
        const char* step;
        const char* obstacle; // blocked path beside the project file
    } steps[] = {
        {"writing the new version", ".tmp"},
        {"keeping the backup", ".bak.tmp"},
        {"replacing the backup", ".bak"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        QDir(dir.filePath(QStringLiteral("film"))).removeRecursively();
        ProjectDocument doc(newProject(), file());
        auto first = doc.save();
        ASSERT_TRUE(finishes(first));
        ASSERT_EQ(failureOf(first), QString());
        block(file() + QString::fromLatin1(s.obstacle));

        doc.project().setFactTitle(QStringLiteral("второй"));
        doc.scheduleSave();
        auto failed = doc.saveNow();
        ASSERT_TRUE(finishes(failed));
        EXPECT_TRUE(failureOf(failed).startsWith(QStringLiteral("Файл проекта не записан: ")));
        EXPECT_TRUE(doc.dirty());
        EXPECT_EQ(titleOnDisk(file()), QStringLiteral("первый"));

        // Once the way is free the change is written (and the document leaves nothing to write).
        QDir(file() + QString::fromLatin1(s.obstacle)).removeRecursively();
        auto retried = doc.saveNow();
        ASSERT_TRUE(finishes(retried));
        EXPECT_EQ(failureOf(retried), QString());
        EXPECT_EQ(titleOnDisk(file()), QStringLiteral("второй"));
    }
}

TEST_F(FileFixture, AFolderThatCannotBeMadeFailsTheFirstSave)
{
    QFile blocker(dir.filePath(QStringLiteral("film")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ProjectDocument doc(newProject(), file());
    auto f = doc.save();
    ASSERT_TRUE(finishes(f));
    EXPECT_TRUE(failureOf(f).startsWith(QStringLiteral("Файл проекта не записан: ")));
}

TEST_F(FileFixture, OpenGivesACleanDocumentOrTheFileError)
{
    ProjectDocument saved(newProject(), file());
    auto f = saved.save();
    ASSERT_TRUE(finishes(f));

    auto opening = openProjectFile(file());
    ASSERT_TRUE(vantrel::testing::waitUntil([&] { return opening.isFinished(); }));
    const std::shared_ptr<ProjectDocument> doc = opening.result();
    EXPECT_EQ(doc->file(), file());
    EXPECT_EQ(doc->project(), saved.project());
    EXPECT_FALSE(doc->dirty());
    EXPECT_FALSE(doc->dirtyNotifier());

    QFile broken(file());
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("{\"format\": \"something else\"}");
    broken.close();
    auto failing = openProjectFile(file());
    ASSERT_TRUE(vantrel::testing::waitUntil([&] { return failing.isFinished(); }));
    try {
        failing.waitForFinished();
        FAIL() << "a foreign file opened";
    } catch (const ProjectFileError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Это не файл проекта Вантрела."));
    }
}

// The reason is the system's, told in Russian: Qt's own text is English ("Too many levels of
// symbolic links", "Is a directory").
TEST_F(FileFixture, MissingOrUnreadableFileGivesTheOpenErrorWithItsReasonInRussian)
{
    const QString folder = dir.filePath(QStringLiteral("папка.vantrel"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("б.vantrel")), dir.filePath(QStringLiteral("а.vantrel"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("а.vantrel")), dir.filePath(QStringLiteral("б.vantrel"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("нет.vantrel")), dir.filePath(QStringLiteral("висит.vantrel"))));
    QFile plain(dir.filePath(QStringLiteral("файл")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString linkReason = QStringLiteral("ссылка ведёт на файл, которого нет, или замыкается в круг");
    const struct {
        QString path;
        QString reason;
    } cases[] = {
        {dir.filePath(QStringLiteral("нет.vantrel")), QStringLiteral("нет такой папки или файла")},
        {folder, QStringLiteral("на месте файла — папка")},
        {dir.filePath(QStringLiteral("а.vantrel")), linkReason},
        {dir.filePath(QStringLiteral("висит.vantrel")), linkReason},
        {dir.filePath(QStringLiteral("файл/п.vantrel")), QStringLiteral("на месте папки — файл")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            vantrel::testing::awaitResult(openProjectFile(c.path));
            ADD_FAILURE() << "opened";
        } catch (const ProjectFileError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Файл проекта не открылся: %1.").arg(c.reason));
        }
    }
}

// ------------------------------------------------------------------------------------------------
// What the saves and the open leave in the work log.

TEST(ProjectLog, SavesAndOpenAreLogged)
{
    vantrel::diagnostics::testing::LogCapture log;

    auto clock = std::make_shared<FakeScheduler>();
    FakeWriter disk;
    ProjectDocument doc(newProject(QStringLiteral("Фраза 😀")), QStringLiteral("/w/f/f.vantrel"), clock, disk.writer());
    doc.save();
    disk.complete(0);
    const qsizetype units = QString::fromUtf8(disk.calls[0].bytes).size();

    doc.save();
    doc.save();
    disk.complete(1, QStringLiteral("disk full"));

    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("p.vantrel"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(disk.calls[0].bytes);
    file.close();
    auto opening = openProjectFile(path);
    ASSERT_TRUE(vantrel::testing::waitUntil([&] { return opening.isFinished(); }));

    std::vector<nlohmann::ordered_json> records;
    for (auto& record : log.records())
        if (record.value("op", "").rfind("project.", 0) == 0)
            records.push_back(std::move(record));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0]["level"], "DEBUG");
    EXPECT_EQ(records[0]["op"], "project.save");
    EXPECT_EQ(records[0]["msg"], "Проект записан");
    EXPECT_EQ(records[0]["data"]["bytes"], units);
    EXPECT_TRUE(records[0]["data"]["ms"].is_number_integer());
    for (int i : {1, 2}) {
        EXPECT_EQ(records[i]["level"], "ERROR");
        EXPECT_EQ(records[i]["op"], "project.save");
        EXPECT_EQ(records[i]["msg"], "Проект не записан");
        EXPECT_TRUE(records[i]["data"].contains("error"));
        EXPECT_EQ(records[i]["data"]["error_type"], records[1]["data"]["error_type"]);
    }
    EXPECT_EQ(records[3]["level"], "INFO");
    EXPECT_EQ(records[3]["op"], "project.open");
    EXPECT_EQ(records[3]["msg"], "Проект открыт");
    EXPECT_EQ(records[3]["data"], (nlohmann::ordered_json {{"phrases", 0}, {"clips", 0}, {"text_source", "none"}}));
}

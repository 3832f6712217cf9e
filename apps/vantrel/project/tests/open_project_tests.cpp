/*
 * Exercises the opening of projects from end to end: from a video, from a project file and through
 * a picker, with real files on disk and scripted replies from the user. A test lays out files and
 * preferences, queues replies in `prompts` (`ways` for a choice, `answers` for a question, `files`
 * for a pick), awaits the opening, and then compares the returned document, the prompts shown, the
 * bytes on disk and the log records. The recent projects, the work folder and the list of shown
 * prompts outlive a single opening, so tests that loop over cases reset them between rounds.
 * Delayed saves run on a clock the test moves by hand, which is why memory and disk can be checked
 * separately.
 */
#include "open_fixture.h"

#include "project/open_project.h"
#include "media/setup/setup_component.h"
#include "project/open_documents.h"
#include "project/project_file_error.h"
#include "project/project_paths.h"
#include "project/video_fingerprint.h"

#include "diagnostics/atomic_file_qt.h"
#include "foundation/path_kind_qt.h"

#include "special_files_posix.h"
#include "peak_memory.h"
#include "pool_hold.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

#include <climits>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::project;
using namespace vantrel::project::testing;
using namespace std::chrono_literals;

namespace {

// Adds to the shared fixture what these tests repeat: awaiting an opening to its end, naming the
// project file expected in a work folder, and preparing two awkward starts, a moved video and a
// damaged project. The screen defaults to null, so a test passes one when the screen's life is
// what it checks.
class OpenProject : public OpenFixture
{
protected:
    // Returns when the opening is over. An empty result stands for a refusal, a cancelled prompt
    // and a failure alike, so tests tell these apart by the prompts shown.
    std::optional<OpenedProject> openVideo(const QString& video, QWidget* screen = nullptr)
    {
        return await(openOrCreateProjectForVideo(screen, video, env()));
    }
    // The other way in: only the project file is given, so the video has to be found from what
    // that file records.
    std::optional<OpenedProject> openFile(const QString& file, QWidget* screen = nullptr)
    {
        return await(project::openProject(screen, file, env()));
    }
    // Read from disk at each call, in QDir's default order by name, so a test can compare the
    // whole list and an unexpected extra folder fails it. A work folder that does not exist gives
    // an empty list.
    QStringList projectFolders() const { return QDir(workFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    // Builds the path as text and does not check that it exists. Folder and base name are separate
    // because a numbered folder keeps the plain file name: "film (2)" gives film (2)/film.vantrel
    // under the work folder.
    QString projectIn(const QString& folder, const QString& base = QStringLiteral("film")) const
    {
        return QDir(QDir(workFolder()).filePath(folder)).filePath(base + QStringLiteral(".vantrel"));
    }
    // A project made for the video, which is then moved away from where the project records it.
    QString projectOfMovedVideo(const QString& movedTo)
    {
        // The project is made while the video is at old/film.mp4, so that path is what the file
        // records. The rename keeps the bytes, so the video can still be recognised by its
        // content.
        const QString video = writeVideo(QStringLiteral("old/film.mp4"));
        EXPECT_TRUE(openVideo(video));
        // QFile::rename does not create folders, so the target's folder has to exist first.
        QDir().mkpath(QFileInfo(movedTo).absolutePath());
        EXPECT_TRUE(QFile::rename(video, movedTo));
        // Right only while no other project holds the folder film; otherwise this one would have
        // been given a numbered folder.
        return projectIn(QStringLiteral("film"));
    }
    // The video's project with two phrases, its previous version beside it, and then the file
    // itself damaged as given; the recent projects are forgotten, so the folder walk meets it.
    QString damagedProjectOf(const QString& video, const std::function<QByteArray(const QByteArray&)>& damage)
    {
        // EXPECT_TRUE reports a failed opening but goes on, hence the separate return before the
        // document is used.
        const auto opened = openVideo(video);
        EXPECT_TRUE(opened);
        if (!opened)
            return {};
        // Two phrases make this content recognisable later: the prompt has to count 2 in the
        // previous version and a restored project has to hold both, while a new project has none.
        // The Cyrillic text also supplies the two-byte letters that one kind of damage cuts
        // through.
        opened->document->project().setPhrases({makePhrase({1, 0, 1, QStringLiteral("первая"), std::nullopt}),
                                                makePhrase({2, 1, 2, QStringLiteral("вторая"), std::nullopt})});
        opened->document->scheduleSave();
        // Writes at once instead of waiting for the save delay on the clock. The file may be read
        // only after the future has finished, or the good bytes below would lack the phrases.
        QFuture<void> saved = opened->document->saveNow();
        EXPECT_TRUE(vantrel::testing::waitUntil([&] { return saved.isFinished(); }));
        const QString file = opened->document->file();
        const QByteArray whole = readBytes(file);
        // The previous version is written by hand, replacing whatever the save left under that
        // name, so tests know that it equals the project file before the damage.
        writeFile(file + QStringLiteral(".bak"), whole);
        writeFile(file, damage(whole));
        foundation::Preferences::instance().setStringList(QString::fromLatin1(foundation::kRecentProjectsKey), {});
        // Lets the tests count prompts from zero, whatever the preparation has shown.
        prompts->shown.clear();
        return file;
    }
    // Gives the reason only if exactly one such record exists. None or several give an empty
    // string, which matches no expected reason, so a record logged twice fails the test as well.
    static QString reasonOf(const diagnostics::testing::LogCapture& log)
    {
        const auto records = log.records(QStringLiteral("project.relink"), QStringLiteral("Видео проекта не на месте"));
        return records.size() == 1 ? QString::fromStdString(records[0]["data"]["reason"].get<std::string>()) : QString();
    }
};

// One title for both reasons, a missing video and a video whose print differs.
const QString kMovedTitle = QStringLiteral("Видео проекта не найдено");

// What can stand where a project file is looked for: a pipe nobody writes to, a link to a device
// without end, a sparse file of 3 GB. The pipe lets go of a reader that opened it when it goes.
struct NoProjectFile {
    // Names the case in a failure and also goes into the content of the case's video, so each case
    // opens a video with a print of its own.
    const char* what;
    // The slot for the pipe belongs to the caller, so the pipe outlives this call and stands there
    // during the opening. The makers that need no pipe leave it empty.
    std::function<void(const QString& file, std::optional<vantrel::testing::Fifo>& fifo)> make;
};

// ASSERT_TRUE inside these lambdas leaves the lambda and not the test that calls it.
const NoProjectFile kNoProjectFiles[] = {
    {"pipe", [](const QString& file, auto& fifo) { fifo.emplace(diagnostics::toFsPath(file)); }},
    {"link to /dev/zero", [](const QString& file, auto&) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), file)); }},
    {"sparse 3 GB", [](const QString& file, auto&) {
         QFile f(file);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         // Growing a file by resize writes no data, so on a file system with sparse files 3 << 30
         // = 3221225472 bytes take almost no space. The qint64 is needed because that number does
         // not fit in a signed 32-bit int.
         ASSERT_TRUE(f.resize(qint64(3) << 30));
     }},
};

} // namespace

// Follows one video through three places: where it was made, after a move, and as a copy under
// another name. Its content identifies it, so all three openings must end in the same project
// file.
TEST_F(OpenProject, MovedVideoAndCopyOpenTheSameProjectRelinkedAndSavedLater)
{
    const QString video = writeVideo(QStringLiteral("a/film.mp4"));
    const auto created = openVideo(video);
    ASSERT_TRUE(created);
    const QString file = projectIn(QStringLiteral("film"));
    EXPECT_EQ(created->document->file(), file);
    EXPECT_EQ(onDisk(file).video().path, video);
    EXPECT_EQ(onDisk(file).audio(), (AudioRef {1, 1}));
    // The project was written when it was created, so nothing is left to save.
    EXPECT_FALSE(created->document->dirty());

    const QString moved = path(QStringLiteral("b/film.mp4"));
    QDir().mkpath(path(QStringLiteral("b")));
    ASSERT_TRUE(QFile::rename(video, moved));
    const auto reopened = openVideo(moved);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->document->file(), file);
    EXPECT_EQ(reopened->document->project().video().path, moved);
    EXPECT_EQ(onDisk(file).video().path, video) << "written only by the scheduled save";
    // Puts the relinked path on disk, so the copy is opened against a project whose recorded video
    // exists and is the right one.
    runScheduledSave(reopened->document);
    EXPECT_EQ(onDisk(file).video().path, moved);

    const QString copy = path(QStringLiteral("c/копия.mp4"));
    QDir().mkpath(path(QStringLiteral("c")));
    ASSERT_TRUE(QFile::copy(moved, copy));
    const auto ofCopy = openVideo(copy);
    ASSERT_TRUE(ofCopy);
    EXPECT_EQ(ofCopy->document->file(), file);
    // The video at the recorded path is still there, yet the project follows the file that the
    // user opened.
    EXPECT_EQ(ofCopy->document->project().video().path, copy);

    EXPECT_EQ(projectFolders(), QStringList {QStringLiteral("film")});
    EXPECT_TRUE(prompts->shown.empty());
    // One record for three openings: the last two reused the project instead of making one.
    EXPECT_EQ(log.records(QStringLiteral("project.create")).size(), 1u);
}

// Same name, different content. The name gives only the beginning of the folder's name, and each
// video that has no project yet takes the next free number, counting from 2.
TEST_F(OpenProject, OtherVideosOfTheSameNameGetNumberedFoldersFoundAgainByPrint)
{
    const QString first = writeVideo(QStringLiteral("x/film.mp4"), "first");
    const QString second = writeVideo(QStringLiteral("y/film.mp4"), "second");
    const QString third = writeVideo(QStringLiteral("z/film.mp4"), "third");
    EXPECT_EQ(openVideo(first)->document->file(), projectIn(QStringLiteral("film")));
    EXPECT_EQ(openVideo(second)->document->file(), projectIn(QStringLiteral("film (2)")));
    EXPECT_EQ(openVideo(third)->document->file(), projectIn(QStringLiteral("film (3)")));
    // The project opened last stands first in the recent list.
    EXPECT_EQ(foundation::readRecentProjects().first(), projectIn(QStringLiteral("film (3)")));

    // Without the recent list the folder walk finds the second video's project again.
    foundation::Preferences::instance().setStringList(QString::fromLatin1(foundation::kRecentProjectsKey), {});
    const auto again = openVideo(second);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->document->file(), projectIn(QStringLiteral("film (2)")));
    // Three records after four openings: the last opening made nothing new.
    EXPECT_EQ(log.records(QStringLiteral("project.create")).size(), 3u);
}

// 125 Cyrillic letters: every name made from them would pass 255 bytes unshortened.
TEST_F(OpenProject, VideoWithALongNameGetsAProjectWhoseFilesFit)
{
    // U+0416 takes two bytes in UTF-8, so the name is 250 bytes and 254 with ".mp4", which still
    // fits in 255. With ".vantrel" in place of ".mp4" it would be 258.
    const QString name = QString(125, QChar(0x0416));
    const auto opened = openVideo(writeVideo(QStringLiteral("v/") + name + QStringLiteral(".mp4")));
    ASSERT_TRUE(opened);
    // The expected name is asked of derivedBaseName, so the test does not fix where the name is
    // cut. It requires that the result begins the video's name and that folder and file share it.
    const QString base = derivedBaseName(name + QStringLiteral(".mp4"));
    EXPECT_TRUE(name.startsWith(base));
    EXPECT_EQ(opened->document->file(), projectIn(base, base));
    // The second save keeps the first as the backup, through the longest name of all.
    for (int i = 0; i < 2; ++i) {
        // A different title in each round gives both saves something new to write.
        opened->document->project().setFactTitle(QString::number(i));
        opened->document->scheduleSave();
        QFuture<void> saving = opened->document->saveNow();
        ASSERT_TRUE(vantrel::testing::waitUntil([&] { return saving.isFinished(); }));
        // waitForFinished rethrows an exception stored in the future; isFinished alone would
        // report a failed save as simply over.
        EXPECT_NO_THROW(saving.waitForFinished());
    }
    EXPECT_TRUE(QFileInfo::exists(opened->document->file() + QStringLiteral(".bak")));
    EXPECT_TRUE(prompts->shown.empty());
}

// The first write fails: the home screen tells why, and no empty project folder stays behind.
TEST_F(OpenProject, ProjectThatCannotBeCreatedIsToldAndLeavesNoFolder)
{
    // Like the real writer: the folder is made on a worker, and the answer comes later.
    OpenEnv failing = env();
    // Held by a shared_ptr because a std::function can be copied, and each copy of the writer has
    // to add to the same count.
    auto writes = std::make_shared<int>(0);
    failing.writer = [writes](QObject*, const QString& file, std::string, std::function<void(QString)> done) {
        ++*writes;
        // The path and the callback are captured by value because this runs from the event loop,
        // after the writer has returned. The folder is made before the failure is reported, so the
        // opening has something to clean up.
        QTimer::singleShot(0, [file, done] {
            QDir().mkpath(QFileInfo(file).absolutePath());
            done(QStringLiteral("на диске нет места (%1)").arg(file));
        });
    };
    const QString video = writeVideo(QStringLiteral("v/film.mp4"));
    EXPECT_FALSE(await(openOrCreateProjectForVideo(nullptr, video, failing)));
    QCoreApplication::processEvents(); // a write still queued would make the folder again
    // The failed first write is not tried again.
    EXPECT_EQ(*writes, 1);
    ASSERT_EQ(prompts->shown.size(), 1u);
    // The writer's reason is carried into the message word for word, path included.
    EXPECT_EQ(prompts->shown[0],
              (Prompt {QStringLiteral("message"), QStringLiteral("Проект не заведён"),
                       QStringLiteral("Файл проекта не записан: на диске нет места (%1).").arg(projectIn("film")), {}}));
    EXPECT_TRUE(projectFolders().isEmpty());

    // A file where the folder goes: the system's reason, in Russian.
    prompts->shown.clear();
    // Now a plain file holds the name the folder needs, so the failure comes from making the
    // folder and not from a scripted writer.
    writeFile(QStringLiteral("work/film"), "a file");
    EXPECT_FALSE(openVideo(video));
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("Проект не заведён"));
    EXPECT_EQ(prompts->shown[0].text, QStringLiteral("Файл проекта не записан: на месте папки — файл (%1).")
                                          .arg(QDir::toNativeSeparators(QDir(workFolder()).filePath("film"))));
}

TEST_F(OpenProject, FolderWithAForeignFileIsPassedOver)
{
    // Both contents are good JSON but no project: an object of another format and an array that
    // cannot have a format. Neither is reported as damage; the folder just counts as taken and the
    // number goes up.
    for (const QByteArray& bytes : {QByteArrayLiteral(R"({"format": "other"})"), QByteArrayLiteral("[1, 2]")}) {
        writeFile(QStringLiteral("work/film/film.vantrel"), bytes);
        // The bytes are part of the video's content, so each round has a video with its own print
        // and cannot find the project of the round before.
        const auto opened = openVideo(writeVideo(QStringLiteral("a/film.mp4"), "content " + bytes));
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->document->file(), projectIn(QStringLiteral("film (2)")));
        // The foreign file has to keep its bytes: its folder is avoided, not taken over.
        EXPECT_EQ(readBytes(projectIn(QStringLiteral("film"))), bytes);
        EXPECT_TRUE(prompts->shown.empty());
        // With the numbered folder gone the next round is given "film (2)" again and not "film
        // (3)". The recent list is emptied with it because it names the removed project.
        QDir(path(QStringLiteral("work/film (2)"))).removeRecursively();
        foundation::Preferences::instance().setStringList(QString::fromLatin1(foundation::kRecentProjectsKey), {});
    }
}

TEST_F(OpenProject, DamagedProjectFileCanBeReplacedByItsPreviousVersionKeepingBoth)
{
    struct Case {
        const char* name;
        std::function<QByteArray(const QByteArray&)> damage;
        QString reason; // how the reader's message begins
    };
    // Each case stops the reader at a different point. For the cut inside a letter, indexOf + 1
    // keeps one byte of the two that the first Cyrillic letter takes, so the text ends in half a
    // character. An empty file counts as JSON that breaks off, and the last case is whole JSON of
    // the right format without the video it must have.
    const Case cases[] = {
        {"cut in half", [](const QByteArray& b) { return b.left(b.size() / 2); },
         QStringLiteral("Файл проекта не читается как JSON: текст обрывается")},
        {"cut inside a letter", [](const QByteArray& b) { return b.left(b.indexOf("первая") + 1); },
         QStringLiteral("Файл проекта не читается как текст UTF-8: текст обрывается посреди буквы")},
        {"emptied", [](const QByteArray&) { return QByteArray(); },
         QStringLiteral("Файл проекта не читается как JSON: текст обрывается")},
        {"without its video", [](const QByteArray&) { return QByteArray(R"({"format": "vesk-vantrel-project"})"); },
         QStringLiteral("Файл проекта повреждён: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString video = writeVideo(QStringLiteral("v/film.mp4"));
        const QString file = damagedProjectOf(video, c.damage);
        // Both files are read before the opening, so that what the restore leaves can be compared
        // with what was there.
        const QByteArray damaged = readBytes(file);
        const QByteArray previous = readBytes(file + QStringLiteral(".bak"));
        // Replies to a choice are numbered 0 for "Новый проект" and 1 for "Открыть прошлую
        // версию", with -1 for "Назад". Here 1 asks for the restore.
        prompts->ways = {1};
        // The log keeps the records of earlier rounds, so the new one is counted as a difference.
        const size_t restoresBefore = log.records(QStringLiteral("project.restore")).size();

        const auto opened = openVideo(video);
        ASSERT_TRUE(opened);
        ASSERT_EQ(prompts->shown.size(), 1u);
        const Prompt& asked = prompts->shown[0];
        EXPECT_EQ(asked.kind, QStringLiteral("choose"));
        EXPECT_EQ(asked.title, QStringLiteral("Файл проекта повреждён"));
        EXPECT_EQ(asked.buttons, QStringLiteral("Назад|Новый проект|Открыть прошлую версию"));
        const QString head = QStringLiteral("Файл проекта повреждён: %1\n").arg(QDir::toNativeSeparators(file));
        EXPECT_TRUE(asked.text.startsWith(head + c.reason)) << asked.text.toStdString();
        // The text has to give the user what the choice depends on: the name of the previous
        // version, how many phrases it holds, the name the damaged file will be kept under, and
        // the folder a new project would take.
        for (const QString& named : {QStringLiteral("film.vantrel.bak"), QStringLiteral("фраз в ней: 2"),
                                     QStringLiteral("film.vantrel.damaged"), QStringLiteral("«film (2)»")})
            EXPECT_TRUE(asked.text.contains(named)) << named.toStdString() << " in " << asked.text.toStdString();

        EXPECT_EQ(opened->document->file(), file);
        EXPECT_EQ(opened->document->project().phrases().size(), 2u);
        // Compared by bytes, so a restore that wrote the same project in any other form would fail
        // here.
        EXPECT_EQ(readBytes(file), previous);
        EXPECT_EQ(readBytes(file + QStringLiteral(".bak")), previous) << "the previous version is only read";
        EXPECT_EQ(readBytes(file + QStringLiteral(".damaged")), damaged) << "the damaged file is kept as it was";
        EXPECT_EQ(projectFolders(), QStringList {QStringLiteral("film")});
        EXPECT_EQ(log.records(QStringLiteral("project.restore")).size(), restoresBefore + 1);

        // Removes the project file, its previous version and the .damaged copy together. A
        // .damaged file left behind would stop the next round's restore, because that name must be
        // free.
        QDir(workFolder()).removeRecursively();
        prompts->shown.clear();
    }
}

TEST_F(OpenProject, DamagedProjectFileLetsTheUserGoBackOrStartANewProjectChangingNoFile)
{
    const QString video = writeVideo(QStringLiteral("v/film.mp4"));
    const QString file = damagedProjectOf(video, [](const QByteArray& b) { return b.left(b.size() / 2); });
    const QString aside = file + QStringLiteral(".damaged");
    const QByteArray damaged = readBytes(file);
    const QByteArray previous = readBytes(file + QStringLiteral(".bak"));
    // Run after going back, after a restore that failed and after starting a new project: none of
    // the three may change either file.
    const auto unchanged = [&] {
        EXPECT_EQ(readBytes(file), damaged);
        EXPECT_EQ(readBytes(file + QStringLiteral(".bak")), previous);
    };

    prompts->ways = {-1};
    EXPECT_FALSE(openVideo(video));
    // Going back is no error, so the question stays the only prompt.
    EXPECT_EQ(prompts->titles(), QStringList {QStringLiteral("Файл проекта повреждён")});
    unchanged();
    EXPECT_EQ(projectFolders(), QStringList {QStringLiteral("film")});

    // A file that turns up under the name meant for the damaged one while the user decides.
    prompts->shown.clear();
    prompts->ways = {1};
    // The file appears only once the question is on screen, so the restore meets it when the user
    // has already decided. The kind is checked because the failure message that follows is a
    // prompt too and must not write the file again.
    prompts->onPrompt = [&](const Prompt& shown) {
        if (shown.kind == QStringLiteral("choose"))
            writeFile(aside, "someone else's");
    };
    EXPECT_FALSE(openVideo(video));
    // The hook is taken away before the next opening, which would otherwise put the file back.
    prompts->onPrompt = nullptr;
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[1].title, QStringLiteral("Прошлая версия не открылась"));
    EXPECT_EQ(prompts->shown[1].text, QStringLiteral("Прошлая версия не поставлена на место: на месте %1 уже есть файл.")
                                          .arg(QDir::toNativeSeparators(aside)));
    unchanged();
    // A file that is not the program's own is left as it is and the restore gives way. The test
    // then removes it to free the name for the last part.
    EXPECT_EQ(readBytes(aside), "someone else's");
    QFile::remove(aside);

    prompts->shown.clear();
    prompts->ways = {0};
    const auto opened = openVideo(video);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->document->file(), projectIn(QStringLiteral("film (2)")));
    // No phrases: the new project takes over nothing from the damaged file or from its previous
    // version, which has two.
    EXPECT_TRUE(opened->document->project().phrases().empty());
    unchanged();
    // A new project leaves the damaged file under its own name, so no copy is set aside.
    EXPECT_FALSE(QFileInfo::exists(aside));
}

TEST_F(OpenProject, DamagedProjectFileWithoutAUsablePreviousVersionOffersANewProject)
{
    const QString other = writeVideo(QStringLiteral("o/other.mp4"), "another video");
    // Bytes of a whole, readable project that belongs to a different video. As a previous version
    // it must still be refused, though nothing in it is damaged.
    const QByteArray ofOther = readBytes(openVideo(other)->document->file());
    struct Case {
        const char* name;
        // Unset means that no bytes are written under the .bak name; either nothing stands there
        // or, with `pipe`, a named pipe.
        std::optional<QByteArray> previous;
        QString note;
        bool pipe = false; // a named pipe in the previous version's place
    };
    const Case cases[] = {
        {"none", std::nullopt, QStringLiteral("Прошлой версии (film.vantrel.bak) рядом нет.")},
        {"a pipe", std::nullopt,
         QStringLiteral("Прошлая версия (film.vantrel.bak) не читается: это не файл: %1.")
             .arg(QDir::toNativeSeparators(projectIn(QStringLiteral("film")) + QStringLiteral(".bak"))),
         true},
        {"damaged too", QByteArray("{\"format\": \"vesk-vantrel-pro"),
         QStringLiteral("Прошлая версия (film.vantrel.bak) тоже не читается: Файл проекта не читается как JSON: текст "
                        "обрывается")},
        {"of another video", ofOther, QStringLiteral("Прошлая версия (film.vantrel.bak) сделана для другого видео.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString video = writeVideo(QStringLiteral("v/film.mp4"));
        const QString file = damagedProjectOf(video, [](const QByteArray& b) { return b.left(b.size() / 2); });
        // damagedProjectOf leaves a good previous version, so it is removed first and each case
        // then puts its own in that place.
        QFile::remove(file + QStringLiteral(".bak"));
        if (c.previous)
            writeFile(file + QStringLiteral(".bak"), *c.previous);
        // Lives until the end of the round, so the pipe is in place during the whole opening. An
        // opening that waited on it for a writer would hang here.
        std::optional<vantrel::testing::Fifo> pipe;
        if (c.pipe)
            pipe.emplace(diagnostics::toFsPath(file + QStringLiteral(".bak")));
        // With the restore button missing, 0 still means "Новый проект".
        prompts->ways = {0};

        const auto opened = openVideo(video);
        ASSERT_TRUE(opened);
        ASSERT_EQ(prompts->shown.size(), 1u);
        EXPECT_EQ(prompts->shown[0].buttons, QStringLiteral("Назад|Новый проект"));
        // The note forms a paragraph of its own. It is looked for inside the text because it is
        // only the beginning of what is said when the previous version is damaged too.
        EXPECT_TRUE(prompts->shown[0].text.contains(QStringLiteral("\n\n") + c.note)) << prompts->shown[0].text.toStdString();
        EXPECT_TRUE(prompts->shown[0].text.endsWith(QStringLiteral("Можно завести новый проект в папке «film (2)»; файлы "
                                                                   "этого проекта останутся как есть.")));
        EXPECT_EQ(opened->document->file(), projectIn(QStringLiteral("film (2)")));
        // Two of the four cases put a regular file there; the other two have no bytes to compare.
        if (c.previous) {
            EXPECT_EQ(readBytes(file + QStringLiteral(".bak")), *c.previous);
        }

        // Both folders go, so the next round again makes its project in "film" and is offered
        // "film (2)".
        QDir(path(QStringLiteral("work/film"))).removeRecursively();
        QDir(path(QStringLiteral("work/film (2)"))).removeRecursively();
        prompts->shown.clear();
    }
}

// The recent projects and "Открыть проект…" open the file itself: a damaged one gets the same
// choice as when its video is opened.
TEST_F(OpenProject, DamagedProjectFileOpenedItselfOffersItsPreviousVersionOrANewProject)
{
    struct Case {
        const char* name;
        int way; // of "Назад|Новый проект|Открыть прошлую версию"
        bool picked; // through the picker, else by its path as the recent projects do
    };
    // Covers all three replies and both ways in. The restore is tried through each way because it
    // is the reply that changes the project's files.
    const Case cases[] = {
        {"previous version by path", 1, false},
        {"previous version picked", 1, true},
        {"new project", 0, false},
        {"back", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString video = writeVideo(QStringLiteral("v/film.mp4"));
        const QString file = damagedProjectOf(video, [](const QByteArray& b) { return b.left(b.size() / 2); });
        const QByteArray damaged = readBytes(file);
        const QByteArray previous = readBytes(file + QStringLiteral(".bak"));
        prompts->ways = {c.way};
        if (c.picked)
            prompts->files = {file};

        const auto opened = c.picked ? await(pickAndOpenProject(nullptr, env())) : openFile(file);
        // The picker is recorded as a prompt of its own, so after a pick the question stands
        // second. `at` throws if the question was never shown instead of reading past the end.
        const Prompt& asked = prompts->shown.at(c.picked ? 1 : 0);
        EXPECT_EQ(asked.kind, QStringLiteral("choose"));
        EXPECT_EQ(asked.title, QStringLiteral("Файл проекта повреждён"));
        EXPECT_EQ(asked.buttons, QStringLiteral("Назад|Новый проект|Открыть прошлую версию"));
        for (const QString& named : {QStringLiteral("Файл проекта не читается как JSON: текст обрывается"),
                                     QStringLiteral("film.vantrel.bak"), QStringLiteral("фраз в ней: 2"),
                                     QStringLiteral("film.vantrel.damaged"), QStringLiteral("«film (2)»")})
            EXPECT_TRUE(asked.text.contains(named)) << named.toStdString() << " in " << asked.text.toStdString();
        EXPECT_EQ(readBytes(file + QStringLiteral(".bak")), previous) << "the previous version is only read";
        if (c.way == 1) {
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->document->file(), file);
            EXPECT_EQ(opened->document->project().phrases().size(), 2u);
            EXPECT_EQ(readBytes(file), previous);
            EXPECT_EQ(readBytes(file + QStringLiteral(".damaged")), damaged);
            // A restored project counts as opened and comes first in the recent list. `value`
            // gives an empty string for an empty list, so the check fails cleanly.
            EXPECT_EQ(foundation::readRecentProjects().value(0), file);
        } else if (c.way == 0) {
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->document->file(), projectIn(QStringLiteral("film (2)")));
            // The opening was given only a project file, so the video of the new project had to
            // come from what the files beside it record.
            EXPECT_EQ(opened->document->project().video().path, video);
            EXPECT_TRUE(opened->document->project().phrases().empty());
            EXPECT_EQ(readBytes(file), damaged);
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(readBytes(file), damaged);
            EXPECT_EQ(projectFolders(), QStringList {QStringLiteral("film")});
        }
        // The damaged file is set aside by the restore alone; the other two replies must leave no
        // copy of it.
        if (c.way != 1) {
            EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".damaged")));
        }
        QDir(workFolder()).removeRecursively();
        prompts->shown.clear();
    }
}

// Without a previous version, a project file opened itself still names its video as far as it
// was written before the damage: a new project for that video is offered.
TEST_F(OpenProject, DamagedProjectFileWithoutAPreviousVersionOffersANewProjectForTheVideoItStillNames)
{
    struct Case {
        const char* name;
        std::function<QByteArray(const QByteArray&)> damage;
        QString buttons; // empty: a message alone, nothing to offer
    };
    // Makes a damage that keeps everything up to the end of the text and `extra` bytes more. With
    // "\"path\": \"" and 3, the cut falls three bytes into the path, so the value has begun but
    // has no closing quote. The text must occur in the file, because indexOf gives -1 otherwise
    // and the cut would land near the start.
    const auto cutAfter = [](const char* text, int extra) {
        return [text, extra](const QByteArray& b) { return b.left(b.indexOf(text) + int(qstrlen(text)) + extra); };
    };
    // Half of the file still holds the whole path, since the phrases come later, so a new project
    // can be offered. In the other two cases the path is absent or lacks its end; an incomplete
    // path must not be used, and a message is all that remains.
    const Case cases[] = {
        {"cut in its phrases", [](const QByteArray& b) { return b.left(b.size() / 2); }, QStringLiteral("Назад|Новый проект")},
        {"cut after the video's path", cutAfter("\"path\"", 0), {}},
        {"cut inside the video's path", cutAfter("\"path\": \"", 3), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString video = writeVideo(QStringLiteral("v/film.mp4"));
        const QString file = damagedProjectOf(video, c.damage);
        // Without the previous version the damaged file is the only one left beside the project
        // that could name the video.
        QFile::remove(file + QStringLiteral(".bak"));
        const QByteArray damaged = readBytes(file);
        // Queued in every round, though only the first case asks a question; the rounds that show
        // a message have no use for it.
        prompts->ways = {0};

        const auto opened = openFile(file);
        ASSERT_EQ(prompts->shown.size(), 1u);
        EXPECT_EQ(prompts->shown[0].title, QStringLiteral("Файл проекта повреждён"));
        if (c.buttons.isEmpty()) {
            EXPECT_EQ(prompts->shown[0].kind, QStringLiteral("message"));
            EXPECT_FALSE(opened);
        } else {
            EXPECT_EQ(prompts->shown[0].buttons, c.buttons);
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->document->file(), projectIn(QStringLiteral("film (2)")));
            EXPECT_EQ(opened->document->project().video().path, video);
        }
        EXPECT_EQ(readBytes(file), damaged);
        QDir(workFolder()).removeRecursively();
        prompts->shown.clear();
    }
}

// A previous version chosen by hand is never a project of its own: its project opens, or it is
// put back in the place of a project file that does not read or is not there.
TEST_F(OpenProject, PreviousVersionChosenByHandIsOfferedAsTheRestoreNeverAsAProject)
{
    struct Case {
        const char* name;
        std::function<QByteArray(const QByteArray&)> damage; // none: the project file is gone
        bool healthy;
    };
    // The three states of the project file beside a good previous version. The first two lead to
    // the restore, the last one to the project itself.
    const Case cases[] = {
        {"project file damaged", [](const QByteArray& b) { return b.left(b.size() / 2); }, false},
        {"project file gone", nullptr, false},
        {"project file whole", [](const QByteArray& b) { return b; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString video = writeVideo(QStringLiteral("v/film.mp4"));
        // An empty std::function cannot be called, so the file is first made whole and then
        // removed. That way the case of a missing file also has its previous version.
        const QString file = damagedProjectOf(video, c.damage ? c.damage : [](const QByteArray& b) { return b; });
        if (!c.damage)
            QFile::remove(file);
        const QString backup = file + QStringLiteral(".bak");
        const QByteArray previous = readBytes(backup);
        // A whole project leads to a question with two buttons, answered from `answers`; the
        // others lead to the choice between three ways, answered from `ways`.
        if (c.healthy)
            prompts->answers = {true};
        else
            prompts->ways = {1};
        prompts->files = {backup};

        const auto opened = await(pickAndOpenProject(nullptr, env()));
        ASSERT_TRUE(opened);
        // The picker comes first, then the one question.
        ASSERT_EQ(prompts->shown.size(), 2u);
        if (c.healthy) {
            EXPECT_EQ(prompts->shown[1].title, QStringLiteral("Это прошлая версия проекта"));
            EXPECT_EQ(prompts->shown[1].buttons, QStringLiteral("Назад|Открыть проект"));
        } else {
            EXPECT_EQ(prompts->shown[1].title, QStringLiteral("Файл проекта повреждён"));
            EXPECT_EQ(prompts->shown[1].buttons, QStringLiteral("Назад|Новый проект|Открыть прошлую версию"));
            // Where the project file is gone there is nothing to set aside, so neither the
            // .damaged file nor any mention of it may appear.
            EXPECT_EQ(QFileInfo::exists(file + QStringLiteral(".damaged")), bool(c.damage));
            EXPECT_EQ(prompts->shown[1].text.contains(QStringLiteral(".damaged")), bool(c.damage))
                << prompts->shown[1].text.toStdString();
        }
        // The document belongs to the project file although the user picked the .bak.
        EXPECT_EQ(opened->document->file(), file);
        EXPECT_EQ(readBytes(file), previous);
        EXPECT_EQ(foundation::readRecentProjects(), QStringList {file});
        // Its saves go to the project file and keep their previous version as ever.
        opened->document->scheduleSave();
        QFuture<void> saved = opened->document->saveNow();
        EXPECT_TRUE(vantrel::testing::waitUntil([&] { return saved.isFinished(); }));
        // A .bak.bak here would mean that the document saves to the previous version itself.
        EXPECT_FALSE(QFileInfo::exists(backup + QStringLiteral(".bak")));
        // A save keeps the file's former bytes as the previous version. The restore made those
        // equal to the .bak, so the .bak comes out unchanged.
        EXPECT_EQ(readBytes(backup), previous);

        // Now that the project reads, its previous version chosen again only leads to it; going
        // back opens nothing.
        prompts->shown.clear();
        prompts->answers = {false};
        prompts->files = {backup};
        EXPECT_FALSE(await(pickAndOpenProject(nullptr, env())));
        EXPECT_EQ(prompts->titles().value(1), QStringLiteral("Это прошлая версия проекта"));

        QDir(workFolder()).removeRecursively();
        prompts->shown.clear();
        foundation::Preferences::instance().setStringList(QString::fromLatin1(foundation::kRecentProjectsKey), {});
    }
}

// The saves keep the previous version beside the file a link leads to; there it is looked for,
// named, and put back, and the links stay.
TEST_F(OpenProject, DamagedProjectThroughALinkedFolderIsMendedWhereItsSavesKeepIt)
{
    const QString video = writeVideo(QStringLiteral("v/film.mp4"));
    // Nothing is damaged yet: this project is made only to obtain whole bytes, and the files that
    // matter are written under real/ by hand.
    const QString made = damagedProjectOf(video, [](const QByteArray& b) { return b; });
    const QByteArray whole = readBytes(made);
    const QByteArray damaged = whole.left(whole.size() / 2);
    const QString shared = writeFile(QStringLiteral("real/shared/film.vantrel"), damaged);
    writeFile(QStringLiteral("real/shared/film.vantrel.bak"), whole);
    QDir().mkpath(path(QStringLiteral("real/proj")));
    QDir().mkpath(path(QStringLiteral("home")));
    // A decoy where the text of the path alone would lead.
    writeFile(QStringLiteral("home/shared/film.vantrel.bak"), "{}");
    // home/proj is a link to real/proj, and film.vantrel in it is a relative link to
    // ../shared/film.vantrel. The system resolves that from real/proj and arrives at real/shared;
    // joining the text to home/proj would give home/shared, where the decoy lies.
    const QString inReal = path(QStringLiteral("real/proj/film.vantrel"));
    if (!QFile::link(path(QStringLiteral("real/proj")), path(QStringLiteral("home/proj")))
        || !QFile::link(QStringLiteral("../shared/film.vantrel"), inReal))
        GTEST_SKIP() << "no symbolic links here";
    const QString file = path(QStringLiteral("home/proj/film.vantrel"));
    // canonicalFilePath also resolves links above the test's own folders, so the expected text is
    // right even if one of those is a link.
    const QString realBackup = QDir::toNativeSeparators(QFileInfo(shared).canonicalFilePath() + QStringLiteral(".bak"));

    // The reader is called directly as well, because its own message names the previous version
    // and must give the resolved place, not the one the user's path suggests.
    try {
        readProjectFile(file);
        ADD_FAILURE() << "a damaged file reads";
    } catch (const ProjectFileError& e) {
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("Рядом может лежать прошлая версия — %1.").arg(realBackup)))
            << e.message().toStdString();
    }

    prompts->ways = {1};
    const auto opened = openFile(file);
    ASSERT_TRUE(opened);
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].buttons, QStringLiteral("Назад|Новый проект|Открыть прошлую версию"));
    EXPECT_TRUE(prompts->shown[0].text.contains(QStringLiteral("Прошлая версия цела: %1,").arg(realBackup)))
        << prompts->shown[0].text.toStdString();
    // The document keeps the path that was opened, while the files are exchanged where the links
    // lead.
    EXPECT_EQ(opened->document->file(), file);
    EXPECT_EQ(opened->document->project().phrases().size(), 2u);
    EXPECT_EQ(readBytes(shared), whole);
    EXPECT_EQ(readBytes(shared + QStringLiteral(".damaged")), damaged);
    // Moving the restored file over this path would have replaced the link with a plain file and
    // left the shared one damaged.
    EXPECT_TRUE(QFileInfo(inReal).isSymLink()) << "the link stays a link";
    EXPECT_EQ(readBytes(path(QStringLiteral("home/shared/film.vantrel.bak"))), "{}");
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("home/shared/film.vantrel.damaged"))));
}

TEST_F(OpenProject, DamagedProjectFileBeforeTheVideosOwnProjectIsNotAskedAbout)
{
    // Broken off before any print, so nothing in the file tells which video it belongs to.
    writeFile(QStringLiteral("work/film/film.vantrel"), "{\"format\": \"vesk-vant");
    const QString video = writeVideo(QStringLiteral("v/film.mp4"));
    // On the first opening the video has no project yet, so the damaged file may be asked about; 0
    // starts the new project in "film (2)".
    prompts->ways = {0};
    const QString own = openVideo(video)->document->file();
    EXPECT_EQ(own, projectIn(QStringLiteral("film (2)")));

    prompts->shown.clear();
    // Without the recent list the project has to be found in the folders, where the damaged "film"
    // stands beside "film (2)". Once a project with the video's print is found, the damaged one is
    // not mentioned.
    foundation::Preferences::instance().setStringList(QString::fromLatin1(foundation::kRecentProjectsKey), {});
    const auto again = openVideo(video);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->document->file(), own);
    EXPECT_TRUE(prompts->shown.empty());
}

TEST(DefaultAudioStream, MarkedDefaultElseFirstElseNone)
{
    const auto stream = [](int index, bool isDefault) {
        media::AudioStreamInfo s;
        s.streamIndex = index;
        s.ordinal = index;
        s.isDefault = isDefault;
        return s;
    };
    struct Case {
        std::vector<media::AudioStreamInfo> audio;
        std::optional<int> chosen;
    };
    // With two streams marked default the earlier one wins, so the answer is 2 and not 3. With
    // none marked it is the first stream, 1, and without audio there is no choice at all.
    const Case cases[] = {
        {{stream(1, false), stream(2, true), stream(3, true)}, 2},
        {{stream(1, false), stream(2, false)}, 1},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        media::MediaProbe probe;
        probe.audio = c.audio;
        const auto picked = defaultAudioStream(probe);
        // Turned into an optional number so that an empty answer is compared like any other and is
        // not read through.
        EXPECT_EQ(picked ? std::optional<int>(picked->streamIndex) : std::nullopt, c.chosen);
    }
}

TEST_F(OpenProject, NewProjectTakesTheDefaultAudioStreamOrNone)
{
    const QString dubbed = writeVideo(QStringLiteral("a/dubbed.mkv"), "dubbed");
    // The indexes leave a gap on purpose: the second audio stream has index 3, so its position and
    // its index cannot be mixed up unnoticed.
    setProbeAnswer(dubbed, R"({"streams": [{"index": 0, "codec_type": "video", "codec_name": "h264"},
        {"index": 1, "codec_type": "audio", "codec_name": "aac"},
        {"index": 3, "codec_type": "audio", "codec_name": "ac3", "disposition": {"default": 1}}],
        "format": {"format_name": "matroska"}})");
    const QString silent = writeVideo(QStringLiteral("a/silent.mp4"), "silent");
    setProbeAnswer(silent, R"({"streams": [{"index": 0, "codec_type": "video"}], "format": {}})");

    // The stream marked default is the second audio stream and has index 3, hence {2, 3}: the
    // position counted from 1, then the index that ffprobe gives.
    EXPECT_EQ(openVideo(dubbed)->document->project().audio(), (AudioRef {2, 3}));
    const auto quiet = openVideo(silent);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->document->project().audio(), std::nullopt);
    // Checked on disk too, because the absence of an audio track has to survive being written and
    // read back.
    EXPECT_EQ(onDisk(quiet->document->file()).audio(), std::nullopt);

    const auto records = log.records(QStringLiteral("project.create"), QStringLiteral("Проект заведён"));
    ASSERT_EQ(records.size(), 2u);
    // The whole object is compared, so a further field added to the record fails the test.
    EXPECT_EQ(records[0]["data"], (nlohmann::ordered_json {{"audio_tracks_known", true}, {"text_source", "none"}}));
    EXPECT_EQ(records[1]["data"]["audio_tracks_known"], false);
}

TEST_F(OpenProject, WithoutAWorkFolderTheUserChoosesOne)
{
    // An empty setting means that no work folder has been chosen.
    foundation::Preferences::instance().setString(QString::fromLatin1(foundation::kWorkRootKey), {});
    const QString video = writeVideo(QStringLiteral("a/film.mp4"));
    EXPECT_FALSE(openVideo(video)) << "the choice was cancelled";
    EXPECT_EQ(prompts->titles(), QStringList {QString()}) << "the work-folder dialog";
    EXPECT_TRUE(projectFolders().isEmpty());

    prompts->workFolderChoice = path(QStringLiteral("chosen"));
    const auto opened = openVideo(video);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->document->file(), path(QStringLiteral("chosen/film/film.vantrel")));
    // The choice is stored, not just used for this one opening.
    EXPECT_EQ(foundation::readWorkRoot(), path(QStringLiteral("chosen")));
}

TEST_F(OpenProject, ReplacedVideoIsAPrintMismatchAndCancelOpensNothing)
{
    const QString video = writeVideo(QStringLiteral("a/film.mp4"), "the original");
    ASSERT_TRUE(openVideo(video));
    // The path still leads to a file, so only its content can show that this is no longer the
    // project's video.
    writeVideo(QStringLiteral("a/film.mp4"), "another file");

    prompts->answers = {false};
    EXPECT_FALSE(openFile(projectIn(QStringLiteral("film"))));
    EXPECT_EQ(reasonOf(log), QStringLiteral("print_mismatch"));
    ASSERT_EQ(prompts->shown.size(), 1u);
    // The exact reason goes to the log; the question is worded to cover both a missing video and a
    // replaced one.
    EXPECT_EQ(prompts->shown[0],
              (Prompt {QStringLiteral("ask"), kMovedTitle,
                       QStringLiteral("Проект сделан для «film.mp4», но по прежнему пути его нет или там другой файл:\n%1\n\n"
                                      "Укажите, где оно теперь.")
                           .arg(video),
                       QStringLiteral("Отмена|Указать…")}));
}

TEST_F(OpenProject, MissingVideoAsksAgainAfterAnotherVideoUntilCancelled)
{
    const QString file = projectOfMovedVideo(path(QStringLiteral("new/film.mp4")));
    const QString other = writeVideo(QStringLiteral("other.mp4"), "not the same");
    // Used in turn: yes opens the picker, the other video is refused with a message, the question
    // comes back, and no ends the opening. That makes four prompts for two answers and one file.
    prompts->answers = {true, false};
    prompts->files = {other};

    EXPECT_FALSE(openFile(file));
    EXPECT_EQ(reasonOf(log), QStringLiteral("missing"));
    EXPECT_EQ(prompts->titles(), (QStringList {kMovedTitle, QStringLiteral("Где теперь «film.mp4»?"),
                                               QStringLiteral("Это другое видео"), kMovedTitle}));
    EXPECT_EQ(prompts->shown[1].text, QString()) << "any file may be chosen";
    EXPECT_EQ(prompts->shown[2].text, QStringLiteral("Содержимое файла не совпадает с видео проекта. Укажите другой файл."));
    EXPECT_EQ(onDisk(file).video().path, path(QStringLiteral("old/film.mp4")));
}

TEST_F(OpenProject, MovedVideoChosenByTheUserIsRelinkedAndRecorded)
{
    const QString moved = path(QStringLiteral("new/film.mp4"));
    const QString file = projectOfMovedVideo(moved);
    // Emptied so that the recent list checked at the end can only come from this opening.
    foundation::Preferences::instance().setStringList(QString::fromLatin1(foundation::kRecentProjectsKey), {});
    // Subtitles beside the video's new place, not its old one: finding them shows that the search
    // starts from the relinked path. The tag "ru" is what stands between the video's name and
    // ".srt".
    writeFile(QStringLiteral("new/film.ru.srt"), "1\n");
    prompts->answers = {true};
    prompts->files = {moved};

    const auto opened = openFile(file);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->document->project().video().path, moved);
    EXPECT_EQ(opened->probe.audio.size(), 1u);
    ASSERT_EQ(opened->sidecars.size(), 1u);
    EXPECT_EQ(opened->sidecars[0].tag, QStringLiteral("ru"));
    EXPECT_EQ(foundation::readRecentProjects(), QStringList {file});
    EXPECT_EQ(log.records(QStringLiteral("project.relink"), QStringLiteral("Видео проекта найдено на новом месте")).size(), 1u);
    runScheduledSave(opened->document);
    EXPECT_EQ(onDisk(file).video().path, moved);
}

TEST_F(OpenProject, DroppedRelinkedDocumentIsStillSaved)
{
    // The video was moved to a place where ffprobe cannot read it: the relink is saved all the same.
    const QString moved = path(QStringLiteral("new/broken-film.mp4"));
    const QString file = projectOfMovedVideo(moved);
    prompts->answers = {true};
    prompts->files = {moved};
    // Not awaited at once: the opening stops at a dialog that has to be closed from here before it
    // can end.
    QFuture<std::optional<OpenedProject>> opening = project::openProject(nullptr, file, env());
    // probeMediaOrShow shows its own dialog; close it as the user would.
    ASSERT_TRUE(vantrel::testing::waitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
    QApplication::activeModalWidget()->close();
    EXPECT_FALSE(await(opening));

    // The opening returned nothing, so this test holds no document, yet the relink is still
    // waiting to be saved. Moving the clock by the delay makes that save due.
    clock->advance(kSaveDelay);
    EXPECT_TRUE(vantrel::testing::waitUntil([&] { return onDisk(file).video().path == moved; }));
}

TEST_F(OpenProject, UnreadableProjectFileIsShownWithItsError)
{
    // Good JSON without a format is not treated as a damaged project. In a folder met on the way
    // such a file is passed over, but here the user asked for this very file and has to be told.
    const QString file = writeFile(QStringLiteral("p/film.vantrel"), "{}");
    EXPECT_FALSE(openFile(file));
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0], (Prompt {QStringLiteral("message"), QStringLiteral("Проект не открылся"),
                                          QStringLiteral("Это не файл проекта Вантрела."), {}}));

    // A project that records the video's print but is damaged elsewhere is not passed over.
    const QString video = writeVideo(QStringLiteral("a/film.mp4"));
    // The same print the opening computes from the video; written into the file, it ties the
    // damaged project to this video.
    const QString print = await(makeVideoRef(video)).print;
    writeFile(QStringLiteral("work/film/film.vantrel"),
              QStringLiteral(R"({"format": "vesk-vantrel-project", "video": {"path": "/x", "print": "%1"}})").arg(print).toUtf8());
    prompts->shown.clear();
    // Going back, after which no second folder may exist.
    prompts->ways = {-1};
    EXPECT_FALSE(openVideo(video));
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("Файл проекта повреждён"));
    EXPECT_EQ(prompts->shown[0].buttons, QStringLiteral("Назад|Новый проект"));
    EXPECT_TRUE(prompts->shown[0].text.contains(QStringLiteral("\nФайл проекта повреждён: ")))
        << prompts->shown[0].text.toStdString();
    // No "film (2)" was made, neither silently before the question nor after it was declined.
    EXPECT_EQ(projectFolders(), QStringList {QStringLiteral("film")});
}

// The video's own project does not read: the new project on offer is made of the video as it was
// probed for the opening.
TEST_F(OpenProject, DamagedProjectOfTheVideoGivesWayToANewProjectOfIt)
{
    const QString video = writeVideo(QStringLiteral("a/film.mp4"));
    const QString print = await(makeVideoRef(video)).print;
    const QString damaged = writeFile(
        QStringLiteral("work/film/film.vantrel"),
        QStringLiteral(R"({"format": "vesk-vantrel-project", "video": {"path": "/x", "print": "%1"}})").arg(print).toUtf8());
    prompts->ways = {0};
    const auto opened = openVideo(video);
    ASSERT_TRUE(opened);
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].buttons, QStringLiteral("Назад|Новый проект"));
    EXPECT_EQ(opened->document->file(), projectIn(QStringLiteral("film (2)")));
    EXPECT_EQ(opened->document->project().video().path, video);
    EXPECT_EQ(opened->document->project().video().print, print);
    // Read back from the new file: the print has to be recorded there, or the video would not find
    // this project next time.
    EXPECT_EQ(onDisk(opened->document->file()).video().print, print);
    EXPECT_TRUE(QFileInfo::exists(damaged));
}

// A pipe is no project file, damaged or not: it is refused as it stands, without a previous
// version or a new project on offer, and nothing waits for a writer on it.
// None of them is a project of this program: the folder is taken by something else and the next
// one is chosen, at once and without reading what is there.
TEST_F(OpenProject, WhatIsNoProjectFileInAFolderIsPassedOverUnread)
{
    const QString file = projectIn(QStringLiteral("film"));
    // Only the folder is made; each case then puts its own thing under the project file's name.
    QDir().mkpath(QFileInfo(file).absolutePath());
    for (const NoProjectFile& c : kNoProjectFiles) {
        SCOPED_TRACE(c.what);
        std::optional<vantrel::testing::Fifo> fifo;
        c.make(file, fifo);
        // A peak never goes down, so the difference shows a large read even if its memory has been
        // freed since. The bound, 1 << 20 KiB, is 1 GiB, well below the 3 GB file. Where the peak
        // cannot be measured the check is skipped.
        const std::optional<std::int64_t> before = vantrel::testing::peakVmKiB();
        const auto opened = openVideo(writeVideo(QStringLiteral("a/film.mp4"), QByteArray("content ") + c.what));
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->document->file(), projectIn(QStringLiteral("film (2)")));
        EXPECT_TRUE(prompts->shown.empty());
        if (const std::optional<std::int64_t> after = vantrel::testing::peakVmKiB(); before && after) {
            EXPECT_LT(*after - *before, 1 << 20) << "KiB of peak virtual memory";
        }
        // Whatever stood there is still there. exists() follows a link to its target, so the link
        // itself is asked about as well.
        EXPECT_TRUE(QFileInfo(file).exists() || QFileInfo(file).isSymLink());
        EXPECT_NE(foundation::pathKindOf(file), foundation::PathKind::missing);

        // As the newest recent project, it neither holds the search by print nor the file pickers.
        foundation::Preferences::instance().setStringList(QString::fromLatin1(foundation::kRecentProjectsKey),
                                                          {file, opened->document->file()});
        // No project has the print "none", so the search has to get past both entries, the
        // unreadable one first, and end with nothing.
        EXPECT_EQ(await(findRecentProjectByPrint(QStringLiteral("none"))), std::nullopt);
        foundation::Preferences::instance().setStringList(QString::fromLatin1(foundation::kRecentProjectsKey), {file});
        // The only entry names no video, so no video's folder can be learnt from it and the picker
        // falls back to the work folder.
        EXPECT_EQ(QDir(await(filePickerFolder())).absolutePath(), QDir(workFolder()).absolutePath());
        if (const std::optional<std::int64_t> after = vantrel::testing::peakVmKiB(); before && after) {
            EXPECT_LT(*after - *before, 1 << 20) << "KiB of peak virtual memory";
        }

        // The name must be free before the next case puts its own thing there.
        QFile::remove(file);
        QDir(path(QStringLiteral("work/film (2)"))).removeRecursively();
        foundation::Preferences::instance().setStringList(QString::fromLatin1(foundation::kRecentProjectsKey), {});
    }
}

TEST_F(OpenProject, PipeOpenedAsAProjectFileIsRefusedAtOnce)
{
    const QString file = path(QStringLiteral("p/film.vantrel"));
    QDir().mkpath(QFileInfo(file).absolutePath());
    // Kept by the test until its end, so the pipe stands there during the opening and during the
    // checks after it.
    const vantrel::testing::Fifo fifo(diagnostics::toFsPath(file));
    writeFile(QStringLiteral("p/film.vantrel.bak"), "{}");
    EXPECT_FALSE(openFile(file));
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0],
              (Prompt {QStringLiteral("message"), QStringLiteral("Проект не открылся"),
                       QStringLiteral("Файл проекта не открылся: это не файл: %1.").arg(QDir::toNativeSeparators(file)),
                       {}}));
    EXPECT_TRUE(QFileInfo::exists(file));
    // The pipe was not set aside like a damaged project.
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".damaged")));
}

// A project file that could not be opened at all is no damaged one: its reason is told with
// «Понятно», and its previous version beside it is neither offered nor put in its place.
// (Tests run as root, which every permission lets in: the opens here fail in other ways.)
TEST_F(OpenProject, ProjectFileThatDoesNotOpenIsToldAsItIsAndNothingReplacesIt)
{
    enum class Way { missing, linkInACircle, underAFile };
    struct Case {
        const char* name;
        Way way;
        const char* reason; // in the message, after "Файл проекта не открылся: "
    };
    const Case cases[] = {
        {"removed", Way::missing, "нет такой папки или файла"},
        {"a link that leads to itself", Way::linkInACircle, "ссылка ведёт на файл, которого нет, или замыкается в круг"},
        {"its folder is a file", Way::underAFile, "на месте папки — файл"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString video = writeVideo(QStringLiteral("v/film.mp4"));
        // Not const, because the last case goes on to open another path.
        QString file = damagedProjectOf(video, [](const QByteArray& b) { return b; });
        const QByteArray previous = readBytes(file + QStringLiteral(".bak"));
        // The name has to be free for the link below, since QFile::link does not replace an
        // existing file.
        ASSERT_TRUE(QFile::remove(file));
        if (c.way == Way::linkInACircle) {
            // The link's target is its own path, so following it never reaches a file.
            ASSERT_TRUE(QFile::link(file, file));
        } else if (c.way == Way::underAFile) {
            // The previous version stands where the folder would be.
            writeFile(QFileInfo(file).dir().filePath(QStringLiteral("p")), previous);
            // "p" is a regular file, so nothing can exist under it and the opening fails on the
            // folder, not on the project file.
            file = QFileInfo(file).dir().filePath(QStringLiteral("p/film.vantrel"));
        }
        // This reply would restore the previous version if the choice were offered by mistake, and
        // the opening would then succeed.
        prompts->ways = {1};
        EXPECT_FALSE(openFile(file));
        ASSERT_EQ(prompts->shown.size(), 1u);
        const Prompt& told = prompts->shown[0];
        EXPECT_EQ(told.kind, QStringLiteral("message"));
        EXPECT_EQ(told.title, QStringLiteral("Проект не открылся"));
        EXPECT_TRUE(told.text.startsWith(QStringLiteral("Файл проекта не открылся: ") + QString::fromUtf8(c.reason)))
            << told.text.toStdString();
        EXPECT_FALSE(told.text.contains(QStringLiteral("повреждён"))) << told.text.toStdString();
        // Nothing was put in the file's place, and the previous version is only where it was.
        EXPECT_EQ(QFileInfo(file).isSymLink(), c.way == Way::linkInACircle);
        // isFile follows links, so this also holds for the link that leads to itself.
        EXPECT_FALSE(QFileInfo(file).isFile());
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".damaged")));
        // In the last case `file` lies under a regular file, where no previous version can stand.
        if (c.way != Way::underAFile) {
            EXPECT_EQ(readBytes(file + QStringLiteral(".bak")), previous);
        }
        QDir(workFolder()).removeRecursively();
        prompts->shown.clear();
    }
}

// No project comes near the bound: a file past it (here 3 GB, sparse) is refused before a byte of
// it is read, told as it is, and neither it nor its previous version is touched.
TEST_F(OpenProject, ProjectFilePastAnyProjectsSizeIsRefusedUnread)
{
    const QString video = writeVideo(QStringLiteral("v/film.mp4"));
    const QString file = damagedProjectOf(video, [](const QByteArray& b) { return b; });
    const QByteArray previous = readBytes(file + QStringLiteral(".bak"));
    {
        QFile f(file);
        // ReadWrite does not truncate: the file still begins with a whole project and only its
        // size changes, so the size is the one thing that can make it refused. The enclosing block
        // closes the file before the opening.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(qint64(3) << 30));
    }
    const std::optional<std::int64_t> before = vantrel::testing::peakVmKiB();
    // As with a file that does not open, this reply would accept a restore if one were offered.
    prompts->ways = {1};
    EXPECT_FALSE(openFile(file));
    if (const std::optional<std::int64_t> after = vantrel::testing::peakVmKiB(); before && after) {
        EXPECT_LT(*after - *before, 1 << 20) << "KiB of peak virtual memory";
    }
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, QStringLiteral("message"));
    EXPECT_EQ(prompts->shown[0].text, QStringLiteral("Файл проекта не открылся: он больше 256 МБ."));
    // The refused file keeps its size, so it was neither cut nor replaced.
    EXPECT_EQ(QFileInfo(file).size(), qint64(3) << 30);
    EXPECT_EQ(readBytes(file + QStringLiteral(".bak")), previous);
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".damaged")));
}

TEST_F(OpenProject, WithoutFfmpegTheSetupScreenIsOfferedUntilToolsAreFound)
{
    useTools(media::ToolsNotFound {QStringLiteral("ffmpeg не найден."), {}, {}});
    const QString video = writeVideo(QStringLiteral("a/film.mp4"));

    // Declining the setup ends the opening before any project folder is made.
    prompts->answers = {false};
    EXPECT_FALSE(openVideo(video));
    EXPECT_TRUE(projectFolders().isEmpty());

    prompts->shown.clear();
    // The first visit to the setup changes nothing, so the same question is asked again; the
    // second visit brings the tools and the opening goes on. Both visits need a yes.
    prompts->answers = {true, true};
    int setups = 0;
    prompts->onSetup = [&] {
        if (++setups == 2)
            useTools(fakeTools());
    };
    ASSERT_TRUE(openVideo(video));
    // Only what this build's setup page offers: no download without the archive's digest, no
    // archive at all where ffmpeg comes from the system's packages.
    const QString offer = media::setupOffer(media::ffmpegComponent(), QStringLiteral("его"));
    if (!media::ffmpegComponent().verifiable() || !media::ffmpegComponent().offersArchive()) {
        EXPECT_FALSE(offer.contains(QStringLiteral("скачать"))) << offer.toStdString();
    }
    const Prompt need {QStringLiteral("ask"), QStringLiteral("Нужен ffmpeg"),
                       QStringLiteral("ffmpeg не найден.\n\nВ окне «Подготовка» ") + offer,
                       QStringLiteral("Отмена|Подготовка…")};
    const Prompt setup {QStringLiteral("setup"), {}, {}, {}};
    EXPECT_EQ(prompts->shown, (std::vector<Prompt> {need, setup, need, setup}));
}

TEST_F(OpenProject, ScreenClosedDuringAWaitEndsWithNothingMore)
{
    const QString video = writeVideo(QStringLiteral("a/film.mp4"));
    auto* screen = new QWidget;
    prompts->files = {video};
    // The screen is deleted while the picker is up, and a valid video is still given as the
    // answer. The opening has to notice that its screen is gone and stop.
    prompts->onPrompt = [&](const Prompt&) { delete screen; };
    EXPECT_FALSE(await(pickVideoAndOpen(screen, env())));
    EXPECT_EQ(prompts->titles(), QStringList {QStringLiteral("Открыть видео")});
    // For a pick the prompt's text lists the allowed extensions; an empty text means that any file
    // may be chosen.
    EXPECT_EQ(prompts->shown[0].text,
              QStringLiteral("mp4 mkv avi mov m4v wmv mpg mpeg ts m2ts webm flv vob 3gp ogv mts divx"));
    EXPECT_TRUE(projectFolders().isEmpty());
}

TEST_F(OpenProject, RelinkToARenamedVideoCarriesItsWordsFilesOver)
{
    // The project's folder keeps its name when the video is renamed; only the words files in it
    // take the new name.
    const QString folder = path(QStringLiteral("work/lecture"));
    // Words files carry the video's base name and not the project's, so after a rename they would
    // no longer be found under the name in use.
    const auto wordsFile = [&](const QString& base, const char* ending) {
        return QDir(folder).filePath(base + QLatin1String(ending));
    };
    const auto carriedRecords = [&] {
        return log.records(QStringLiteral("project.relink"), QStringLiteral("Расшифровка перенесена под новое имя видео"));
    };
    struct Case {
        const char* name;
        bool byProjectFile; // else by opening the video, found by its print
        QByteArray ownFinal; // words files the new name has before the relink
        bool carried;
    };
    const Case cases[] = {
        {"relinked when the project opens", true, {}, true},
        {"found by its print", false, {}, true},
        {"the new name's own words stay", true, "own words", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(workFolder()).removeRecursively();
        // The case's name is the content, so each round has a video with a print of its own.
        const QString video = writeVideo(QStringLiteral("old/lecture.mp4"), c.name);
        const auto created = openVideo(video);
        ASSERT_TRUE(created);
        const QString file = created->document->file();
        writeFile(wordsFile(QStringLiteral("lecture"), ".words.json"), "final words");
        writeFile(wordsFile(QStringLiteral("lecture"), ".words.partial.jsonl"), "partial words");
        if (!c.ownFinal.isEmpty())
            writeFile(wordsFile(QStringLiteral("lecture-moved"), ".words.json"), c.ownFinal);
        const QString moved = path(QStringLiteral("new/lecture-moved.mp4"));
        QDir().mkpath(path(QStringLiteral("new")));
        ASSERT_TRUE(QFile::rename(video, moved));

        // Records of earlier rounds stay in the log, so only the difference counts.
        const size_t carriedBefore = carriedRecords().size();
        // Replies left over from the previous round must not answer this one. A video found by its
        // print needs no reply at all.
        prompts->answers.clear();
        prompts->files.clear();
        if (c.byProjectFile) {
            prompts->answers = {true};
            prompts->files = {moved};
        }
        const auto opened = c.byProjectFile ? openFile(file) : openVideo(moved);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->document->project().video().path, moved);
        const auto carried = carriedRecords();
        if (c.carried) {
            EXPECT_EQ(readBytes(wordsFile(QStringLiteral("lecture-moved"), ".words.json")), "final words");
            EXPECT_EQ(readBytes(wordsFile(QStringLiteral("lecture-moved"), ".words.partial.jsonl")), "partial words");
            EXPECT_FALSE(QFileInfo::exists(wordsFile(QStringLiteral("lecture"), ".words.json")));
            EXPECT_FALSE(QFileInfo::exists(wordsFile(QStringLiteral("lecture"), ".words.partial.jsonl")));
            ASSERT_EQ(carried.size(), carriedBefore + 1);
            // Final and partial words are carried together and counted in one record.
            EXPECT_EQ(carried.back()["data"], (nlohmann::ordered_json {{"files", 2}}));
        } else {
            // Words that already stand under the new name stop the whole transfer: even the
            // partial file stays behind, although its new name is free.
            EXPECT_EQ(readBytes(wordsFile(QStringLiteral("lecture-moved"), ".words.json")), c.ownFinal);
            EXPECT_FALSE(QFileInfo::exists(wordsFile(QStringLiteral("lecture-moved"), ".words.partial.jsonl")));
            EXPECT_EQ(readBytes(wordsFile(QStringLiteral("lecture"), ".words.json")), "final words");
            EXPECT_EQ(carried.size(), carriedBefore);
        }
        runScheduledSave(opened->document); // lands before the next case clears the folder
        QDir(path(QStringLiteral("new"))).removeRecursively();
        foundation::Preferences::instance().setStringList(QString::fromLatin1(foundation::kRecentProjectsKey), {});
    }
}

// The screen goes away during one particular wait of the opening; nothing may be written or
// relinked after it, and nothing more is shown.
TEST_F(OpenProject, ScreenGoneDuringAWaitWritesAndRelinksNothing)
{
    const QString original = path(QStringLiteral("old/film.mp4"));
    const QString moved = path(QStringLiteral("new/film.mp4"));
    // Gives a save that should not exist its chance to happen: the clock passes the delay, and
    // writes under way for the file are awaited. Without this the checks of the disk could pass
    // merely because they came too early.
    const auto waitForWrites = [&](const QString& file) {
        clock->advance(kSaveDelay);
        for (const QFuture<void>& write : Internal::writesOf(file))
            EXPECT_TRUE(vantrel::testing::waitUntil([&] { return write.isFinished(); }));
    };

    {
        SCOPED_TRACE("while the folder is chosen");
        // The folder of that name holds a file the choice reads. The work folder is chosen just
        // before, and then every thread of the pool is held, so the choice waits for its read.
        const QString occupied = projectIn(QStringLiteral("film"));
        writeFile(QStringLiteral("work/film/film.vantrel"), R"({"format": "other"})");
        foundation::Preferences::instance().setString(QString::fromLatin1(foundation::kWorkRootKey), {});
        prompts->workFolderChoice = workFolder();
        std::optional<vantrel::testing::PoolHold> hold;
        bool chosen = false;
        prompts->onWorkFolderPick = [&] {
            hold.emplace();
            chosen = true;
        };
        // Watches for the file being opened, which proves that the folder choice really reached
        // its read. With IN_NONBLOCK a read without events returns at once, so waitUntil can keep
        // polling.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Added after the file was written, so the test's own opening of it is not counted.
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(occupied).constData(), IN_OPEN), 0);
        auto* screen = new QWidget;
        const QString video = writeVideo(QStringLiteral("a/film.mp4"), "another video");
        QFuture<std::optional<OpenedProject>> opening = openOrCreateProjectForVideo(screen, video, env());
        EXPECT_TRUE(vantrel::testing::waitUntil([&] { return chosen; })) << "the work folder was never asked for";
        // The order is the point: the screen goes while the pool is still held, and only then may
        // the read start. Its answer therefore comes back to a screen that no longer exists.
        delete screen;
        hold->release();
        const bool reading = vantrel::testing::waitUntil([&] {
            // Room for one event with the longest possible name, since read fails if the next
            // event does not fit; aligned because the kernel fills it with inotify_event
            // structures.
            alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
            return ::read(watch, event, sizeof event) > 0;
        });
        ::close(watch);
        EXPECT_TRUE(reading) << "the folder choice never read the file";
        EXPECT_FALSE(await(opening));
        EXPECT_EQ(projectFolders(), QStringList {QStringLiteral("film")}) << "no project was made";
        // Frees the name for the next part, whose project has to end up in the folder "film".
        QFile::remove(occupied);
        prompts->onWorkFolderPick = nullptr;
        prompts->shown.clear();
    }
    {
        SCOPED_TRACE("while the project file is read");
        const QString file = openVideo(writeVideo(original))->document->file();
        QDir().mkpath(path(QStringLiteral("new")));
        ASSERT_TRUE(QFile::rename(original, moved));
        // An earlier document of the file has a save waiting: the read starts it, and lets it land first.
        QPointer<QWidget> screen = new QWidget;
        const ProjectFileWriter writer = [&](QObject*, const QString& target, std::string bytes,
                                             std::function<void(QString)> done) {
            // This writer runs when the opening starts the waiting save, so the screen goes in the
            // middle of the opening. On a further write the pointer is null, and deleting null
            // does nothing.
            delete screen.data();
            writeFile(target, QByteArray::fromStdString(bytes));
            QTimer::singleShot(0, [done] { done({}); });
        };
        auto earlier = std::make_shared<ProjectDocument>(std::make_unique<Project>(onDisk(file)), file, clock, writer);
        earlier->project().setFactTitle(QStringLiteral("Новое название"));
        // The clock does not move before the opening, so the opening itself has to start this
        // save.
        earlier->scheduleSave();
        EXPECT_FALSE(await(openOrCreateProjectForVideo(screen, moved, env())));
        EXPECT_TRUE(screen.isNull()) << "the screen went while the file was read";
        waitForWrites(file);
        // Both changes concern the same file: the earlier document's title must have landed, while
        // the relink must not.
        EXPECT_EQ(onDisk(file).factTitle(), QStringLiteral("Новое название"));
        EXPECT_EQ(onDisk(file).video().path, original) << "relinked after the screen had gone";
        // The last part starts again from a video that stands where the project records it.
        ASSERT_TRUE(QFile::rename(moved, original));
    }
    {
        SCOPED_TRACE("while the chosen video is compared");
        const QString file = projectIn(QStringLiteral("film"));
        ASSERT_TRUE(QFile::rename(original, moved));
        auto* screen = new QWidget;
        prompts->answers = {true};
        prompts->files = {moved};
        // The comparison runs on the thread pool: every thread is held until the screen has gone.
        std::optional<vantrel::testing::PoolHold> hold;
        prompts->onPrompt = [&](const Prompt& prompt) {
            // The question before the picker runs this hook too, but the pool must be held only
            // from the pick on, when the comparison is next.
            if (prompt.kind != QLatin1String("pick"))
                return;
            hold.emplace();
            // Runs from the event loop, after the hook has returned, and deletes the screen before
            // releasing the threads. The comparison can therefore finish only when there is no
            // screen left.
            QTimer::singleShot(0, [&screen, &hold] {
                delete screen;
                hold->release();
            });
        };
        EXPECT_FALSE(await(project::openProject(screen, file, env())));
        prompts->onPrompt = nullptr;
        waitForWrites(file);
        EXPECT_EQ(onDisk(file).video().path, original) << "relinked after the screen had gone";
    }
    // All of these come from the last part: the first cleared its prompts, and the second shows
    // none.
    EXPECT_EQ(prompts->titles(), (QStringList {kMovedTitle, QStringLiteral("Где теперь «film.mp4»?")}));
}

TEST_F(OpenProject, PickedProjectFileIsOpened)
{
    const QString video = writeVideo(QStringLiteral("a/film.mp4"));
    const QString file = openVideo(video)->document->file();
    // The first entry is a picker closed without a choice, which opens nothing; the second is the
    // project file.
    prompts->files = {std::nullopt, file};
    EXPECT_FALSE(await(pickAndOpenProject(nullptr, env())));
    const auto opened = await(pickAndOpenProject(nullptr, env()));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->document->file(), file);
    EXPECT_EQ(prompts->shown.back(), (Prompt {QStringLiteral("pick"), QStringLiteral("Открыть проект Вантрела"),
                                              QStringLiteral("vantrel"), {}}));
}

TEST_F(OpenProject, OpeningWaitsForTheSaveOfAnEarlierDocumentOfTheFile)
{
    const QString file = openVideo(writeVideo(QStringLiteral("a/film.mp4")))->document->file();
    // Both documents use the test's clock, and `earlier` stays alive with its save still waiting.
    auto earlier = await(openProjectFile(file, clock));
    earlier->project().setFactTitle(QStringLiteral("Новое название"));
    earlier->scheduleSave();

    // The 3 seconds have not passed: the new document must not read the old file.
    const auto later = await(openProjectFile(file, clock));
    EXPECT_EQ(later->project().factTitle(), QStringLiteral("Новое название"));
    EXPECT_EQ(onDisk(file).factTitle(), QStringLiteral("Новое название"));
}

TEST_F(OpenProject, OpeningWaitsForAWriteUnderWayOfTheFile)
{
    const QString file = openVideo(writeVideo(QStringLiteral("a/film.mp4")))->document->file();
    std::function<void(QString)> finishWrite;
    QByteArray written;
    // Keeps the callback instead of calling it, so the write stays under way for as long as the
    // test wants.
    const ProjectFileWriter heldWriter = [&](QObject*, const QString&, std::string bytes, std::function<void(QString)> done) {
        written = QByteArray::fromStdString(bytes);
        finishWrite = std::move(done);
    };
    auto document = std::make_shared<ProjectDocument>(std::make_unique<Project>(onDisk(file)), file, clock, heldWriter);
    document->project().setFactTitle(QStringLiteral("Новое название"));
    document->scheduleSave();
    document->saveNow();
    // The writer was called within saveNow, so a write is under way before the second opening
    // starts.
    ASSERT_TRUE(finishWrite);

    // The same file by another spelling of its path.
    const QString sameFile = QFileInfo(file).absolutePath() + QStringLiteral("/../film/./film.vantrel");
    QFuture<std::shared_ptr<ProjectDocument>> reading = openProjectFile(sameFile, clock);
    const QList<QFuture<void>> waits = Internal::writesOf(sameFile);
    ASSERT_EQ(waits.size(), 1);
    EXPECT_FALSE(reading.isFinished());

    // The bytes are on disk before the write is reported as done. The other way round, the waiting
    // opening could still read the old file.
    writeFile(file, written);
    finishWrite({});
    EXPECT_EQ(await(reading)->project().factTitle(), QStringLiteral("Новое название"));
    // A finished write is dropped from the list, so later openings do not wait for it.
    EXPECT_TRUE(Internal::writesOf(file).isEmpty());
}

TEST_F(OpenProject, FilePickersOpenInTheLastVideosFolderElseTheWorkFolderElseHome)
{
    // Shows the real picker instead of the scripted one, notes its folder and closes it. It
    // returns after the answer has come, so one picker is over before the next is asked for.
    const auto pickerFolder = [&]() -> QString {
        // The outer optional tells whether an answer came at all, the inner one whether it holds a
        // file. A picker that was cancelled still counts as answered.
        std::optional<std::optional<QString>> answer;
        widgetProjectPrompts()->pickFile(nullptr, QStringLiteral("Открыть видео"), videoExtensions(),
                                         [&](std::optional<QString> file) { answer = file; });
        QFileDialog* picker = nullptr;
        // Polled, so the picker need not be on screen when pickFile returns.
        const bool shown = vantrel::testing::waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
                    picker = dialog;
            return picker != nullptr;
        });
        if (!shown)
            return QStringLiteral("no picker");
        const QString folder = picker->directory().absolutePath();
        picker->reject();
        EXPECT_TRUE(vantrel::testing::waitUntil([&] { return answer.has_value(); }));
        return folder;
    };
    EXPECT_EQ(pickerFolder(), QDir(workFolder()).absolutePath()) << "no video opened yet";
    ASSERT_TRUE(openVideo(writeVideo(QStringLiteral("videos/film.mp4"))));
    EXPECT_EQ(pickerFolder(), QDir(path(QStringLiteral("videos"))).absolutePath());
    // The project is still the most recent one, but the folder of its video no longer exists, so
    // the next choice in the order has to be used.
    ASSERT_TRUE(QDir(path(QStringLiteral("videos"))).removeRecursively());
    EXPECT_EQ(pickerFolder(), QDir(workFolder()).absolutePath()) << "the video's folder is gone";
    // Now neither the last video's folder nor a work folder is left, and the home folder is the
    // last resort.
    foundation::Preferences::instance().setString(QString::fromLatin1(foundation::kWorkRootKey), QString());
    EXPECT_EQ(pickerFolder(), QDir::homePath());
}

TEST_F(OpenProject, FilePickersNameTheirFilterAndOfferAllFiles)
{
    // Hides the fixture's scripted prompts of the same name, so this test works with the real
    // widgets.
    const auto prompts = widgetProjectPrompts();
    // For videos only the beginning of the filter is given, which is why the check further down
    // uses startsWith.
    const std::pair<QStringList, QString> cases[] = {
        {videoExtensions(), QStringLiteral("Видео (*.mp4 *.mkv")},
        {QStringList(QStringLiteral("vantrel")), QStringLiteral("Проекты Вантрела (*.vantrel)")},
        {QStringList(QStringLiteral("md")), QStringLiteral("Отметки скрипта (*.md)")},
    };
    for (const auto& [extensions, filter] : cases) {
        SCOPED_TRACE(filter.toStdString());
        std::optional<std::optional<QString>> answer;
        prompts->pickFile(nullptr, QStringLiteral("Выбор"), extensions, [&](std::optional<QString> file) { answer = file; });
        QFileDialog* picker = nullptr;
        ASSERT_TRUE(vantrel::testing::waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
                    picker = dialog;
            return picker != nullptr;
        }));
        const QStringList filters = picker->nameFilters();
        const QString selected = picker->selectedNameFilter();
        picker->reject();
        EXPECT_TRUE(vantrel::testing::waitUntil([&] { return answer.has_value(); }));
        // Checked before the entries are read, as filters[0] and filters[1] need both to exist.
        ASSERT_EQ(filters.size(), 2) << filters.join(" ; ").toStdString();
        EXPECT_TRUE(filters[0].startsWith(filter)) << filters[0].toStdString();
        EXPECT_EQ(filters[1], QStringLiteral("Все файлы (*)"));
        // The named filter is the one in force when the picker opens; all files are an alternative
        // the user has to choose.
        EXPECT_EQ(selected, filters[0]);
    }
}

TEST(WidgetProjectPrompts, QuestionCarriesItsOwnRefusalAndAnswersOnce)
{
    QWidget window;
    window.show();
    const auto prompts = widgetProjectPrompts();
    // The refusal goes first, then the primary button, through the same prompts object, so one
    // question must leave nothing behind that affects the next.
    for (const bool takePrimary : {false, true}) {
        // A list and not a flag, so that a callback called twice would show up as a second entry.
        std::vector<bool> answers;
        prompts->ask(&window, QStringLiteral("В проекте уже есть фразы"), QStringLiteral("Заменить?"),
                     QStringLiteral("Оставить как есть"), QStringLiteral("Заменить"),
                     [&](bool chosen) { answers.push_back(chosen); });
        QDialog* dialog = nullptr;
        ASSERT_TRUE(vantrel::testing::waitUntil([&] {
            dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            return dialog != nullptr;
        }));
        // Both buttons are found by object name, so their captions can be checked separately
        // against the ones passed in.
        auto* refuse = dialog->findChild<QPushButton*>(QStringLiteral("cancel"));
        auto* primary = dialog->findChild<QPushButton*>(QStringLiteral("confirm"));
        ASSERT_TRUE(refuse && primary);
        EXPECT_EQ(refuse->text(), QStringLiteral("Оставить как есть"));
        EXPECT_EQ(primary->text(), QStringLiteral("Заменить"));
        EXPECT_TRUE(refuse->isDefault()) << "Enter never replaces by accident";
        (takePrimary ? primary : refuse)->click();
        ASSERT_TRUE(vantrel::testing::waitUntil([&] { return !answers.empty(); }));
        EXPECT_EQ(answers, std::vector<bool> {takePrimary});
        // The next round takes the active modal widget for its own dialog, so this one has to be
        // gone first or it would be found again.
        ASSERT_TRUE(vantrel::testing::waitUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    }
}

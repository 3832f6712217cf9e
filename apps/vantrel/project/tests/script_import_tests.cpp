/*
 * Runs the import of a script's marks file through its whole course, from the pick of the file to
 * the project in the work folder, with scripted answers in place of dialogs. A test lays out
 * files, queues picks in prompts->files and replies in prompts->answers, runs the import, then
 * compares the dialogs shown, the resulting document, the files on disk and the import's log
 * records. Since the list of shown dialogs is compared by count and position, it has to be cleared
 * before each further import in the same test.
 */
#include "open_fixture.h"

#include "project/project_file_error.h"
#include "project/script_import.h"

#include "foundation/user_facing_error.h"

#include "diagnostics/atomic_file_qt.h"

#include "special_files_posix.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QScopeGuard>

#include <unistd.h>

using namespace vantrel;
using namespace vantrel::project;
using namespace vantrel::project::testing;
using vantrel::diagnostics::toFsPath;

namespace {

const QString kMarksPicker = QStringLiteral("Файл отметок скрипта (<имя>.clips.md)");
// Three marks with three different signs. Imported, they give phrases 1 to 3 and two clips, the
// first of which holds phrases 1 and 2: the "[.]" line joins the clip of the "[+]" line above it.
const QByteArray kThreeMarks = "- [+] 0:00:01 | 0:00:02 | раз\n- [.] 0:00:02 | 0:00:03 | два\n- [x] 0:00:04 | 0:00:05 | три\n";

// Adds the import's own helpers to the fixture. The static ones build the expected message texts,
// so the tests compare whole dialogs and not fragments.
class ScriptImport : public OpenFixture
{
protected:
    // Waits for the import to end. An empty optional means that it ended without an opened
    // project, whether the user declined or a file was refused.
    std::optional<OpenedProject> runImport() { return await(importScriptProject(nullptr, env())); }

    QString writeMarks(const QString& relative, const QByteArray& heading, const QByteArray& lines = kThreeMarks)
    {
        return writeFile(relative, heading + "\n" + lines);
    }

    // The video's project, holding two phrases of its own.
    std::shared_ptr<ProjectDocument> projectWithPhrases(const QString& video)
    {
        // Goes through the same opening as the application, so that the later import meets a
        // project the work folder already knows, not one built by hand.
        const auto opened = await(openOrCreateProjectForVideo(nullptr, video, env()));
        EXPECT_TRUE(opened);
        Project& project = opened->document->project();
        project.setPhrases({makePhrase({1, 0, 1, QStringLiteral("своя"), std::nullopt}),
                            makePhrase({2, 1, 2, QStringLiteral("фраза"), std::nullopt})});
        project.setFactTitle(QStringLiteral("Своё название"));
        opened->document->scheduleSave();
        // The save must have finished before this returns: the tests read the project's file or
        // let the import find it right afterwards.
        QFuture<void> saved = opened->document->saveNow();
        EXPECT_TRUE(vantrel::testing::waitUntil([&] { return saved.isFinished(); }));
        // Drops whatever the preparation showed, so that the first entry of the list is the
        // import's own file picker.
        prompts->shown.clear();
        return opened->document;
    }

    // Makes a file of the given length by resizing an empty one. Where the file system keeps such
    // files sparse, the length takes up no disk space, so sizes far past the limits stay cheap.
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    QString sparseFile(const QString& relative, qint64 size)
    {
        const QString file = writeFile(relative, {});
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.resize(size));
        return file;
    }

    // An import that went through leaves one record here; one that was declined, refused or kept
    // the old project leaves none. The record's "data" tells the number of phrases and clips,
    // whether the words were copied and whether clips.json was read.
    std::vector<nlohmann::ordered_json> importRecords() const
    {
        return log.records(QStringLiteral("project.import"), QStringLiteral("Проект скрипта перенесён"));
    }

    // The reason given for a path that holds a pipe, a socket or a device. It is only a part of a
    // sentence: the callers set it into the message of the file concerned.
    static QString notAFile(const QString& file)
    {
        return QStringLiteral("это не файл: %1").arg(QDir::toNativeSeparators(file));
    }

    // The message that tells why the script's words were not copied.
    static Prompt wordsNotCopied(const QString& scriptWords, const QString& reason)
    {
        // The last member, the button labels, stays empty for a plain message; a question lists
        // them there, joined with a bar.
        return {QStringLiteral("message"), QStringLiteral("Расшифровка не перенесена"),
                QStringLiteral("Фразы скрипта перенесены, а его расшифровка %1 не скопировалась: %2. Исправьте файл и "
                               "перенесите проект снова или распознайте видео заново.")
                    .arg(QDir::toNativeSeparators(scriptWords), reason),
                {}};
    }
};

} // namespace

// The project has two phrases, a title and words of its own, and the script brings all of these
// too. The test settles item by item which side wins once the user agrees to replace.
TEST_F(ScriptImport, ReplaceTakesPhrasesClipsAndPrefixButKeepsTitleAndWords)
{
    const QString video = writeVideo(QStringLiteral("s/film.mp4"));
    const QString projectFile = projectWithPhrases(video)->file();
    // Lies in the project's place for words before the import starts, so the copy of the script's
    // words has to give way to it.
    const QString projectWords = writeFile(QStringLiteral("work/film/film.words.json"), "the project's own words");
    const QString marks = writeMarks(QStringLiteral("s/film.clips.md"), "# film.mp4");
    // The title here is just the video's file name, which carries no more than a default would;
    // that is why the project's own title outlives it, while the prefix is taken.
    writeFile(QStringLiteral("s/clips.json"), R"({"title": "film.mp4", "prefix": "Урок: "})");
    writeFile(QStringLiteral("s/film.words.json"), "the script's words");
    prompts->files = {marks};
    // True picks the second label of the question, "Заменить"; false picks the first, "Оставить
    // как есть".
    prompts->answers = {true};

    const auto opened = runImport();
    ASSERT_TRUE(opened);
    EXPECT_EQ(prompts->shown,
              (std::vector<Prompt> {{QStringLiteral("pick"), kMarksPicker, QStringLiteral("md"), {}},
                                    {QStringLiteral("ask"), QStringLiteral("В проекте уже есть фразы"),
                                     QStringLiteral("У этого видео уже есть проект с 2 фразами. Заменить их фразами и "
                                                    "отметками скрипта?"),
                                     QStringLiteral("Оставить как есть|Заменить")}}));

    // The import leaves its changes to a scheduled save. It is run here by hand, so that the
    // checks below see the file and not the document in memory.
    runScheduledSave(opened->document);
    const Project saved = onDisk(projectFile);
    ASSERT_EQ(saved.phrases().size(), 3u);
    EXPECT_EQ(saved.phrases()[2]->text, QStringLiteral("три"));
    ASSERT_EQ(saved.clips().size(), 2u);
    EXPECT_EQ(saved.clips()[0]->phraseIds, (std::vector<PhraseId> {1, 2}));
    // Kind and path are the only members set. The comparison therefore also demands that the
    // import leaves the others, such as the offset or the model, at their defaults.
    TextSource script;
    script.kind = TextSourceKind::script;
    script.path = marks;
    EXPECT_EQ(saved.textSource(), script);
    EXPECT_EQ(saved.phrasesFrom(), script);
    EXPECT_EQ(saved.factTitle(), QStringLiteral("Своё название")) << "the title is the video's file name";
    EXPECT_EQ(saved.factPrefix(), QStringLiteral("Урок: "));
    EXPECT_EQ(readBytes(projectWords), "the project's own words");

    const auto records = importRecords();
    ASSERT_EQ(records.size(), 1u);
    // "words" is false because the project had a words file already, although the script's file
    // was there to copy.
    EXPECT_EQ(records[0]["data"], (nlohmann::ordered_json {{"phrases", 3}, {"clips", 2}, {"words", false}, {"listing", true}}));
}

// Declining the replacement still gives an opened project, unlike cancelling the search for the
// video, which gives none.
TEST_F(ScriptImport, KeepAsItIsOpensTheProjectUnchanged)
{
    const QString video = writeVideo(QStringLiteral("s/film.mp4"));
    projectWithPhrases(video);
    prompts->files = {writeMarks(QStringLiteral("s/film.clips.md"), "# film.mp4")};
    prompts->answers = {false};

    const auto opened = runImport();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->document->project().phrases().size(), 2u);
    EXPECT_EQ(opened->document->project().textSource().kind, TextSourceKind::none);
    // Not even the text source may have been touched: a dirty document would be saved later and
    // change a project the user asked to leave alone.
    EXPECT_FALSE(opened->document->dirty());
    EXPECT_TRUE(importRecords().empty());
}

// The marks lie in p/s and the video one level up in p. The heading ends in two spaces, which must
// not count as part of the file name.
TEST_F(ScriptImport, NewProjectForAVideoInTheParentFolderTakesTitleAndWords)
{
    const QString video = writeVideo(QStringLiteral("p/film.mp4"));
    prompts->files = {writeMarks(QStringLiteral("p/s/lecture.clips.md"), "# film.mp4  ")};
    writeFile(QStringLiteral("p/s/clips.json"), R"({"title": "Лекция о звёздах", "prefix": ""})");
    writeFile(QStringLiteral("p/s/lecture.words.json"), "the script's words");

    const auto opened = runImport();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->document->project().video().path, video);
    EXPECT_EQ(opened->document->project().factTitle(), QStringLiteral("Лекция о звёздах"));
    EXPECT_EQ(opened->document->project().factPrefix(), QString());
    // The copy is named after the video, film, not after the marks file, lecture, since the
    // project looks for its words under its own name.
    EXPECT_EQ(readBytes(path(QStringLiteral("work/film/film.words.json"))), "the script's words");
    // The copy goes through a .tmp file beside its target; none may be left once the import is
    // over.
    EXPECT_EQ(QDir(path(QStringLiteral("work/film"))).entryList({QStringLiteral("*.tmp")}, QDir::Files), QStringList());
    EXPECT_EQ(prompts->titles(), QStringList {kMarksPicker}) << "a new project has no phrases to ask about";
    ASSERT_EQ(importRecords().size(), 1u);
    EXPECT_EQ(importRecords()[0]["data"]["words"], true);
}

// Both folders hold a film.mp4, with different contents so that they count as different videos.
// The path of the opened project shows which one was taken.
TEST_F(ScriptImport, VideoBesideTheMarksComesBeforeTheParentFolder)
{
    writeVideo(QStringLiteral("p/film.mp4"), "the parent's");
    const QString beside = writeVideo(QStringLiteral("p/s/film.mp4"), "beside");
    prompts->files = {writeMarks(QStringLiteral("p/s/film.clips.md"), "# film.mp4")};
    const auto opened = runImport();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->document->project().video().path, beside);
    // No clips.json was written here, and its absence is no error: the import goes through and
    // only notes it in the record.
    EXPECT_EQ(importRecords()[0]["data"]["listing"], false);
}

// Two imports of the same marks: in the first the user cancels the question about the video, in
// the second they point to it.
TEST_F(ScriptImport, VideoFoundNowhereIsAskedFor)
{
    const QString video = writeVideo(QStringLiteral("elsewhere/film.mp4"));
    const QString marks = writeMarks(QStringLiteral("s/film.clips.md"), "# film.mp4");
    prompts->files = {marks};
    prompts->answers = {false};
    EXPECT_FALSE(runImport());

    prompts->shown.clear();
    // Picks are handed out in order: the first goes to the picker of the marks, the second to the
    // picker of the video.
    prompts->files = {marks, video};
    prompts->answers = {true};
    const auto opened = runImport();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->document->project().video().path, video);
    // The three dialogs are the marks picker, the question and the video picker, whose filter is
    // the list of video extensions.
    ASSERT_EQ(prompts->shown.size(), 3u);
    EXPECT_EQ(prompts->shown[1], (Prompt {QStringLiteral("ask"), QStringLiteral("Где видео?"),
                                          QStringLiteral("Файл отметок сделан для «film.mp4», но рядом его нет. "
                                                         "Укажите, где оно."),
                                          QStringLiteral("Отмена|Указать…")}));
    EXPECT_EQ(prompts->shown[2].title, QStringLiteral("Где «film.mp4»?"));
    EXPECT_EQ(prompts->shown[2].text, videoExtensions().join(QLatin1Char(' ')));
}

// The heading may name the video by a relative path inside the marks folder, with either slash,
// since a script may have been run on Windows.
TEST_F(ScriptImport, HeadingWithASubfolderOfTheMarksFolderFindsTheVideoThere)
{
    const QString video = writeVideo(QStringLiteral("s/sub/film.mp4"));
    for (const QByteArray& heading : {QByteArray("# sub/film.mp4"), QByteArray("# sub\\film.mp4")}) {
        prompts->shown.clear();
        prompts->files = {writeMarks(QStringLiteral("s/film.clips.md"), heading)};
        prompts->answers = {false}; // the phrases of the first import stay
        const auto opened = runImport();
        ASSERT_TRUE(opened) << heading.constData();
        EXPECT_EQ(opened->document->project().video().path, video);
    }
    // The list is cleared on each turn, so this speaks of the second import alone. It asks about
    // the phrases because the backslash heading led to the very project the first import had
    // filled.
    EXPECT_EQ(prompts->titles(), (QStringList {kMarksPicker, QStringLiteral("В проекте уже есть фразы")}));
}

// A heading is text from a file and must not lead the import out of the marks folder. The three
// tries are a path through the parent, an absolute path and the bare "..".
TEST_F(ScriptImport, HeadingThatLeavesTheMarksFolderNamesNoVideo)
{
    // The video really exists where the first two headings point, so the question can only come
    // from the heading being refused, not from a file that is missing.
    const QString outside = writeVideo(QStringLiteral("private/film.mp4"));
    for (const QByteArray& heading : {QByteArray("# ../private/film.mp4"), "# " + outside.toUtf8(), QByteArray("# ..")}) {
        prompts->shown.clear();
        prompts->files = {writeMarks(QStringLiteral("s/film.clips.md"), heading)};
        prompts->answers = {false};
        EXPECT_FALSE(runImport()) << heading.constData();
        ASSERT_EQ(prompts->shown.size(), 2u) << heading.constData();
        EXPECT_EQ(prompts->shown[1].title, QStringLiteral("Где видео?"));
        // This text names no file, while the one for a plain name that is not found quotes it. The
        // refused heading is thus not repeated to the user.
        EXPECT_EQ(prompts->shown[1].text, QStringLiteral("Укажите видео, для которого сделан этот файл отметок."));
    }
    prompts->shown.clear();
    // Reuses the marks file of the last turn. The user agrees to show the video, then closes the
    // picker: the nullopt stands for a pick that was cancelled, and the import ends quietly after
    // it.
    prompts->files = {path(QStringLiteral("s/film.clips.md")), std::nullopt};
    prompts->answers = {true};
    EXPECT_FALSE(runImport());
    EXPECT_EQ(prompts->shown.back().title, QStringLiteral("Видео"));
    EXPECT_TRUE(QDir(workFolder()).isEmpty()) << "no project was made";
}

// Each file here is refused with one message right after the pick, before a video is looked for,
// so none of the cases needs a video on disk.
TEST_F(ScriptImport, UnreadableAndForeignFilesAreRefusedWithTheirMessage)
{
    QDir().mkpath(path(QStringLiteral("s")));
    // The pipe and the socket are objects of the test's scope, because they have to exist on disk
    // while the loop below runs.
    const vantrel::testing::Fifo fifo(toFsPath(path(QStringLiteral("s/fifo.clips.md"))));
    const vantrel::testing::BoundSocket socket(toFsPath(path(QStringLiteral("s/socket.clips.md"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path(QStringLiteral("s/zero.clips.md"))));
    struct Case {
        QString file;
        QString title;
        QString text; // empty: any message
    };
    // The three special files share title and text and differ only in their path, which the
    // message shows.
    const auto noFile = [&](const char* name) {
        const QString file = path(QString::fromLatin1(name));
        return Case {file, QStringLiteral("Файл не читается"),
                     QStringLiteral("Файл отметок не открывается: %1. Выберите сам файл отметок.").arg(notAFile(file))};
    };
    const Case cases[] = {
        {writeFile(QStringLiteral("s/latin1.clips.md"), "# film.mp4\n- [x] 0:00:01 | 0:00:02 | \xe9t\xe9\n"),
         QStringLiteral("Файл не читается"), QStringLiteral("Файл не в кодировке UTF-8.")},
        {path(QStringLiteral("s/missing.clips.md")), QStringLiteral("Файл не читается"), {}},
        {writeFile(QStringLiteral("s/notes.md"), "# film.mp4\nпросто заметки\n"), QStringLiteral("Это не файл отметок скрипта"),
         QStringLiteral("В файле нет строк вида «- [ ] 00:01:02.345 | 00:01:04.000 | текст».")},
        // Hours of 400 digits: a time no video has, which the project could not store.
        // Far past any real marks file, and sparse: refused before it is read.
        {sparseFile(QStringLiteral("s/huge.clips.md"), qint64(40) << 20), QStringLiteral("Файл не читается"),
         QStringLiteral("Файл отметок %1 весит 40 МБ, а такие файлы даже у многочасового видео меньше 16 МБ. Похоже, это "
                        "не тот файл.")
             .arg(QDir::toNativeSeparators(path(QStringLiteral("s/huge.clips.md"))))},
        // A byte past the bound never reads as the bound itself.
        {sparseFile(QStringLiteral("s/over.clips.md"), (qint64(16) << 20) + 1), QStringLiteral("Файл не читается"),
         QStringLiteral("Файл отметок %1 весит 17 МБ, а такие файлы даже у многочасового видео меньше 16 МБ. Похоже, это "
                        "не тот файл.")
             .arg(QDir::toNativeSeparators(path(QStringLiteral("s/over.clips.md"))))},
        // A pipe nobody writes to would hold the read for ever; a socket does not open; a device
        // never ends. Each is refused at once.
        noFile("s/fifo.clips.md"),
        noFile("s/socket.clips.md"),
        noFile("s/zero.clips.md"),
        {writeFile(QStringLiteral("s/endless.clips.md"),
                   "# film.mp4\n- [x] 0:00:01 | 0:00:02 | раз\n- [x] " + QByteArray(400, '9') + ":00:00 | "
                       + QByteArray(400, '9') + ":00:01 | текст\n"),
         QStringLiteral("Файл не читается"), QStringLiteral("Строка 3: такого времени в видео не бывает.")},
    };
    for (const Case& c : cases) {
        prompts->shown.clear();
        prompts->files = {c.file};
        EXPECT_FALSE(runImport());
        // The picker and the refusal, nothing in between: a third dialog would mean that the
        // import went on with the file.
        ASSERT_EQ(prompts->shown.size(), 2u) << c.file.toStdString();
        EXPECT_EQ(prompts->shown[1].kind, QStringLiteral("message"));
        EXPECT_EQ(prompts->shown[1].title, c.title);
        if (c.text.isEmpty())
            EXPECT_FALSE(prompts->shown[1].text.isEmpty());
        else
            EXPECT_EQ(prompts->shown[1].text, c.text);
    }
    EXPECT_TRUE(QDir(workFolder()).isEmpty()) << "no project was made";
}

// A clips.json that is there but cannot be used stops the import, while a missing one does not. It
// has to be noticed before the video's project is opened, since opening alone would already change
// that project's video path.
TEST_F(ScriptImport, ListingThatDoesNotReadIsToldBeforeAnyProjectIsOpened)
{
    // The project of the same video elsewhere: an import opens it relinked to the script's copy.
    const QString projectFile = projectWithPhrases(writeVideo(QStringLiteral("a/film.mp4")))->file();
    // The file's bytes are the measure: after each case they must be the same to the last one.
    const QByteArray before = readBytes(projectFile);
    // Has the same default contents as a/film.mp4, so it is taken for the same video at another
    // path.
    writeVideo(QStringLiteral("s/film.mp4"));
    const QString marks = writeMarks(QStringLiteral("s/film.clips.md"), "# film.mp4");
    const QString listing = path(QStringLiteral("s/clips.json"));
    const QString shown = QDir::toNativeSeparators(listing);
    const QString todo = QStringLiteral(" Исправьте или уберите его и перенесите проект снова.");
    struct Case {
        const char* name;
        std::function<void()> make;
        QString message;
    };
    // Left empty at first and filled inside the cases, because each case needs the same path and
    // must find it free.
    std::optional<vantrel::testing::Fifo> fifo;
    std::optional<vantrel::testing::BoundSocket> socket;
    std::vector<Case> cases = {
        {"a pipe", [&] { fifo.emplace(toFsPath(listing)); },
         QStringLiteral("Файл не открывается: %1.").arg(notAFile(listing)) + todo},
        {"a socket", [&] { socket.emplace(toFsPath(listing)); },
         QStringLiteral("Файл не открывается: %1.").arg(notAFile(listing)) + todo},
        {"a folder", [&] { QDir().mkpath(listing); },
         QStringLiteral("Файл %1 не открывается: на месте файла — папка.").arg(shown) + todo},
        {"broken JSON", [&] { writeFile(listing, "{\"title\": \"Лекция\",\n\"prefix\" }"); },
         QStringLiteral("Файл %1 не читается как JSON: ошибка в строке 2.").arg(shown) + todo},
        {"cut short", [&] { writeFile(listing, "{\"title\": \"Лек"); },
         QStringLiteral("Файл %1 не читается как JSON: текст обрывается.").arg(shown) + todo},
        {"huge", [&] {
             QFile file(listing);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 30)); // sparse
         },
         QStringLiteral("Файл %1 весит 1024 МБ, а такие файлы даже у многочасового видео меньше 16 МБ. Похоже, это не тот "
                        "файл.")
                 .arg(shown)
             + todo},
    };
    // Permissions do not stop root from reading, so the case would fail there for no fault of the
    // import. Elsewhere the file is left writable but not readable.
    if (geteuid() != 0) // the superuser reads it anyway
        cases.push_back({"no permission", [&] {
                             writeFile(listing, "{}");
                             QFile::setPermissions(listing, QFileDevice::WriteOwner);
                         },
                         QStringLiteral("Файл %1 не открывается: нет доступа.").arg(shown) + todo});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left at the path. The first call removes a file, a pipe or a
        // socket but not a folder, the second takes care of the folder.
        QFile::remove(listing);
        QDir(listing).removeRecursively();
        c.make();
        prompts->shown.clear();
        prompts->files = {marks};

        EXPECT_FALSE(runImport());
        ASSERT_EQ(prompts->shown.size(), 2u);
        EXPECT_EQ(prompts->shown[1], (Prompt {QStringLiteral("message"), QStringLiteral("Файл не читается"), c.message, {}}));
        // Runs a save the import may have scheduled by mistake; without this a change would still
        // be waiting and the checks below would miss it.
        runScheduledSave();
        const auto reopened = await(openProjectFile(projectFile, clock)); // after any write of the file
        EXPECT_EQ(reopened->project().video().path, path(QStringLiteral("a/film.mp4")));
        EXPECT_EQ(readBytes(projectFile), before);
        EXPECT_TRUE(importRecords().empty());
        // Only the folder of the first project: no second one was made for the copy in s.
        EXPECT_EQ(QDir(workFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList {QStringLiteral("film")});
    }
}

// The picked video is a folder with a video's name. The first line of the marks has no "# ", so
// the import has no name to search for and asks at once.
TEST_F(ScriptImport, VideoThatDoesNotReadIsToldInsteadOfEndingTheImportWithAnError)
{
    const QString notAVideo = path(QStringLiteral("s/folder.mp4"));
    QDir().mkpath(notAVideo);
    prompts->files = {writeMarks(QStringLiteral("s/film.clips.md"), "без заголовка"), notAVideo};
    prompts->answers = {true};

    // The future is kept instead of going through runImport, so that result(), which rethrows an
    // exception stored in it, can be called under EXPECT_NO_THROW.
    QFuture<std::optional<OpenedProject>> importing = importScriptProject(nullptr, env());
    ASSERT_TRUE(vantrel::testing::waitUntil([&] { return importing.isFinished(); }));
    std::optional<OpenedProject> opened;
    EXPECT_NO_THROW(opened = importing.result());
    EXPECT_FALSE(opened);
    ASSERT_FALSE(prompts->shown.empty());
    EXPECT_EQ(prompts->shown.back().title, QStringLiteral("Проект скрипта не перенесён"));
    EXPECT_TRUE(prompts->shown.back().text.startsWith(QStringLiteral("Видео «folder.mp4» не читается")))
        << prompts->shown.back().text.toStdString();
    EXPECT_TRUE(QDir(workFolder()).isEmpty()) << "no project was made";
}

// ffprobe would wait for its time limit on a pipe, and the video's fingerprint for ever.
TEST_F(ScriptImport, AVideoThatIsAPipeIsRefusedAtOnce)
{
    QDir().mkpath(path(QStringLiteral("s")));
    const vantrel::testing::Fifo fifo(toFsPath(path(QStringLiteral("s/pipe.mp4"))));
    prompts->files = {writeMarks(QStringLiteral("s/film.clips.md"), "без заголовка"), path(QStringLiteral("s/pipe.mp4"))};
    prompts->answers = {true};

    QFuture<std::optional<OpenedProject>> importing = importScriptProject(nullptr, env());
    // probeMediaOrShow shows its own dialog.
    ASSERT_TRUE(vantrel::testing::waitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
    QWidget* dialog = QApplication::activeModalWidget();
    // This dialog is a real widget and not one of the recorded prompts, so its message is looked
    // for among the labels.
    QStringList texts;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Файл не читается как видео: %1. Укажите сам видеофайл.")
                                   .arg(notAFile(path(QStringLiteral("s/pipe.mp4"))))))
        << texts.join(QLatin1Char('|')).toStdString();
    // The import waits for the dialog, so it must be closed before the await below, which would
    // otherwise not come to an end.
    dialog->close();
    EXPECT_FALSE(await(importing));
    EXPECT_TRUE(QDir(workFolder()).isEmpty()) << "no project was made";
}

// The phrases go in, and the user is told in Russian why the script's words did not, with the
// system's own text left to the log.
TEST_F(ScriptImport, WordsThatDoNotCopyAreToldWithTheirReasonAfterThePhrasesGoIn)
{
    const QString scriptWords = path(QStringLiteral("s/film.words.json"));
    const QString projectWords = path(QStringLiteral("work/film/film.words.json"));
    // Declared outside the cases so that the pipe outlives the lambda that makes it and is there
    // during the import.
    std::optional<vantrel::testing::Fifo> fifo;
    // Each case arranges one obstacle and names the reason expected in the message. The 65 MB file
    // lies just past the 64 MB bound for words. In the last case the script's words are fine, but
    // a folder with a file in it occupies the .tmp path, so the copy cannot be written.
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString reason;
    } cases[] = {
        {"a folder in place of the words", [&] { ASSERT_TRUE(QDir().mkpath(scriptWords)); },
         QStringLiteral("на месте файла — папка")},
        {"the words a link that leads round",
         [&] {
             const QString other = path(QStringLiteral("s/other.words.json"));
             ASSERT_TRUE(QFile::link(other, scriptWords));
             ASSERT_TRUE(QFile::link(scriptWords, other));
         },
         QStringLiteral("ссылка ведёт на файл, которого нет, или замыкается в круг")},
        // Read whole, the device filled the memory and the import ended as failed with the project made.
        {"the words a link to a device", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), scriptWords)); },
         notAFile(scriptWords)},
        {"the words a pipe", [&] { fifo.emplace(toFsPath(scriptWords)); }, notAFile(scriptWords)},
        {"the words far larger than any transcript", [&] { sparseFile(QStringLiteral("s/film.words.json"), qint64(65) << 20); },
         QStringLiteral("он больше 64 МБ, а расшифровка даже многочасового видео занимает несколько мегабайт")},
        {"a folder where the copy is written",
         [&] {
             writeFile(QStringLiteral("s/film.words.json"), "the script's words");
             writeFile(QStringLiteral("work/film/film.words.json.tmp/keep"), "x");
         },
         QStringLiteral("на месте файла — папка")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders go before anything is arranged, since a case may put its obstacle into
        // either of them.
        QDir(path(QStringLiteral("s"))).removeRecursively();
        QDir(workFolder()).removeRecursively();
        writeVideo(QStringLiteral("s/film.mp4"), c.name); // a print of its own: no earlier project is found
        c.arrange();
        prompts->shown.clear();
        prompts->files = {writeMarks(QStringLiteral("s/film.clips.md"), "# film.mp4")};
        const auto opened = runImport();
        ASSERT_TRUE(opened) << "the phrases are imported all the same";
        EXPECT_EQ(opened->document->project().phrases().size(), 3u);
        EXPECT_FALSE(QFileInfo::exists(projectWords));
        // The picker and the message about the words. As the project is new, there is no question
        // about phrases in between.
        ASSERT_EQ(prompts->shown.size(), 2u);
        EXPECT_EQ(prompts->shown[1], wordsNotCopied(scriptWords, c.reason));
        EXPECT_EQ(importRecords().back()["data"]["words"], false);
        QFuture<void> saved = opened->document->saveNow();
        // The save has to be over before the next turn deletes the work folder, or a late write
        // could land among the files of the next case.
        ASSERT_TRUE(vantrel::testing::waitUntil([&] { return saved.isFinished(); }));
    }
}

// The script's words are read as the text sources read words files: a file of another shape is
// not copied (every reader of the copy would refuse it), the report says why, the phrases go in.
TEST_F(ScriptImport, WordsOfAnotherShapeAreNotCopiedAndTheReportSaysWhy)
{
    // Stands in for the text sources' reader, which the application hands in.
    QList<QByteArray> checked;
    // The check accepts by returning and refuses by throwing; the text of the error becomes the
    // reason in the user's message. It also keeps the bytes it was given, for the comparison
    // below.
    setScriptWordsCheck([&](const QByteArray& bytes) {
        checked.append(bytes);
        if (!QJsonDocument::fromJson(bytes).isArray())
            throw foundation::UserFacingError(QStringLiteral("ожидался список слов"));
    });
    // The check is registered for the whole program and refers to a local list. The guard takes it
    // out even when an ASSERT leaves the test early, and being declared after the list it runs
    // before the list is destroyed.
    const auto unregister = qScopeGuard([] { setScriptWordsCheck({}); });
    const QString scriptWords = path(QStringLiteral("s/film.words.json"));
    const QString projectWords = path(QStringLiteral("work/film/film.words.json"));
    const QByteArray list = R"([{"start": 1.0, "end": 1.5, "word": " раз"}])";
    // Both files are valid JSON with the same word in them; only the outer shape differs, an
    // object in one and a list in the other.
    const struct {
        const char* name;
        QByteArray words;
        std::optional<QString> reason; // none: copied
    } cases[] = {
        {"words under a key of an object", R"({"words": [{"start": 1.0, "end": 1.5, "word": " раз"}]})",
         QStringLiteral("ожидался список слов")},
        {"a list of words", list, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(path(QStringLiteral("s"))).removeRecursively();
        QDir(workFolder()).removeRecursively();
        checked.clear();
        writeVideo(QStringLiteral("s/film.mp4"), c.name);
        writeFile(QStringLiteral("s/film.words.json"), c.words);
        prompts->shown.clear();
        prompts->files = {writeMarks(QStringLiteral("s/film.clips.md"), "# film.mp4")};
        const auto opened = runImport();
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->document->project().phrases().size(), 3u);
        // The check is called exactly once and gets the file's bytes unchanged, also when it then
        // refuses them.
        EXPECT_EQ(checked, QList<QByteArray> {c.words});
        if (c.reason) {
            EXPECT_FALSE(QFileInfo::exists(projectWords));
            ASSERT_EQ(prompts->shown.size(), 2u);
            EXPECT_EQ(prompts->shown[1], wordsNotCopied(scriptWords, *c.reason));
        } else {
            // What is copied is the original text byte for byte, not JSON parsed and written anew.
            EXPECT_EQ(readBytes(projectWords), c.words);
            EXPECT_EQ(prompts->shown.size(), 1u);
        }
        EXPECT_EQ(importRecords().back()["data"]["words"], !c.reason);
        QFuture<void> saved = opened->document->saveNow();
        ASSERT_TRUE(vantrel::testing::waitUntil([&] { return saved.isFinished(); }));
    }
}

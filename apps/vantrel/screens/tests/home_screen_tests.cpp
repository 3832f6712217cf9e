/*
 * Drives the home screen through its public actions and its buttons, with faked prompts, ffprobe
 * answers and pages, and checks what the user sees. An action goes the same way throughout: the
 * screen turns busy, the action yields a project, nothing or a failure, a project gets a page on
 * the stack, and busy ends once that page is closed or the failure has been told. The list of
 * recent projects is read again at that point. Futures and dialogs need the event loop, so the
 * tests wait with waitUntil before they look at results.
 */
#include "screens/home_screen.h"

#include "open_fixture.h"

#include "screens/testing/tab_stops.h"

#include "diagnostics/ui/diagnostics_screen.h"
#include "diagnostics/ui/report_dialog.h"
#include "diagnostics/ui/report_ui_host.h"
#include "foundation/navigator.h"
#include "foundation/user_facing_error.h"
#include "ui/app_bar.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <stdexcept>

namespace vantrel::screens {
namespace {

using project::OpenedProject;
using project::testing::Prompt;
using testing::focusName;
using vantrel::testing::waitUntil;

// Holds the counters and the list of opened projects that the screen's callbacks write to. A test
// sets up prompts, files and preferences first, then calls makeHome, then acts on the screen it
// returns.
class Home : public project::testing::OpenFixture
{
protected:
    // The home screen as the first page of a stack, with the fakes of the fixture.
    HomeScreen* makeHome()
    {
        HomeEnv homeEnv;
        homeEnv.open = env();
        homeEnv.notifier = &notifier;
        // Counts requests without searching; a test that wants a result stores one in the notifier
        // itself.
        homeEnv.findTools = [this] { ++searches; };
        homeEnv.recordError = [this] { ++recorded; };
        homeEnv.openSetup = [this](QWidget*) {
            ++setups;
            return QtFuture::makeReadyFuture();
        };
        // Keeps the opened project for the test and gives back an empty named widget, so a test
        // can recognise the project page by stack depth 2 or by its object name without building
        // the real one.
        homeEnv.projectPage = [this](OpenedProject opened) {
            pages.push_back(std::move(opened));
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("projectPage"));
            return page;
        };
        auto* home = new HomeScreen(std::move(homeEnv));
        // A second call replaces the stack, so a HomeScreen pointer from an earlier call must not
        // be used after it.
        stack = std::make_unique<foundation::PageStack>(home);
        return home;
    }
    template <typename T>
    static T* child(const QWidget* home, const char* name)
    {
        // A missing child fails the test but null is still returned, as a function with a result
        // cannot use ASSERT. Callers that need to stop check the pointer themselves.
        T* found = home->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QString text(const QWidget* home, const char* name)
    {
        // Labels are tried before buttons. A missing widget yields a marker with its name, so the
        // comparison in the test fails with a readable message instead of a null access.
        if (auto* l = home->findChild<QLabel*>(QLatin1String(name)))
            return l->text();
        if (auto* b = home->findChild<QPushButton*>(QLatin1String(name)))
            return b->text();
        return QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    // Whether every control that busy disables is enabled.
    static std::vector<bool> enabledControls(const QWidget* home)
    {
        // The five fixed buttons come first, then one value per recent project. With one project
        // listed the result has 6 values, with none it has 5, so the length also tells how many
        // entries are shown.
        std::vector<bool> out;
        for (const char* name : {"openVideo", "openProject", "importScript", "openSetup", "chooseWorkRoot"})
            out.push_back(child<QPushButton>(home, name)->isEnabled());
        for (QPushButton* entry : home->findChildren<QPushButton*>(QStringLiteral("recent")))
            out.push_back(entry->isEnabled());
        return out;
    }
    static QStringList recentTitles(const QWidget* home)
    {
        QStringList out;
        for (QLabel* l : home->findChildren<QLabel*>(QStringLiteral("recentTitle")))
            out << l->text();
        return out;
    }
    // An empty JSON object is enough for a project that is merely listed; the tests that open a
    // project create a real one through a video.
    QString writeProject(const QString& relative) { return writeFile(relative, QByteArrayLiteral("{}")); }

    // Declared before the stack on purpose: members are destroyed in reverse order, so the screen
    // goes first, while the notifier it was given a pointer to and the counters its callbacks use
    // are still alive.
    media::ToolsNotifier notifier;
    int searches = 0;
    int recorded = 0;
    int setups = 0;
    std::vector<OpenedProject> pages;
    std::unique_ptr<foundation::PageStack> stack;
};

TEST_F(Home, FirstStartShowsNoRecentProjectsAsksForNoFolderAndSearchesForFfmpegOnce)
{
    // Replaces the store with one on a new path, so neither a work folder nor recent projects are
    // known, as on the first start.
    foundation::Preferences::installStore(
        std::make_shared<foundation::DevicePrefsStore>(path(QStringLiteral("fresh/device-prefs.json"))));
    HomeScreen* home = makeHome();
    EXPECT_EQ(home->appBar()->title(), QStringLiteral("ВЕСК.Вантрел"));
    EXPECT_TRUE(child<QWidget>(home, "recentProjects")->isHidden());
    EXPECT_EQ(text(home, "workRoot"), QStringLiteral("Рабочий каталог не выбран — спрошу при первом видео"));
    EXPECT_EQ(text(home, "chooseWorkRoot"), QStringLiteral("Выбрать…"));
    EXPECT_EQ(child<FfmpegStatus>(home, "FfmpegStatus")->lines(), QStringList {QStringLiteral("Ищу ffmpeg…")});
    // Building the screen is enough to ask for the search; nothing was clicked.
    EXPECT_EQ(searches, 1);

    // A search that has already ended is not started again.
    notifier.store(notifier.beginSearch(), fakeTools());
    makeHome();
    EXPECT_EQ(searches, 1);
}

TEST_F(Home, FfmpegStatusFollowsTheSearch)
{
    // The version stays the same in the cases and the encoders alone vary, so a change in the
    // second line comes from the encoders.
    const auto found = [](QStringList encoders) -> media::ToolsLookup {
        media::MediaTools tools;
        tools.version = QStringLiteral("ffmpeg version 6.0-static Copyright (c) 2000-2023");
        tools.encoders = std::move(encoders);
        return tools;
    };
    const QString version = QStringLiteral("ffmpeg: 6.0-static Copyright (c) 2000-2023");
    // Having libx264 and h264_mf together shows libx264; h264_mf alone is shown as the fallback.
    // Finding no H.264 encoder is still not an error, since fast cutting at key frames remains;
    // the error look is kept for ffmpeg itself missing.
    const struct {
        media::ToolsLookup lookup;
        QStringList lines;
        bool error;
    } cases[] = {
        {media::ToolsNotFound {QStringLiteral("ffmpeg не найден."), {}, {}}, {QStringLiteral("ffmpeg не найден.")}, true},
        {found({QStringLiteral("libx264"), QStringLiteral("h264_mf")}),
         {version, QStringLiteral("Кодировщик H.264: libx264")},
         false},
        {found({QStringLiteral("h264_mf")}),
         {version,
          QStringLiteral("Кодировщик H.264: h264_mf (запасной: качество может быть ниже, лучше полная сборка ffmpeg)")},
         false},
        {found({}), {version, QStringLiteral("Кодировщик H.264: нет — только быстрая нарезка по ключевым кадрам")}, false},
    };
    FfmpegStatus status(&notifier);
    EXPECT_EQ(status.lines(), QStringList {QStringLiteral("Ищу ffmpeg…")});
    EXPECT_FALSE(status.showsError());
    for (const auto& c : cases) {
        // Each result needs its own beginSearch, whose return value store takes along with the
        // result. The lines are compared right after the call with no waiting, so the status has
        // to update before store returns.
        notifier.store(notifier.beginSearch(), c.lookup);
        EXPECT_EQ(status.lines(), c.lines);
        EXPECT_EQ(status.showsError(), c.error) << c.lines.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(Home, RecentProjectsAreListedNewestFirstAndAMissingOneIsPassedOver)
{
    const QString older = writeProject(QStringLiteral("p/older.vantrel"));
    const QString gone = writeProject(QStringLiteral("p/gone.vantrel"));
    const QString newer = writeProject(QStringLiteral("q/newer.vantrel"));
    for (const QString& file : {older, gone, newer})
        foundation::addRecentProject(file);
    // Removed after it was added, so the preferences still name it and the screen has to notice
    // that the file is gone.
    ASSERT_TRUE(QFile::remove(gone));

    HomeScreen* home = makeHome();
    EXPECT_FALSE(child<QWidget>(home, "recentProjects")->isHidden());
    EXPECT_EQ(recentTitles(home), (QStringList {QStringLiteral("newer"), QStringLiteral("older")}));
    QStringList folders;
    // The folders must come in the same order as the titles: newer lies in q, older in p.
    for (QLabel* l : home->findChildren<QLabel*>(QStringLiteral("recentFolder")))
        folders << l->text();
    EXPECT_EQ(folders, (QStringList {QDir::toNativeSeparators(path(QStringLiteral("q"))),
                                     QDir::toNativeSeparators(path(QStringLiteral("p")))}));

    // Nothing tells the screen that a file has vanished; the entry goes away when the list is
    // reloaded.
    ASSERT_TRUE(QFile::remove(newer));
    home->reloadHome();
    EXPECT_EQ(recentTitles(home), QStringList {QStringLiteral("older")});
}

TEST_F(Home, AnActionKeepsTheScreenBusyAndAFailureClearsItAndIsRecorded)
{
    const QString file = writeProject(QStringLiteral("p/listed.vantrel"));
    foundation::addRecentProject(file);
    HomeScreen* home = makeHome();

    // The test holds the promise, so the action lasts exactly until finish is called below, and
    // the busy state can be examined in between.
    QPromise<std::optional<OpenedProject>> action;
    const QFuture<bool> run = home->runHomeAction([&] {
        action.start();
        return action.future();
    });
    EXPECT_TRUE(home->isBusy());
    // Six values: the five fixed buttons and the one recent project.
    EXPECT_EQ(enabledControls(home), std::vector<bool>(6, false));
    // The window is not shown in this test, so isVisible would be false in any case. isVisibleTo
    // asks whether the bar would show if the home screen did.
    EXPECT_TRUE(child<QProgressBar>(home, "busy")->isVisibleTo(home));

    // A second action while busy is not run.
    bool secondRan = false;
    const QFuture<bool> second = home->runHomeAction([&] {
        secondRan = true;
        return QtFuture::makeReadyFuture(std::optional<OpenedProject>());
    });
    // The refused action gets a future that is finished at once, so its caller does not hang, and
    // the callback is not touched.
    EXPECT_TRUE(second.isFinished());
    EXPECT_FALSE(secondRan);

    // The failure happens while the action runs; the list reloads without the file removed meanwhile.
    ASSERT_TRUE(QFile::remove(file));
    // A plain runtime_error stands for an unexpected fault. It must come out of runHomeAction as a
    // false result and not as an exception in the returned future.
    action.setException(std::make_exception_ptr(std::runtime_error("broken")));
    action.finish();
    ASSERT_TRUE(waitUntil([&] { return run.isFinished(); })) << "the action never ends";
    EXPECT_FALSE(run.result());
    EXPECT_EQ(recorded, 1);
    // The user is told, without the exception's own text.
    ASSERT_EQ(prompts->shown.size(), 1U);
    EXPECT_EQ(prompts->shown[0].kind, QStringLiteral("message"));
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("Не получилось"));
    EXPECT_TRUE(prompts->shown[0].text.startsWith(QStringLiteral("Случилась непредвиденная ошибка")))
        << prompts->shown[0].text.toStdString();
    // The exception's text is for the fault record; the user gets the general message.
    EXPECT_FALSE(prompts->shown[0].text.contains(QStringLiteral("broken")));
    EXPECT_FALSE(home->isBusy());
    // Five values now: the project file was removed while the action ran, and the reload at its
    // end dropped the entry.
    EXPECT_EQ(enabledControls(home), std::vector<bool>(5, true));
    EXPECT_FALSE(child<QProgressBar>(home, "busy")->isVisibleTo(home));
    EXPECT_TRUE(home->recentProjects().isEmpty());
    EXPECT_TRUE(pages.empty());
}

// A failure meant for the user, from any home action, is shown with its Russian reason under the
// action's title, while the screen is still busy; it is not recorded as a fault.
TEST_F(Home, AFailureOfAnActionIsShownWithItsReason)
{
    const QString folderVideo = path(QStringLiteral("videos/папка.mp4"));
    // Makes a folder whose name ends in .mp4, so the name alone looks like a video.
    ASSERT_TRUE(QDir().mkpath(folderVideo));
    const QString danglingVideo = path(QStringLiteral("videos/висит.mp4"));
    // The target was not created, so the link exists but leads nowhere.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("videos/нет.mp4")), danglingVideo));
    const struct {
        const char* name;
        std::function<QFuture<bool>(HomeScreen*)> run;
        // The expected prompt in full: kind, title, text, and an empty last field because a
        // message offers no choices.
        Prompt told;
    } cases[] = {
        {"a folder picked as the video",
         [&](HomeScreen* home) {
             prompts->files = {folderVideo};
             return home->openVideo();
         },
         {QStringLiteral("message"), QStringLiteral("Видео не открылось"),
          QStringLiteral("Видео «папка.mp4» не читается: на месте файла — папка."), {}}},
        {"a link to no file picked as the video",
         [&](HomeScreen* home) {
             prompts->files = {danglingVideo};
             return home->openVideo();
         },
         {QStringLiteral("message"), QStringLiteral("Видео не открылось"),
          QStringLiteral("Видео «висит.mp4» не читается: ссылка ведёт на файл, которого нет, или замыкается в круг."),
          {}}},
        {"an action that fails for the user",
         [](HomeScreen* home) {
             // The failure arrives in the future, not as a throw from the callback, and has no
             // action title of its own, so the general "Не получилось" is expected, with the text
             // of the error below it.
             return home->runHomeAction([]() -> QFuture<std::optional<OpenedProject>> {
                 return QtFuture::makeExceptionalFuture<std::optional<OpenedProject>>(
                     std::make_exception_ptr(foundation::UserFacingError(QStringLiteral("Диск отключён."))));
             });
         },
         {QStringLiteral("message"), QStringLiteral("Не получилось"), QStringLiteral("Диск отключён."), {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HomeScreen* home = makeHome();
        // The prompts are shared by the cases, so the messages of the case before are dropped;
        // otherwise the check for a shown message could pass on an old one.
        prompts->shown.clear();
        bool busyWhileTold = false;
        // Looks at the busy flag at the moment the message is shown. After the action has ended it
        // would be too late to tell whether the screen was still locked while the user was being
        // told.
        prompts->onPrompt = [&](const Prompt& p) {
            if (p.kind == QLatin1String("message"))
                busyWhileTold = home->isBusy();
        };
        const QFuture<bool> run = c.run(home);
        ASSERT_TRUE(waitUntil([&] { return run.isFinished(); })) << "the action never ends";
        // The callback refers to variables of this loop pass, so it must be gone before they are.
        prompts->onPrompt = nullptr;
        EXPECT_FALSE(run.result());
        ASSERT_FALSE(prompts->shown.empty());
        EXPECT_EQ(prompts->shown.back(), c.told);
        EXPECT_TRUE(busyWhileTold);
        // This is what sets a UserFacingError and a bad pick apart from the runtime_error in the
        // test above, which is recorded once.
        EXPECT_EQ(recorded, 0);
        EXPECT_FALSE(home->isBusy());
        EXPECT_TRUE(pages.empty());
    }
}

TEST_F(Home, ACancelledPickClearsBusyAndOpensNoPage)
{
    HomeScreen* home = makeHome();
    // An empty optional is the fake picker's way to say that the user cancelled.
    prompts->files = {std::nullopt};
    const QFuture<bool> run = home->openVideo();
    ASSERT_TRUE(waitUntil([&] { return run.isFinished(); })) << "the action never ends";
    // Giving up a pick counts as success: false is kept for failures, and no fault is recorded.
    EXPECT_TRUE(run.result());
    EXPECT_FALSE(home->isBusy());
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(stack->depth(), 1);
    EXPECT_EQ(recorded, 0);
}

// The fakes, but a choice among ways is the real dialog over the screen.
class RealChoicePrompts : public project::testing::FakePrompts
{
public:
    void choose(QWidget* screen, const QString& title, const QString& text, const QString& refuse,
                const QStringList& choices, std::function<void(int)> done) override
    {
        // Logged in the form "refuse|choice 0|choice 1", with the refusal first, before the real
        // dialog opens.
        shown.push_back({QStringLiteral("choose"), title, text, (QStringList(refuse) + choices).join(QLatin1Char('|'))});
        // The callback is handed on to the real dialog, so the button clicked there decides how
        // the action continues.
        m_real->choose(screen, title, text, refuse, choices, std::move(done));
    }

private:
    std::shared_ptr<project::ProjectPrompts> m_real = project::widgetProjectPrompts();
};

// A project cut in half opened from the recent list, and its previous version typed into the
// picker of "Открыть проект…": both show the choice and put the previous version back.
TEST_F(Home, ADamagedProjectFromTheRecentListOrThePickerIsPutBackThroughTheChoice)
{
    // Swapped in before env and makeHome are called, so that opening a project below asks through
    // the real dialog.
    prompts = std::make_shared<RealChoicePrompts>();
    const QString video = writeVideo(QStringLiteral("videos/film.mp4"));
    // The project is made by the same call the program uses for a video, so the file to be damaged
    // is a genuine one and already stands in the recent list.
    const auto made = await(project::openOrCreateProjectForVideo(nullptr, video, env()));
    ASSERT_TRUE(made);
    made->document->project().setPhrases({project::makePhrase({1, 0, 1, QStringLiteral("первая"), std::nullopt})});
    made->document->scheduleSave();
    // The save has to finish before the file is read, or the bytes kept as the good version could
    // lack the phrase.
    QFuture<void> saved = made->document->saveNow();
    ASSERT_TRUE(waitUntil([&] { return saved.isFinished(); }));
    const QString file = made->document->file();
    // Serves three times: as the previous version on disk, as the source of the damaged half, and
    // as the content expected after the project is put back.
    const QByteArray whole = readBytes(file);
    writeFile(file + QStringLiteral(".bak"), whole);
    // Leaves the first half of the bytes, so a file of 1000 bytes keeps 500 and its JSON is cut
    // off in the middle.
    const auto damage = [&] { writeFile(file, whole.left(whole.size() / 2)); };
    damage();

    HomeScreen* home = makeHome();
    stack->resize(900, 700);
    stack->show();
    const struct {
        const char* name;
        std::function<void()> open;
    } doors[] = {
        {"recent list", [&] { child<QPushButton>(home, "recent")->click(); }},
        {"open project, its previous version typed",
         [&] {
             // Here the user names the .bak file itself. The project that opens must still be the
             // main file, as the checks on the path in the loop show.
             prompts->files = {file + QStringLiteral(".bak")};
             child<QPushButton>(home, "openProject")->click();
         }},
    };
    for (const auto& door : doors) {
        SCOPED_TRACE(door.name);
        const size_t pagesBefore = pages.size();
        door.open();
        QDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // The dialog opens some time after the click, while the event loop runs, so it is
            // looked for again until it is the active modal window.
            dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            return dialog != nullptr;
        })) << "no choice is shown";
        EXPECT_EQ(dialog->objectName(), QStringLiteral("vantrelChoiceDialog"));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Файл проекта повреждён"));
        auto* back = dialog->findChild<QPushButton*>(QStringLiteral("cancel"));
        // The choice buttons are named by their index among the choices: choice0 starts a new
        // project, choice1 opens the previous version. The refusal has the name cancel.
        auto* anew = dialog->findChild<QPushButton*>(QStringLiteral("choice0"));
        auto* previous = dialog->findChild<QPushButton*>(QStringLiteral("choice1"));
        ASSERT_TRUE(back && anew && previous);
        EXPECT_EQ(back->text(), QStringLiteral("Назад"));
        EXPECT_EQ(anew->text(), QStringLiteral("Новый проект"));
        EXPECT_EQ(previous->text(), QStringLiteral("Открыть прошлую версию"));
        previous->click();
        ASSERT_TRUE(waitUntil([&] { return stack->depth() == 2; })) << "no project page";
        ASSERT_EQ(pages.size(), pagesBefore + 1);
        EXPECT_EQ(pages.back().document->file(), file);
        EXPECT_EQ(pages.back().document->project().phrases().size(), 1U);
        // The project file must be whole again byte by byte, not just readable.
        EXPECT_EQ(readBytes(file), whole);
        stack->close(stack->currentPage());
        // The action lasts as long as the page, so the next door can be tried after busy has
        // cleared; a click on a disabled button would do nothing.
        ASSERT_TRUE(waitUntil([&] { return !home->isBusy(); }));
        // One entry, although the project was opened more than once and one time through its .bak
        // path.
        EXPECT_EQ(home->recentProjects(), QStringList {file});
        // The file was just put back, so it is cut again for the next door.
        damage();
    }
    // Each of the two rounds set the damaged file aside. The second got the name .damaged-2, so
    // the first copy was not overwritten.
    EXPECT_EQ(readBytes(file + QStringLiteral(".damaged")), whole.left(whole.size() / 2));
    EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral(".damaged-2")));
    EXPECT_EQ(recorded, 0);
}

TEST_F(Home, AnOpenedVideoShowsTheProjectPageAndTheListReloadsWhenItCloses)
{
    HomeScreen* home = makeHome();
    const QString video = writeVideo(QStringLiteral("videos/film.mp4"));
    prompts->files = {video};
    const QFuture<bool> run = home->openVideo();
    ASSERT_TRUE(waitUntil([&] { return stack->depth() == 2; })) << "no project page";
    ASSERT_EQ(pages.size(), 1U);
    const OpenedProject& opened = pages[0];
    ASSERT_TRUE(opened.document);
    const QString file = opened.document->file();
    // The project gets a folder of its own in the work folder, both named after the video:
    // film.mp4 gives film/film.vantrel.
    EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(workFolder()).filePath(QStringLiteral("film")));
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("film.vantrel"));
    EXPECT_TRUE(opened.probe.video.has_value());
    EXPECT_EQ(opened.probe.audio.size(), 1U);
    EXPECT_EQ(stack->currentPage()->objectName(), QStringLiteral("projectPage"));
    // Busy for as long as the project page is open.
    EXPECT_TRUE(home->isBusy());
    EXPECT_FALSE(run.isFinished());
    // The project is open, yet the list on the covered screen is still empty; it is read again
    // when the page closes.
    EXPECT_TRUE(recentTitles(home).isEmpty());

    stack->close(stack->currentPage());
    ASSERT_TRUE(waitUntil([&] { return run.isFinished(); })) << "the action never ends";
    EXPECT_TRUE(run.result());
    EXPECT_FALSE(home->isBusy());
    // The file path comes from the document kept in pages, which is why the page factory stores
    // the opened project.
    EXPECT_EQ(home->recentProjects().value(0), file);
    EXPECT_EQ(recentTitles(home), QStringList {QStringLiteral("film")});

    // Reopening it from the list shows its page again.
    const QFuture<bool> again = home->openRecent(file);
    // Depth 2 again means a second page, since closing the first brought the stack back to 1.
    ASSERT_TRUE(waitUntil([&] { return stack->depth() == 2; })) << "no project page";
    ASSERT_EQ(pages.size(), 2U);
    EXPECT_EQ(pages[1].document->file(), file);
    stack->close(stack->currentPage());
    ASSERT_TRUE(waitUntil([&] { return again.isFinished(); })) << "the action never ends";
}

// Tabbed to, a button or a recent project is worked by Enter or the keypad's Enter as by a click.
TEST_F(Home, EnterWorksTheButtonOrTheRecentProjectTabbedTo)
{
    HomeScreen* home = makeHome();
    // Opens and closes a video first, as the list needs a real project that Enter can open later.
    prompts->files = {writeVideo(QStringLiteral("videos/film.mp4"))};
    const QFuture<bool> created = home->openVideo();
    ASSERT_TRUE(waitUntil([&] { return stack->depth() == 2; })) << "no project page";
    stack->close(stack->currentPage());
    ASSERT_TRUE(waitUntil([&] { return created.isFinished() && !home->isBusy(); }));
    stack->resize(900, 700);
    stack->show();
    stack->activateWindow();
    // Key focus needs an active window; without it focusWidget would not return the button.
    ASSERT_TRUE(waitUntil([&] { return stack->isActiveWindow(); }));

    auto* setup = child<QPushButton>(home, "openSetup");
    setup->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == setup; }));
    // The keypad's Enter is a key of its own in Qt, Key_Enter, while the main one is Key_Return;
    // this test covers both, one on each control.
    QTest::keyClick(setup, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(setups, 1);

    auto* entry = child<QPushButton>(home, "recent");
    // Tab goes to whatever holds the focus at that moment. The limit of 20 steps ends the loop
    // when the entry cannot be reached, and the check after it reports that.
    for (int i = 0; i < 20 && QApplication::focusWidget() != entry; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), entry) << "the recent project is not on the Tab path";
    QTest::keyClick(entry, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return stack->depth() == 2; })) << "Enter opened no project";
    ASSERT_EQ(pages.size(), 2U);
    // Same file as on the first page: Enter opened the listed project and did not create another.
    EXPECT_EQ(pages[1].document->file(), pages[0].document->file());
    stack->close(stack->currentPage());
    ASSERT_TRUE(waitUntil([&] { return !home->isBusy(); }));
}

// The screen in a shown and active window, as the program starts it.
void showActive(foundation::PageStack& stack)
{
    stack.resize(900, 700);
    stack.show();
    stack.activateWindow();
    // A failed ASSERT leaves just this helper; the calling test runs on and meets the failure in
    // its own focus checks.
    ASSERT_TRUE(waitUntil([&] { return stack.isActiveWindow(); }));
}

// The filled "Открыть видео…" holds the focus from the start, so Enter opens a video; after each
// action the focus is back on the control that started it.
TEST_F(Home, TheFocusStartsOnOpenVideoAndComesBackToTheControlOfEachAction)
{
    const QString video = writeVideo(QStringLiteral("videos/film.mp4"));
    HomeScreen* home = makeHome();
    showActive(*stack);
    auto* openVideo = child<QPushButton>(home, "openVideo");
    // No setFocus comes before this: the screen has to choose the button by itself.
    ASSERT_TRUE(waitUntil([&] { return openVideo->hasFocus(); })) << focusName().toStdString();

    // Enter opens the video's project; its page closed, the focus is where it was.
    prompts->files = {video};
    QTest::keyClick(openVideo, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return stack->depth() == 2; })) << "Enter opened no project";
    stack->close(stack->currentPage());
    ASSERT_TRUE(waitUntil([&] { return !home->isBusy(); }));
    // Busy disables the button, and Qt takes the focus from a disabled widget, so the screen has
    // to remember the control and give the focus back once it is enabled again.
    EXPECT_TRUE(openVideo->hasFocus()) << focusName().toStdString();

    // A pick given up: the same.
    prompts->files = {std::nullopt};
    QTest::keyClick(openVideo, Qt::Key_Space);
    // An empty list of answers proves that the picker was really asked. Without it the wait could
    // end at once, before the key press had started anything.
    ASSERT_TRUE(waitUntil([&] { return !home->isBusy() && prompts->files.empty(); }));
    EXPECT_TRUE(openVideo->hasFocus()) << focusName().toStdString();

    // A dialog takes the activation while the action runs and gives it back after it: the same.
    QPromise<std::optional<OpenedProject>> action;
    const QFuture<bool> run = home->runHomeAction([&] {
        action.start();
        return action.future();
    });
    // A top-level window without a parent, so activating it takes the activation from the stack's
    // window while the action is still running.
    QWidget dialog;
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return dialog.isActiveWindow(); }));
    // A result with no project: the action ends well and no page is opened.
    action.addResult(std::nullopt);
    action.finish();
    ASSERT_TRUE(waitUntil([&] { return run.isFinished(); }));
    dialog.hide();
    // The action ended while another window was active, so the focus can be checked only after the
    // stack's window is active again.
    stack->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return stack->isActiveWindow(); }));
    EXPECT_TRUE(openVideo->hasFocus()) << focusName().toStdString();

    // A recent project worked by Enter: its entry, rebuilt as the list reloads, has the focus
    // again.
    const QString other = writeVideo(QStringLiteral("videos/other.mp4"), QByteArrayLiteral("video two"));
    prompts->files = {other};
    QTest::keyClick(openVideo, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return stack->depth() == 2; }));
    stack->close(stack->currentPage());
    // Waits for the list as well as for busy, because the entries are picked by position next.
    ASSERT_TRUE(waitUntil([&] { return !home->isBusy() && recentTitles(home).size() == 2; }));
    ASSERT_EQ(recentTitles(home), (QStringList {QStringLiteral("other"), QStringLiteral("film")}));
    // The project opened last stands first, so with other at index 0 the entry for film is at
    // index 1.
    QPushButton* film = home->findChildren<QPushButton*>(QStringLiteral("recent")).value(1);
    ASSERT_TRUE(film);
    film->setFocus(Qt::TabFocusReason);
    QTest::keyClick(film, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return stack->depth() == 2; }));
    stack->close(stack->currentPage());
    // Opening film moves it to the front, so the order changes from other, film to film, other;
    // that shows the list has been rebuilt.
    ASSERT_TRUE(waitUntil([&] { return !home->isBusy() && recentTitles(home).value(0) == QStringLiteral("film"); }));
    // The film pointer belongs to the old list and must not be used any more. The new entry is
    // recognised by its object name and the project path it carries in a property.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus && focus->objectName() == QStringLiteral("recent")) << focusName().toStdString();
    EXPECT_TRUE(focus->property("projectFile").toString().endsWith(QStringLiteral("film.vantrel")));
}

// Tab stops at each control, each with the ring around it, and never at the scrolling column
// that holds them.
TEST_F(Home, TabStopsOnlyAtControlsThatShowTheFocusRing)
{
    // Without a listed project there would be no recent entry for the walk to stop at.
    foundation::addRecentProject(writeProject(QStringLiteral("p/listed.vantrel")));
    ui::FocusRing ring;
    HomeScreen* home = makeHome();
    showActive(*stack);
    auto* openVideo = child<QPushButton>(home, "openVideo");
    // Starts the walk at a known control, with the focus reason that a real Tab press would give.
    openVideo->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return openVideo->hasFocus(); }));
    const QList<QWidget*> stops = testing::tabStops();
    QStringList names;
    for (const QWidget* stop : stops)
        names << stop->objectName();
    const QStringList faults = testing::tabStopFaults(ring, stops);
    // Guards the check below: a walk that ended early could have no faults simply because it
    // missed the list.
    EXPECT_TRUE(names.contains(QStringLiteral("recent"))) << names.join(u' ').toStdString();
    // The faults are joined into one string and compared with an empty one, so a failure prints
    // all of them, along with the names of the stops.
    EXPECT_EQ(faults.join(u'\n').toStdString(), "") << names.join(u' ').toStdString();
}

// Runs a real tool; its standard output, or a failure of the test.
QByteArray runTool(const QString& program, const QStringList& args)
{
    QProcess process;
    // With empty input a tool that asks a question gets end of file and cannot keep the test
    // waiting for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args);
    // A tool has two minutes (120000 ms). A timeout, a crash and a non-zero exit code all count as
    // failures, reported with the tool's error output.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    // Reached after a failure too, so the caller may get partial or empty output; the test is
    // already marked as failed by then.
    return process.readAllStandardOutput();
}

// ffmpeg 5.1's ffprobe names no codec for mkvmerge's WebVTT track; the project page gets it named
// after its CodecID, so the track is listed and read as text.
TEST_F(Home, AnUnnamedTextTrackOfMkvmergeIsNamedBeforeTheProjectPageOpens)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    const QString mkvmerge = QStandardPaths::findExecutable(QStringLiteral("mkvmerge"));
    // All three tools are needed: ffmpeg makes the clip, mkvmerge adds the track, ffprobe
    // describes the result.
    if (ffmpeg.isEmpty() || ffprobe.isEmpty() || mkvmerge.isEmpty())
        GTEST_SKIP() << "ffmpeg or mkvtoolnix is not installed";
    const QString base = path(QStringLiteral("base.mkv"));
    // A small clip of three seconds with a picture and a tone, generated by ffmpeg itself, so no
    // media file has to be kept with the tests.
    runTool(ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f",
                     "lavfi", "-i", "sine=duration=3", "-c:v", "mpeg4", "-c:a", "aac", "-y", base});
    // One cue from second 1 to second 2, inside the three seconds of the clip.
    const QString vtt = writeFile(QStringLiteral("in.vtt"), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nПривет\n");
    const QString video = path(QStringLiteral("videos/субтитры.mkv"));
    QDir().mkpath(QFileInfo(video).absolutePath());
    // The track is added by mkvmerge and not by ffmpeg, because the way mkvmerge labels WebVTT is
    // the case under test.
    runTool(mkvmerge, {"-q", "-o", video, base, vtt});
    // The fixture's ffprobe answers what the real one said of the file.
    setProbeAnswer(video, runTool(ffprobe, {"-v", "error", "-show_format", "-show_streams", "-of", "json", video}));

    HomeScreen* home = makeHome();
    prompts->files = {video};
    const QFuture<bool> run = home->openVideo();
    ASSERT_TRUE(waitUntil([&] { return stack->depth() == 2; })) << "no project page";
    ASSERT_EQ(pages.size(), 1U);
    ASSERT_EQ(pages[0].probe.subtitles.size(), 1U);
    // The check is on what the project page receives, so it also holds with an ffprobe that names
    // the codec itself.
    EXPECT_EQ(pages[0].probe.subtitles[0].codec, QStringLiteral("webvtt"));
    EXPECT_TRUE(media::isTextSubtitleCodec(pages[0].probe.subtitles[0]));
    stack->close(stack->currentPage());
    ASSERT_TRUE(waitUntil([&] { return run.isFinished(); })) << "the action never ends";
}

// The shell's pages for the diagnostics screen; nothing else of it is used here.
class PagesOnlyHost : public diagnostics::ui::ReportUiHost
{
public:
    void showSnack(QWidget*, const QString&, bool) override {}
    void showPersistentSnack(QWidget*, const QString&, const QString&, std::function<void()>) override {}
    // Goes to the real navigator, so the diagnostics page lands on the test's stack, where its
    // depth and current page can be checked.
    QFuture<void> pushPage(QWidget* caller, QWidget* page) override { return foundation::pushPage(caller, page); }
    // Answers no at once, so nothing that asks a question can wait for a user.
    QFuture<bool> askQuestion(QWidget*, const QString&, const QString&, const QString&) override
    {
        return QtFuture::makeReadyFuture(false);
    }
    QFuture<void> revealFile(const QString&) override { return QtFuture::makeReadyFuture(); }
};

TEST_F(Home, TheAppBarOpensTheDiagnosticsScreenAndTheReportDialogEvenWhileBusy)
{
    // The host is shared by the whole process, so it is set for this test and taken back at its
    // end.
    diagnostics::ui::setReportUiHost(std::make_shared<PagesOnlyHost>());
    HomeScreen* home = makeHome();
    // Left unfinished on purpose: the screen stays busy through both visits below.
    QPromise<std::optional<OpenedProject>> action;
    const QFuture<bool> run = home->runHomeAction([&] {
        action.start();
        return action.future();
    });
    ASSERT_TRUE(home->isBusy());

    auto* diagnosticsButton = child<QToolButton>(home->appBar(), "openDiagnostics");
    ASSERT_TRUE(diagnosticsButton);
    EXPECT_EQ(diagnosticsButton->toolTip(), QStringLiteral("Настройки диагностики"));
    EXPECT_TRUE(diagnosticsButton->isEnabled());
    diagnosticsButton->click();
    ASSERT_TRUE(waitUntil([&] { return stack->depth() == 2; })) << "no diagnostics page";
    EXPECT_TRUE(qobject_cast<diagnostics::ui::DiagnosticsScreen*>(stack->currentPage()));
    // Exactly one record: one click opens the screen once and logs it once.
    EXPECT_EQ(log.records(QStringLiteral("diag.settings.open")).size(), 1U);
    stack->close(stack->currentPage());
    ASSERT_TRUE(waitUntil([&] { return stack->currentPage() == home; }));

    auto* reportButton = child<QToolButton>(home->appBar(), "openReport");
    ASSERT_TRUE(reportButton);
    EXPECT_EQ(reportButton->toolTip(), QStringLiteral("Отчёт для разработчика"));
    EXPECT_TRUE(reportButton->isEnabled());
    reportButton->click();
    // The dialog is looked up straight after the click, so it must be created within it. The
    // QPointer turns null when the dialog is deleted, which the wait further down relies on.
    QPointer<diagnostics::ui::ReportDialog> dialog = home->window()->findChild<diagnostics::ui::ReportDialog*>();
    ASSERT_TRUE(dialog) << "no report dialog";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(log.records(QStringLiteral("diag.report.open")).size(), 1U);
    dialog->reject();
    // Closing has to delete the dialog and not just hide it, or a dialog would pile up with each
    // report.
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); })) << "the dialog stays after closing";

    // Neither page touched the action that keeps the screen busy.
    EXPECT_TRUE(home->isBusy());
    // Finished without a result, just to let the action end before the test does; what it returns
    // is not examined.
    action.finish();
    ASSERT_TRUE(waitUntil([&] { return run.isFinished(); }));
    // Takes the host back, so a later test does not get this one.
    diagnostics::ui::setReportUiHost(nullptr);
}

TEST_F(Home, TheWorkFolderLineFollowsTheChoiceAndTheSetupReloads)
{
    HomeScreen* home = makeHome();
    // The fixture has already chosen a work folder, so the line names it and the button offers to
    // change it, unlike on the first start.
    EXPECT_EQ(text(home, "workRoot"), QStringLiteral("Рабочий каталог: ") + QDir::toNativeSeparators(workFolder()));
    EXPECT_EQ(text(home, "chooseWorkRoot"), QStringLiteral("Изменить…"));

    const QString chosen = path(QStringLiteral("other work"));
    // The fake prompt gives this folder as the user's choice when the screen asks.
    prompts->workFolderChoice = chosen;
    const QFuture<void> choice = home->chooseWorkFolder();
    ASSERT_TRUE(waitUntil([&] { return choice.isFinished(); })) << "the choice never ends";
    EXPECT_FALSE(home->isBusy());
    // Checked both in the screen's state and in the label, so a line that was not refreshed would
    // show.
    EXPECT_EQ(home->workRoot(), chosen);
    EXPECT_EQ(text(home, "workRoot"), QStringLiteral("Рабочий каталог: ") + QDir::toNativeSeparators(chosen));

    // The setup page may have changed the folder too; the line reloads after it.
    ASSERT_FALSE(foundation::saveWorkRoot(workFolder()).has_value());
    // The fake setup just counts its calls. The folder was changed in the preferences right
    // before, while the screen still held the chosen one, so the new value can come only from the
    // reload after the setup.
    const QFuture<void> setup = home->openSetup();
    ASSERT_TRUE(waitUntil([&] { return setup.isFinished(); })) << "the setup never ends";
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(home->workRoot(), workFolder());
}

} // namespace
} // namespace vantrel::screens

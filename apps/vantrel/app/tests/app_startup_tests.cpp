/*
 * Runs program start and orderly shutdown against fake steps, so that neither a media player nor
 * an instance lock is needed and an exit does not end the test process. The fixture hands
 * AppStartup a set of lambdas that append to one list of events; tests set the outcome flags, call
 * runGuarded, and then compare that list, the window's contents and the captured log. Start can go
 * on after runGuarded has returned, so checks on later steps first pump events with waitUntil. Two
 * tests need no fixture: one covers the marker file written beside the executable, the other the
 * record of an escaped exception.
 */
#include "diagnostics/testing/log_capture.h"

#include "app/app_shutdown.h"
#include "app/app_start.h"
#include "app/app_startup.h"
#include "app/window_manager.h"
#include "foundation/navigator.h"
#include "screens/root_failure_screen.h"

#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPromise>
#include <QPushButton>

#include <csignal>
#include <stdexcept>

using namespace vantrel::app;
using vantrel::foundation::PageStack;
using vantrel::foundation::rootNavigatorKey;
using vantrel::screens::RootFailureScreen;
using vantrel::diagnostics::testing::LogCapture;
using vantrel::foundation::RootInitError;
using vantrel::testing::waitUntil;

namespace {

struct StartupFixture : ::testing::Test {
    // The reset takes no object, so what it clears outlives a single fixture; it runs before each
    // fixture test so that one test's shutdown does not carry into the next.
    StartupFixture() { Internal::resetStopped(); }

    // The lambdas capture the fixture and read its flags when a step runs, not when this is
    // called, so a test may set a flag at any time before that step. The result must not outlive
    // the fixture. A test can replace single steps before passing the set on.
    StartupSteps steps()
    {
        StartupSteps s;
        s.exeDir = exeDir.path();
        s.initRoot = [this]() -> std::optional<RootInitError> {
            events.push_back("root");
            return rootError;
        };
        s.acquireSingleInstance = [this](const QStringList& args) {
            // The arguments are joined by spaces: {"a.mp4"} gives "single instance a.mp4", while
            // an empty list leaves a trailing space, "single instance ".
            events.push_back("single instance " + args.join(u' ').toStdString());
            return QtFuture::makeReadyFuture(isInstance);
        };
        s.bootDiagnostics = [this] { events.push_back("diagnostics"); };
        s.logRootSummary = [this] { events.push_back("root summary"); };
        s.initPlayer = [this] {
            // Recorded before the throw, so the event is in the list even when the player fails.
            events.push_back("player");
            if (playerFails)
                throw std::runtime_error("libmpv не загружается");
        };
        s.releaseInstanceLock = [this] { events.push_back("release lock"); };
        // Only records the code and returns, so code after an exit request still runs in these
        // tests.
        s.exitProcess = [this](int code) { events.push_back("exit " + std::to_string(code)); };
        s.makeHomePage = [this] {
            // Created without a parent; the fixture only watches it through a QPointer and never
            // deletes it.
            home = new QWidget;
            home->setObjectName(QStringLiteral("stubHome"));
            return home.data();
        };
        return s;
    }

    // The search is recursive, so labels nested anywhere below the window are included.
    QStringList labelTexts() const
    {
        QStringList texts;
        for (const QLabel* label : window.findChildren<QLabel*>())
            texts << label->text();
        return texts;
    }

    QTemporaryDir exeDir;
    LogCapture log;
    QMainWindow window;
    // Holds a pointer to the window, so it must stay declared after it: members are destroyed in
    // reverse order, and the manager then goes first.
    WindowManager windows{&window};
    std::vector<std::string> events;
    std::optional<RootInitError> rootError;
    bool isInstance = true;
    bool playerFails = false;
    // Turns null by itself when the page is deleted, and stays null if the home page was never
    // made, which the failure test relies on.
    QPointer<QWidget> home;
};

} // namespace

TEST_F(StartupFixture, RunsItsStepsInOrderAndShowsTheHomeScreen)
{
    AppStartup startup(&windows, steps());
    startup.runGuarded({QStringLiteral("a.mp4")});
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));

    const std::vector<std::string> expected{"root", "single instance a.mp4", "diagnostics", "root summary", "player"};
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("ВЕСК.Вантрел"));
    // The home page is the first page of the stack the root navigator names.
    auto* pages = qobject_cast<PageStack*>(window.centralWidget());
    ASSERT_NE(pages, nullptr);
    ASSERT_TRUE(home);
    EXPECT_EQ(pages->currentPage(), home);
    EXPECT_EQ(pages->depth(), 1);
    EXPECT_EQ(rootNavigatorKey().stack(), pages);
    EXPECT_EQ(rootNavigatorKey().currentPage(), home);
    EXPECT_TRUE(windows.isPreventClose());

    const auto starts = log.records(QStringLiteral("app.start"));
    // A fatal check, because indexing the first record below needs one to exist.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["msg"], "Запуск Вантрела");
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(starts[0]["data"].dump(), R"({"version":"1.0.4","build":"533","git_sha":"bc0e62b"})");

    // From here printing lands in the log.
    qDebug("напечатано");
    const auto prints = log.records(QStringLiteral("app.print"));
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0]["level"], "DEBUG");
    EXPECT_EQ(prints[0]["msg"], "напечатано");

    // Closing the window is the orderly shutdown.
    EXPECT_FALSE(window.close());
    // The refused close only starts the shutdown; its end is seen when the fake exit records code
    // 0, which needs the event loop to run.
    ASSERT_TRUE(waitUntil([&] { return events.back() == "exit 0"; }));
    EXPECT_EQ(log.records(QStringLiteral("app.stop")).size(), 1u);
}

TEST_F(StartupFixture, AnUnusableRootShowsOnlyTheFailureScreen)
{
    rootError = RootInitError{QStringLiteral("/нет/папки"), QStringLiteral("Папка недоступна"),
        QStringLiteral("Не удалось записать в папку программы."), QStringLiteral("EACCES")};
    AppStartup startup(&windows, steps());
    startup.runGuarded({});

    // No wait is needed: a root error ends the start inside runGuarded, before the instance step
    // is even asked.
    EXPECT_EQ(events, std::vector<std::string>{"root"});
    EXPECT_TRUE(log.records().empty());
    EXPECT_FALSE(home) << "no main shell without a root";
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("ВЕСК.Вантрел"));
    auto* screen = qobject_cast<RootFailureScreen*>(window.centralWidget());
    ASSERT_NE(screen, nullptr);
    const QStringList texts = labelTexts();
    for (const QString& text : {QStringLiteral("Папка недоступна"), QStringLiteral("Не удалось записать в папку программы."),
             QStringLiteral("Папка:"), QStringLiteral("/нет/папки"), QStringLiteral("Подробности:"), QStringLiteral("EACCES")})
        EXPECT_TRUE(texts.contains(text)) << text.toStdString();
    EXPECT_TRUE(screen->findChild<QLabel*>(QStringLiteral("path"))->textInteractionFlags()
        & Qt::TextSelectableByMouse);

    // click() runs its slots before it returns, so the exit is expected in the list right away.
    screen->findChild<QPushButton*>(QStringLiteral("close"))->click();
    EXPECT_EQ(events.back(), "exit 0");
}

TEST_F(StartupFixture, FailureScreenWithoutDetailHasNoDetailLines)
{
    rootError = RootInitError{QStringLiteral("/r"), QStringLiteral("t"), QStringLiteral("m"), std::nullopt};
    AppStartup startup(&windows, steps());
    startup.runGuarded({});
    EXPECT_FALSE(labelTexts().contains(QStringLiteral("Подробности:")));
    // Without a detail the label is not created at all, rather than left empty.
    EXPECT_EQ(window.centralWidget()->findChild<QLabel*>(QStringLiteral("detail")), nullptr);
}

TEST_F(StartupFixture, ASecondLaunchSaysSoAndEndsBeforeTheDiagnostics)
{
    isInstance = false;
    AppStartup startup(&windows, steps());
    ::testing::internal::CaptureStdout();
    startup.runGuarded({QStringLiteral("b.mp4")});
    // Reading the last event needs a non-empty list, which holds because "root" is recorded before
    // runGuarded returns. A timeout is not fatal here, so the captured stdout is still collected
    // and the checks below report what is missing.
    waitUntil([&] { return events.back() == "exit 0"; });
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(printed, "ВЕСК.Вантрел: дубликат процесса, завершаем работу.\n");
    const std::vector<std::string> expected{"root", "single instance b.mp4", "exit 0"};
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(StartupFixture, AFailedStartAfterTheInstanceStepLetsTheLockGo)
{
    playerFails = true;
    AppStartup startup(&windows, steps());
    ::testing::internal::CaptureStdout();
    startup.runGuarded({});
    waitUntil([&] { return events.back() == "exit 1"; });
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_NE(printed.find("libmpv не загружается"), std::string::npos) << printed;
    EXPECT_EQ(events.back(), "exit 1");
    // The lock must be released before the exit: the list ends with "player", "release lock",
    // "exit 1".
    EXPECT_EQ(events[events.size() - 2], "release lock");
    EXPECT_FALSE(window.isVisible());
    const auto crashes = log.records(QStringLiteral("crash.zone"));
    ASSERT_EQ(crashes.size(), 1u);
    EXPECT_EQ(crashes[0]["level"], "FATAL");
    EXPECT_EQ(crashes[0]["data"]["error"], "libmpv не загружается");
}

#if !defined(_WIN32)
TEST_F(StartupFixture, AStopAskedForWhileTheLockIsTakenEndsInOrderOnceTheShellIsUp)
{
    // Keeps the instance step pending: its future has no result until the test adds one, which
    // holds the start between taking the lock and building the shell.
    QPromise<bool> instance;
    StartupSteps s = steps();
    s.acquireSingleInstance = [&](const QStringList&) {
        events.push_back("single instance");
        instance.start();
        return instance.future();
    };
    AppStartup startup(&windows, std::move(s));
    startup.runGuarded({});
    ASSERT_EQ(events.back(), "single instance");

    // The stop arrives while the lock is being taken, before the shell exists.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    // Events are processed while the promise is still open, so a stop delivered through the event
    // loop comes before the start can go on.
    QCoreApplication::processEvents();
    instance.addResult(true);
    instance.finish();
    ASSERT_TRUE(waitUntil([&] { return events.back() == "exit 0"; })) << events.back();
    EXPECT_NE(std::find(events.begin(), events.end(), "release lock"), events.end());
    EXPECT_EQ(log.records(QStringLiteral("app.stop")).size(), 1u);
}
#endif

// The executable's folder is "program" and the other marker lies in its sibling "app". The
// expected text is indented although the sibling's marker is one line, so a byte copy would fail;
// a marker already present must keep its exact bytes.
TEST(AdoptExeDirMarker, WritesTheMarkerOnlyBesideVesk)
{
    struct Case {
        const char* name;
        bool ownMarker;
        bool veskMarker;
        QByteArray expected; // content of <exe>/vesk-root.json, empty: no file
    };
    const Case cases[] = {
        {"beside VESK", false, true, "{\n  \"layout\": 1\n}"},
        {"own marker kept", true, true, "{\"layout\": 1, \"own\": true}"},
        {"not beside VESK", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, removed at the end of the round, so no marker is left over
        // from the case before.
        QTemporaryDir top;
        QDir(top.path()).mkpath(QStringLiteral("program"));
        QDir(top.path()).mkpath(QStringLiteral("app"));
        const QString exeDir = top.filePath(QStringLiteral("program"));
        auto write = [](const QString& path, const QByteArray& bytes) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The file is closed when the lambda returns, so the bytes are on disk before the
            // marker function looks for them.
            file.write(bytes);
        };
        if (c.ownMarker)
            write(exeDir + QStringLiteral("/vesk-root.json"), "{\"layout\": 1, \"own\": true}");
        if (c.veskMarker)
            write(top.filePath(QStringLiteral("app/vesk-root.json")), "{\"layout\": 1}");

        adoptExeDirMarker(exeDir);

        QFile marker(exeDir + QStringLiteral("/vesk-root.json"));
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(marker.exists());
        } else {
            ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
            EXPECT_EQ(marker.readAll(), c.expected);
        }
    }
}

TEST(EscapedException, IsRecordedAsACrashOfTheGuard)
{
    LogCapture log;
    // The handler is called inside the catch block because it receives only the text: the
    // exception's type can be found only while that exception is still being handled.
    try {
        throw std::out_of_range("индекс вне списка");
    } catch (...) {
        onEscapedException("индекс вне списка");
    }
    const auto crashes = log.records(QStringLiteral("crash.zone"));
    ASSERT_EQ(crashes.size(), 1u);
    EXPECT_EQ(crashes[0]["data"]["error"], "индекс вне списка");
    // Searches for a part of the name, since the text of a C++ type name differs between
    // compilers.
    EXPECT_NE(crashes[0]["data"]["error_type"].get<std::string>().find("out_of_range"), std::string::npos);
}

TEST_F(StartupFixture, ReportOfferedOnceAfterTheFirstPaintOnlyAfterAnAbnormalEnd)
{
    // Each round has its own window and manager, while the fixture's home pointer is set anew by
    // that round's start.
    for (const bool crashed : {false, true}) {
        QMainWindow shellWindow;
        WindowManager shell {&shellWindow};
        int asked = 0;
        std::vector<QWidget*> offeredOver;
        StartupSteps s = steps();
        s.previousSessionCrashed = [&asked, crashed] {
            ++asked;
            return crashed;
        };
        s.openReportDialog = [&](QWidget* page) { offeredOver.push_back(page); };
        // Declared after the counters its steps refer to, so it is destroyed before them.
        AppStartup startup(&shell, std::move(s));
        startup.runGuarded({});
        ASSERT_TRUE(waitUntil([&] { return shellWindow.isVisible() && home; }));
        // Asked after a paint of the home page; later paints ask nothing more.
        for (int i = 0; i < 3; ++i) {
            // Forces three paints in all; the count must reach 1 and stay there, as a second
            // question would make the wait time out.
            home->repaint();
            ASSERT_TRUE(waitUntil([&] { return asked == 1; }, 5000)) << "nothing asked after the first paint";
        }
        // Gives a question still queued by the last paint the chance to run before the final
        // count.
        QCoreApplication::processEvents();
        EXPECT_EQ(asked, 1);
        if (crashed) {
            ASSERT_EQ(offeredOver.size(), 1u);
            EXPECT_EQ(offeredOver[0], home.data());
        } else {
            EXPECT_TRUE(offeredOver.empty());
        }
        // Start turns close prevention on; it is lifted here before this round's manager and
        // window are destroyed.
        shell.setPreventClose(false);
    }
}

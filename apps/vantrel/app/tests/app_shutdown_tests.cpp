#include "diagnostics/testing/log_capture.h"

#include "app/app_root_state.h"
#include "app/app_shutdown.h"
#include "app/window_manager.h"

#include "foundation/child_processes.h"
#include "foundation/current_open_project.h"
#include "foundation/user_facing_error.h"
#include "project/opened_project.h"

#include "special_files_posix.h"
#include "temp_folder.h"
#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QPromise>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

using namespace vantrel::app;
using namespace vantrel::project;
using vantrel::diagnostics::testing::LogCapture;
using vantrel::testing::waitUntil;

namespace {

// How the project screen hands its project to the shutdown.
struct ShownProject : vantrel::foundation::OpenProject {
    explicit ShownProject(std::shared_ptr<OpenedProject> project) : opened(std::move(project)) {}
    QFuture<void> saveNow() override { return opened->document->saveNow(); }
    std::shared_ptr<OpenedProject> opened;
};

void publish(const std::shared_ptr<OpenedProject>& opened)
{
    vantrel::foundation::setCurrentOpenProject(std::make_shared<ShownProject>(opened));
}

std::shared_ptr<OpenedProject> openedProject(ProjectFileWriter writer)
{
    VideoRef video{QStringLiteral("/v/film.mp4"), 100, LocalDateTime(2026, 1, 1, 0, 0, 0),
        QStringLiteral("0123456789abcdef")};
    auto project = std::make_unique<Project>(video, AudioRef{1, 1}, ProjectFields{});
    auto opened = std::make_shared<OpenedProject>();
    opened->document = std::make_shared<ProjectDocument>(std::move(project),
        QStringLiteral("/w/film/film.vantrel"), Scheduler::system(), std::move(writer));
    return opened;
}

struct ShutdownFixture : ::testing::Test {
    ShutdownFixture()
    {
        Internal::resetStopped();
        windows.showWithoutActivating();
        windows.setPreventClose(true);
    }
    ~ShutdownFixture() override { vantrel::foundation::setCurrentOpenProject(nullptr); }

    AppShutdown::Steps steps(std::chrono::milliseconds saveLimit = std::chrono::milliseconds(30000))
    {
        return AppShutdown::Steps{
            [this] { events.push_back("remove session file"); },
            [this] { events.push_back("release lock"); },
            [this] { events.push_back("stop children"); },
            [this](int code) { events.push_back("exit " + std::to_string(code)); },
            saveLimit};
    }

    // A published project with unsaved changes whose every write fails for want of room.
    std::shared_ptr<OpenedProject> publishProjectWhoseSaveFails()
    {
        auto opened = openedProject([this](QObject*, const QString&, const auto&, std::function<void(QString)> done) {
            events.push_back("write project");
            done(QStringLiteral("на диске нет места (/w/film/film.vantrel)"));
        });
        publish(opened);
        opened->document->scheduleSave();
        return opened;
    }

    size_t indexOf(const std::string& event) const
    {
        return size_t(std::find(events.begin(), events.end(), event) - events.begin());
    }

    QDialog* shownQuestion() const
    {
        for (QDialog* dialog : window.findChildren<QDialog*>(QStringLiteral("vantrelQuestionDialog")))
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }
    bool questionShown() const { return shownQuestion() != nullptr; }

    LogCapture log;
    QMainWindow window;
    WindowManager windows{&window};
    std::vector<std::string> events;
};

} // namespace

TEST_F(ShutdownFixture, CloseCloseAgainAndExitRequestGiveOneShutdown)
{
    AppShutdown shutdown(&windows, steps());
    AppRootState root(&windows, &shutdown, nullptr);

    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.close());
    root.handleExitRequest();
    ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == "exit 0"; }));

    EXPECT_FALSE(window.isVisible());
    const std::vector<std::string> expected{
        "remove session file", "stop children", "release lock", "exit 0"};
    EXPECT_EQ(events, expected);
    const auto closes = log.records(QStringLiteral("app.lifecycle"));
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0]["msg"], "Закрытие окна");
    EXPECT_EQ(closes[0]["data"]["state"], "close");
    EXPECT_EQ(closes[0]["data"]["via"], "window");
    // Without an open project the stop follows the close directly.
    const auto lines = log.lines();
    const auto close = std::find(lines.begin(), lines.end(), "app.lifecycle Закрытие окна");
    ASSERT_NE(close, lines.end());
    ASSERT_NE(close + 1, lines.end());
    EXPECT_EQ(*(close + 1), "app.stop Штатное завершение работы");
    EXPECT_EQ(log.records(QStringLiteral("app.stop")).size(), 1u);
}

TEST_F(ShutdownFixture, SavesThePublishedProjectBeforeTheStop)
{
    std::vector<std::function<void(QString)>> writes;
    auto opened = openedProject([&](QObject*, const QString&, const auto&, std::function<void(QString)> done) {
        events.push_back("write project");
        writes.push_back(std::move(done));
    });
    publish(opened);
    // A change whose delayed save has not fired yet.
    opened->document->scheduleSave();

    AppShutdown shutdown(&windows, steps());
    shutdown.shutdownApp(QStringLiteral("lifecycle"));
    ASSERT_TRUE(waitUntil([&] { return !writes.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"write project"});
    writes.front()(QString());
    ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == "exit 0"; }));
    EXPECT_LT(indexOf("write project"), indexOf("remove session file"));
    EXPECT_FALSE(opened->document->dirty());
}

TEST_F(ShutdownFixture, AHungSaveIsGivenUpAfterItsLimit)
{
    auto opened = openedProject([&](QObject*, const QString&, const auto&, std::function<void(QString)>) {
        events.push_back("write project"); // never completes
    });
    publish(opened);
    opened->document->scheduleSave();

    AppShutdown shutdown(&windows, steps(std::chrono::milliseconds(100)));
    shutdown.shutdownApp(QStringLiteral("lifecycle"));
    ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == "exit 0"; }));
    EXPECT_FALSE(questionShown());
    const auto errors = log.records(QStringLiteral("app.lifecycle"));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1]["level"], "ERROR");
    EXPECT_EQ(errors[1]["data"]["limit_ms"], 100);
    EXPECT_LT(indexOf("write project"), indexOf("exit 0"));
}

// The platform ending the session is not held up by a failed save (the save logs it).
TEST_F(ShutdownFixture, AFailedSaveDoesNotStopThePlatformsExit)
{
    auto opened = openedProject([&](QObject*, const QString&, const auto&, std::function<void(QString)> done) {
        done(QStringLiteral("диск полон"));
    });
    publish(opened);
    opened->document->scheduleSave();
    AppShutdown shutdown(&windows, steps());
    shutdown.shutdownApp(QStringLiteral("lifecycle"));
    ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == "exit 0"; }));
    EXPECT_FALSE(questionShown());
}

// Closing the window after a failed save: the window stays and the user is asked, with the reason.
TEST_F(ShutdownFixture, AFailedSaveOnCloseAsksBeforeTheEditsAreLost)
{
    auto opened = publishProjectWhoseSaveFails();
    AppShutdown shutdown(&windows, steps());

    // "Вернуться": nothing ends, and the next close is a new shutdown.
    shutdown.shutdownApp(QStringLiteral("window"));
    ASSERT_TRUE(waitUntil([&] { return questionShown(); }));
    QDialog* question = shownQuestion();
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Проект не сохранён"));
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("message"))->text(),
              QStringLiteral("Файл проекта не записан: на диске нет места (/w/film/film.vantrel).\n\n"
                             "Если закрыть окно сейчас, изменения, которые не записались, пропадут."));
    EXPECT_EQ(question->findChild<QPushButton*>(QStringLiteral("confirm"))->text(), QStringLiteral("Закрыть без сохранения"));
    EXPECT_EQ(question->findChild<QPushButton*>(QStringLiteral("cancel"))->text(), QStringLiteral("Вернуться"));
    EXPECT_TRUE(window.isVisible());
    question->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return !shutdown.started(); }));
    EXPECT_EQ(events, std::vector<std::string> {"write project"});
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(opened->document->dirty());

    // "Закрыть без сохранения" ends the program as a close does.
    shutdown.shutdownApp(QStringLiteral("window"));
    ASSERT_TRUE(waitUntil([&] { return questionShown(); }));
    shownQuestion()->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == "exit 0"; }));
    EXPECT_EQ(events.front(), "write project");
}

// A launch while the shutdown runs must find nobody to hand over to: the hand-over stops before
// anything else. While the window is back for the question it hands over as ever (the window
// comes to the front, no second program starts beside this one); it stops again once the answer
// is to close, and only then is the window gone for good.
TEST_F(ShutdownFixture, TheHandOverStopsFirstAndWorksWhileTheQuestionIsShown)
{
    auto opened = publishProjectWhoseSaveFails();
    AppShutdown::Steps withHandOver = steps();
    bool visibleAtStop = false;
    withHandOver.stopHandOver = [&] {
        visibleAtStop = window.isVisible();
        events.push_back("stop hand-over");
    };
    withHandOver.resumeHandOver = [&] { events.push_back("resume hand-over"); };
    withHandOver.windowGone = [&] { events.push_back("window gone"); };
    AppShutdown shutdown(&windows, std::move(withHandOver));

    shutdown.shutdownApp(QStringLiteral("window"));
    ASSERT_TRUE(waitUntil([&] { return questionShown(); }));
    EXPECT_TRUE(visibleAtStop) << "stopped before the window is hidden";
    EXPECT_EQ(events, (std::vector<std::string> {"stop hand-over", "write project", "resume hand-over"}));
    shownQuestion()->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return !shutdown.started(); }));
    EXPECT_EQ(events, (std::vector<std::string> {"stop hand-over", "write project", "resume hand-over"}));

    events.clear();
    shutdown.shutdownApp(QStringLiteral("window"));
    ASSERT_TRUE(waitUntil([&] { return questionShown(); }));
    shownQuestion()->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == "exit 0"; }));
    EXPECT_EQ(events, (std::vector<std::string> {"stop hand-over", "write project", "resume hand-over",
                                                 "stop hand-over", "window gone", "remove session file",
                                                 "stop children", "release lock", "exit 0"}));

    // A save that succeeds never shows the window again: it is gone once the save has ended.
    Internal::resetStopped();
    events.clear();
    vantrel::foundation::setCurrentOpenProject(nullptr);
    AppShutdown::Steps plain = steps();
    plain.stopHandOver = [&] { events.push_back("stop hand-over"); };
    plain.windowGone = [&] { events.push_back("window gone"); };
    AppShutdown saved(&windows, std::move(plain));
    saved.shutdownApp(QStringLiteral("window"));
    ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == "exit 0"; }));
    EXPECT_EQ(events, (std::vector<std::string> {"stop hand-over", "window gone", "remove session file",
                                                 "stop children", "release lock", "exit 0"}));
}

// The question answers the button Enter is pressed on: Tab onto "Закрыть без сохранения" and Enter
// closes; Enter on "Вернуться", where the focus starts, goes back.
TEST_F(ShutdownFixture, EnterAnswersTheCloseQuestionByTheFocusedButton)
{
    auto opened = openedProject([&](QObject*, const QString&, const auto&, std::function<void(QString)> done) {
        events.push_back("write project");
        done(QStringLiteral("на диске нет места"));
    });
    publish(opened);
    opened->document->scheduleSave();
    AppShutdown shutdown(&windows, steps());

    shutdown.shutdownApp(QStringLiteral("window"));
    ASSERT_TRUE(waitUntil([&] { return questionShown(); }));
    auto* goBack = shownQuestion()->findChild<QPushButton*>(QStringLiteral("cancel"));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == goBack; }));
    QTest::keyClick(goBack, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !shutdown.started(); }));
    EXPECT_EQ(std::count(events.begin(), events.end(), "exit 0"), 0);

    shutdown.shutdownApp(QStringLiteral("window"));
    ASSERT_TRUE(waitUntil([&] { return questionShown(); }));
    QDialog* question = shownQuestion();
    auto* close = question->findChild<QPushButton*>(QStringLiteral("confirm"));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == question->findChild<QPushButton*>(QStringLiteral("cancel")); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), close);
    QTest::keyClick(close, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == "exit 0"; }));
}

// A save that throws at once, or has not ended within its limit, is asked about as a failed one.
TEST_F(ShutdownFixture, ASaveThatThrowsOrHangsOnCloseAsksToo)
{
    struct ThrowingProject : vantrel::foundation::OpenProject {
        QFuture<void> saveNow() override
        {
            throw vantrel::foundation::UserFacingError(QStringLiteral("Файл проекта не записан: нет доступа."));
        }
    };
    struct Case {
        const char* name;
        bool hangs;
        QString message;
    };
    const Case cases[] = {
        {"throws", false, QStringLiteral("Файл проекта не записан: нет доступа.")},
        {"hangs", true, QStringLiteral("Файл проекта не записался за 0,1 с.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        Internal::resetStopped();
        if (c.hangs) {
            auto opened = openedProject([&](QObject*, const QString&, const auto&, std::function<void(QString)>) {
                events.push_back("write project"); // never completes
            });
            publish(opened);
            opened->document->scheduleSave();
        } else {
            vantrel::foundation::setCurrentOpenProject(std::make_shared<ThrowingProject>());
        }
        AppShutdown shutdown(&windows, steps(std::chrono::milliseconds(100)));
        shutdown.shutdownApp(QStringLiteral("window"));
        ASSERT_TRUE(waitUntil([&] { return questionShown(); }));
        EXPECT_EQ(shownQuestion()->findChild<QLabel*>(QStringLiteral("message"))->text(),
                  c.message + QStringLiteral("\n\nЕсли закрыть окно сейчас, изменения, которые не записались, пропадут."));
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(std::count(events.begin(), events.end(), "exit 0"), 0);
        shownQuestion()->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
        ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == "exit 0"; }));
    }
}

// A save that succeeds closes as before, without a question; so does the platform's exit
// requested while the question is open.
TEST_F(ShutdownFixture, TheQuestionGivesWayToThePlatformsExit)
{
    auto opened = openedProject([&](QObject*, const QString&, const auto&, std::function<void(QString)> done) {
        done(QStringLiteral("на диске нет места"));
    });
    publish(opened);
    opened->document->scheduleSave();
    AppShutdown shutdown(&windows, steps());
    shutdown.shutdownApp(QStringLiteral("window"));
    ASSERT_TRUE(waitUntil([&] { return questionShown(); }));
    shutdown.shutdownApp(QStringLiteral("lifecycle"));
    ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == "exit 0"; }));
}

// The end of a Windows session: Qt answers WM_ENDSESSION by emitting aboutToQuit itself, and the
// system ends the process as soon as that message returns, so the shutdown is whole by then.
TEST_F(ShutdownFixture, TheEndOfTheSessionSavesAndStopsBeforeAboutToQuitReturns)
{
    auto opened = openedProject([&](QObject*, const QString&, const auto&, std::function<void(QString)> done) {
        events.push_back("write project");
        QTimer::singleShot(0, [done] { done(QString()); }); // written on a later turn of the loop
    });
    publish(opened);
    opened->document->scheduleSave();
    AppShutdown shutdown(&windows, steps());
    AppRootState root(&windows, &shutdown, nullptr);

    const int aboutToQuit = QCoreApplication::staticMetaObject.indexOfSignal("aboutToQuit()");
    ASSERT_GE(aboutToQuit, 0);
    QCoreApplication::instance()->qt_metacall(QMetaObject::InvokeMetaMethod, aboutToQuit, nullptr);

    const std::vector<std::string> expected{"write project", "remove session file", "stop children", "release lock", "exit 0"};
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(opened->document->dirty());
    const auto closes = log.records(QStringLiteral("app.lifecycle"), QStringLiteral("Закрытие окна"));
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0]["data"]["via"], "detached");
    EXPECT_EQ(log.records(QStringLiteral("app.stop")).size(), 1u);
}

TEST_F(ShutdownFixture, LifecycleStatesAreLoggedAndDetachedShutsDown)
{
    std::vector<bool> foreground;
    AppShutdown shutdown(&windows, steps());
    AppRootState root(&windows, &shutdown, [&](bool flag) { foreground.push_back(flag); });

    EXPECT_EQ(AppRootState::lifecycleName(Qt::ApplicationActive), "resumed");
    EXPECT_EQ(AppRootState::lifecycleName(Qt::ApplicationInactive), "inactive");
    EXPECT_EQ(AppRootState::lifecycleName(Qt::ApplicationHidden), "hidden");
    EXPECT_EQ(AppRootState::lifecycleName(Qt::ApplicationSuspended), "paused");

    for (const char* state : {"resumed", "inactive", "hidden", "paused", "detached", "resumed"})
        root.onLifecycleChanged(QString::fromLatin1(state));
    ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == "exit 0"; }));

    EXPECT_EQ(foreground, (std::vector<bool>{true, false, false, false, false, true}));
    std::vector<std::string> states;
    for (const auto& record : log.records(QStringLiteral("app.lifecycle")))
        states.push_back(record["data"]["state"].get<std::string>() + " "
            + record["data"].value("via", std::string()));
    const std::vector<std::string> expected{"resumed ", "inactive ", "hidden ", "paused ", "detached ",
        "close detached", "resumed "};
    EXPECT_EQ(states, expected);
    EXPECT_EQ(std::count(events.begin(), events.end(), "exit 0"), 1);
}

TEST_F(ShutdownFixture, ARunningChildIsStoppedAfterTheSave)
{
    vantrel::foundation::ChildProcesses children;
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    children.track(&child);

    std::vector<std::function<void(QString)>> writes;
    auto opened = openedProject([&](QObject*, const QString&, const auto&, std::function<void(QString)> done) {
        events.push_back(child.state() == QProcess::Running ? "write project, child running" : "write project");
        writes.push_back(std::move(done));
    });
    publish(opened);
    opened->document->scheduleSave();

    AppShutdown::Steps withChildren = steps();
    withChildren.stopChildProcesses = [&] {
        children.stopAll();
        events.push_back(child.state() == QProcess::NotRunning ? "children stopped" : "child left running");
    };
    AppShutdown shutdown(&windows, withChildren);
    shutdown.shutdownApp(QStringLiteral("window"));
    ASSERT_TRUE(waitUntil([&] { return !writes.empty(); }));
    writes.front()(QString());
    ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == "exit 0"; }));
    const std::vector<std::string> expected{
        "write project, child running", "remove session file", "children stopped", "release lock", "exit 0"};
    EXPECT_EQ(events, expected);
}

namespace {

// A project whose recognition worker takes the given answer to a stop.
struct ProjectWithWorker : ShownProject {
    using ShownProject::ShownProject;
    QFuture<void> stopWorkers() override
    {
        events->push_back(opened->document->dirty() ? "stop worker, unsaved" : "stop worker");
        stopped.start();
        return stopped.future();
    }
    std::vector<std::string>* events = nullptr;
    QPromise<void> stopped;
};

} // namespace

TEST_F(ShutdownFixture, ARunningWorkerIsStoppedAfterTheSaveAndWaitedForBriefly)
{
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the worker stops" : "the worker hangs");
        Internal::resetStopped();
        events.clear();
        const size_t logged = log.records(QStringLiteral("app.lifecycle")).size();
        auto opened = openedProject([&](QObject*, const QString&, const auto&, std::function<void(QString)> done) {
            events.push_back("write project");
            done(QString());
        });
        auto shown = std::make_shared<ProjectWithWorker>(opened);
        shown->events = &events;
        vantrel::foundation::setCurrentOpenProject(shown);
        opened->document->scheduleSave();

        auto limits = steps();
        limits.workerStopLimit = std::chrono::milliseconds(answers ? 30000 : 100);
        AppShutdown shutdown(&windows, limits);
        shutdown.shutdownApp(QStringLiteral("window"));
        ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == "stop worker"; }));
        if (answers) {
            EXPECT_EQ(indexOf("exit 0"), events.size()) << "not before the worker has ended";
            shown->stopped.finish();
        }
        ASSERT_TRUE(waitUntil([&] { return events.back() == "exit 0"; }));
        EXPECT_LT(indexOf("write project"), indexOf("stop worker"));
        EXPECT_LT(indexOf("stop worker"), indexOf("remove session file"));
        EXPECT_EQ(log.records(QStringLiteral("app.lifecycle")).size() - logged, answers ? 1u : 2u) << "a hang is logged";
        if (!answers)
            shown->stopped.finish();
    }
}

// A job that never ends (a read of a pipe nobody writes to) does not keep the process: the pool
// gets its time, then the process leaves with its exit code after the log's last records.
TEST(PoolAtTheEnd, AJobThatDoesNotEndIsLeftAfterTheLimit)
{
    LogCapture log;
    QThreadPool pool;
    QPromise<void> release;
    QFuture<void> released = release.future();
    release.start();
    pool.start([released]() mutable { released.waitForFinished(); });
    std::vector<int> left;
    EXPECT_FALSE(Internal::waitForPoolOrLeave(pool, std::chrono::milliseconds(50), 3, [&](int code) { left.push_back(code); }));
    EXPECT_EQ(left, std::vector<int>{3});
    const auto records = log.records(QStringLiteral("app.stop"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["data"]["jobs"], 1);

    release.finish();
    left.clear();
    EXPECT_TRUE(Internal::waitForPoolOrLeave(pool, std::chrono::seconds(20), 0, [&](int code) { left.push_back(code); }));
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(log.records(QStringLiteral("app.stop")).size(), 1u);
}

// The same in a process of its own, at the application object's end: the process ends with the
// code of its exit instead of waiting for the job.
TEST(PoolAtTheEnd, TheProcessEndsWithItsExitCodeWhileAJobIsStuck)
{
    vantrel::testing::TempFolder folder;
    const vantrel::testing::Fifo fifo(folder.path() / "pipe");
    QProcess probe;
    probe.start(QStringLiteral(POOL_END_PROBE), {QString::fromStdString(fifo.path().string())});
    ASSERT_TRUE(probe.waitForReadyRead(20000));
    EXPECT_EQ(probe.readAllStandardOutput(), "ready\n");
    const bool ended = probe.waitForFinished(20000);
    if (!ended) {
        probe.kill();
        probe.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the process waited for the stuck job";
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 7);
}

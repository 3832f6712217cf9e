/*
 * Tracks real child processes in a registry and checks that it counts the ones running and can end
 * them all. The children are `sleep` and `sh` commands, so the tests need a Unix-like system. A
 * process may be handed to track before or after its start; stopAll first asks children to
 * terminate and kills those still there after the grace time. It also has to cope with what a
 * finished signal sets off, such as a deletion or the start of another child.
 */
#include "foundation/child_processes.h"

#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <memory>

using namespace vantrel::foundation;
using vantrel::testing::waitUntil;

namespace {

// The default of 30 seconds outlasts the waits in these tests, so such a child ends early only
// because something stopped it.
std::unique_ptr<QProcess> startSleep(const QStringList& arguments = {QStringLiteral("30")})
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("sleep"), arguments);
    EXPECT_TRUE(process->waitForStarted());
    return process;
}

} // namespace

TEST(ChildProcesses, TrackedWhileRunningAndUntrackedAfterExitOrDestruction)
{
    ChildProcesses children;
    auto quick = startSleep({QStringLiteral("0.1")});
    auto longer = startSleep();
    children.track(quick.get());
    children.track(longer.get());
    children.track(longer.get()); // twice is once
    EXPECT_EQ(children.runningCount(), 2);

    // The exit is noticed through the event loop, so the count is waited for and not read at once.
    ASSERT_TRUE(waitUntil([&] { return children.runningCount() == 1; }));
    EXPECT_EQ(quick->state(), QProcess::NotRunning);

    // Destroyed while running: gone from the registry, and stopAll has nothing to touch.
    longer->kill();
    longer->waitForFinished();
    longer.reset();
    quick.reset();
    EXPECT_EQ(children.runningCount(), 0);
    children.stopAll();
}

TEST(ChildProcesses, FailedStartIsNotTracked)
{
    ChildProcesses children;
    QProcess missing;
    // Tracked before the start, so the registry has to take the failed start as an end of its own:
    // no run ever began that could finish.
    children.track(&missing);
    missing.start(QStringLiteral("/nonexistent/vantrel-tool"), {});
    EXPECT_FALSE(missing.waitForStarted());
    EXPECT_EQ(children.runningCount(), 0);
    children.stopAll(); // must not touch the failed one
}

TEST(ChildProcesses, StopAllEndsRunningChildrenAndKillsOneIgnoringTerminate)
{
    ChildProcesses children;
    auto first = startSleep();
    auto second = startSleep();
    QProcess stubborn;
    // An ignored signal stays ignored across exec, so the sleep ignores TERM too. The exec also
    // keeps it in the same process; without it the kill would hit the shell and leave the sleep
    // running.
    stubborn.start(QStringLiteral("sh"),
                   {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo ready; exec sleep 30")});
    ASSERT_TRUE(stubborn.waitForStarted());
    // The trap must be in place before the terminate signal is sent.
    ASSERT_TRUE(waitUntil([&] { return stubborn.canReadLine(); }));
    children.track(first.get());
    children.track(&stubborn);
    children.track(second.get());
    ASSERT_EQ(children.runningCount(), 3);

    // The short grace time is what the stubborn child uses up before it is killed.
    children.stopAll(std::chrono::milliseconds(300));

    EXPECT_EQ(children.runningCount(), 0);
    for (QProcess* process : {first.get(), second.get(), &stubborn}) {
        EXPECT_EQ(process->state(), QProcess::NotRunning);
        EXPECT_EQ(process->exitStatus(), QProcess::CrashExit);
    }
    // For a child ended by a signal the exit code here is the signal's number, which tells the two
    // asked to terminate from the one that had to be killed.
    EXPECT_EQ(first->exitCode(), SIGTERM);
    EXPECT_EQ(second->exitCode(), SIGTERM);
    EXPECT_EQ(stubborn.exitCode(), SIGKILL);
}

TEST(ChildProcesses, StopAllSurvivesChildrenDeletedWhenTheyFinish)
{
    // The way the tool runs own their process: deleteLater from finished.
    ChildProcesses children;
    // The QPointer turns null when the process is deleted, which is how the last check sees the
    // deletion without touching a dead object.
    QPointer<QProcess> process = new QProcess;
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(process->waitForStarted());
    children.track(process);

    children.stopAll();
    EXPECT_EQ(children.runningCount(), 0);
    // Delivers a deletion still pending from the finished signal now, as the test does not return
    // to an event loop that would do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(process.isNull());
}

TEST(ChildProcesses, StopAllEndsTheChildThatAFinishedOneStartsAndLaterOnes)
{
    // A cut run starts the next clip when one ends, also when it ended by being stopped.
    ChildProcesses children;
    auto first = startSleep();
    QProcess next;
    // With next as the context object the connection ends when next is destroyed, which happens
    // before first because it was declared later. The lambda therefore never runs on a dead
    // process.
    QObject::connect(first.get(), &QProcess::finished, &next, [&] {
        children.track(&next);
        next.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    });
    children.track(first.get());

    // The second sleep starts while this call is under way, so a list of children taken once at
    // the beginning would miss it.
    children.stopAll(std::chrono::milliseconds(500));
    EXPECT_EQ(children.runningCount(), 0);
    EXPECT_EQ(next.state(), QProcess::NotRunning);
    EXPECT_EQ(next.exitStatus(), QProcess::CrashExit);

    // No second stopAll is called: after the first one the registry itself ends a child that
    // starts later. The five-second wait is far shorter than the sleep, so a natural end cannot
    // pass for it.
    QProcess late;
    children.track(&late);
    late.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(late.waitForStarted());
    ASSERT_TRUE(late.waitForFinished(5000));
    EXPECT_EQ(late.exitStatus(), QProcess::CrashExit);
}

/*
 * Checks how worker messages travel from a posting thread to the UI thread: their order, the
 * thread they arrive on, and what closing the channel does to messages already queued. Delivery
 * needs the event loop to run, so the WorkerReplies tests post first and then spin waitUntil
 * before they judge the outcome. The last test pins the recognizer's thread count to its bounds.
 */
#include "sources/speech_worker.h"

#include "test_event_loop.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace vantrel::sources;
using vantrel::testing::waitUntil;

namespace {

double startOf(const WorkerMessage& message)
{
    return std::get<WorkerWindow>(message).start;
}

} // namespace

TEST(WorkerReplies, MessagesPostedFromAWorkerThreadArriveOnTheUiThreadInOrder)
{
    std::vector<WorkerMessage> received;
    std::vector<bool> onUiThread;
    QThread* const ui = QThread::currentThread();
    auto replies = std::make_shared<WorkerReplies>([&](WorkerMessage message) {
        onUiThread.push_back(QThread::currentThread() == ui);
        received.push_back(std::move(message));
    });
    std::thread worker([replies] {
        for (int i = 0; i < 200; ++i)
            replies->post(WorkerWindow {i * 20.0, (i + 1) * 20.0, {}});
        replies->post(WorkerExit {});
    });
    worker.join();
    // The join above means all 201 posts are over, yet this thread has not run its event loop
    // since, so a message delivered directly by post would already show here.
    EXPECT_TRUE(received.empty()) << "nothing is delivered from inside post";
    ASSERT_TRUE(waitUntil([&] { return received.size() == 201; }));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(startOf(received[size_t(i)]), i * 20.0);
    EXPECT_TRUE(std::holds_alternative<WorkerExit>(received.back()));
    EXPECT_EQ(std::count(onUiThread.begin(), onUiThread.end(), false), 0);
}

TEST(WorkerReplies, NothingReachesTheReceiverAfterClose)
{
    int received = 0;
    auto replies = std::make_shared<WorkerReplies>([&](WorkerMessage) { ++received; });
    replies->post(WorkerExit {}); // already queued when the channel closes
    replies->close();
    replies->post(WorkerExit {});
    EXPECT_TRUE(replies->isClosed());
    // A marker channel posted after both shows that the queued calls have run.
    bool marker = false;
    auto after = std::make_shared<WorkerReplies>([&](WorkerMessage) { marker = true; });
    after->post(WorkerExit {});
    ASSERT_TRUE(waitUntil([&] { return marker; }));
    EXPECT_EQ(received, 0);
}

TEST(WorkerReplies, TheReceiverMayCloseItsOwnChannel)
{
    int received = 0;
    // Declared before it is assigned because the receiver captures it by reference; the first post
    // comes after the assignment, so the receiver finds its own channel in it.
    std::shared_ptr<WorkerReplies> replies;
    replies = std::make_shared<WorkerReplies>([&](WorkerMessage) {
        ++received;
        replies->close();
    });
    replies->post(WorkerExit {});
    replies->post(WorkerExit {});
    bool marker = false;
    auto after = std::make_shared<WorkerReplies>([&](WorkerMessage) { marker = true; });
    after->post(WorkerExit {});
    ASSERT_TRUE(waitUntil([&] { return marker; }));
    EXPECT_EQ(received, 1);
}

TEST(RecognizerThreads, BetweenOneAndEight)
{
    const int threads = recognizerThreads();
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, 8);
    // A machine that reports 16 threads gives 8, and one that reports 2 gives 2.
    EXPECT_EQ(threads, std::min(8, std::max(1, QThread::idealThreadCount())));
}

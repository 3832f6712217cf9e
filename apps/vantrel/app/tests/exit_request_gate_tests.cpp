#include "app/exit_request_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;

// Generous: a wait that ends by itself means a fault, so only the failing run pays for it.
constexpr auto kLong = 20s;

// What happened, in order, from any thread.
class Events
{
public:
    void add(const std::string& event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// The orderly shutdown as the hook's owner runs it: asked for, it saves on a thread of its own
// once the test lets it, and then the hook goes.
struct FakeShutdown {
    FakeShutdown(ExitRequestGate& g, Events& e)
        : gate(g)
        , events(e)
    {
    }
    ExitRequestGate& gate;
    Events& events;
    std::promise<void> asked;
    std::promise<void> mayFinish;
    std::thread worker;

    void open()
    {
        gate.open(this, [this] {
            events.add("asked");
            worker = std::thread([this] {
                mayFinish.get_future().wait();
                events.add("saved");
                gate.close(this);
            });
            asked.set_value();
        });
    }
    ~FakeShutdown()
    {
        if (worker.joinable())
            worker.join();
    }
};

// Until the process ends: the test plays that end, at the latest when it leaves the scope.
struct ProcessEnd {
    std::promise<void> ends;
    std::shared_future<void> ended = ends.get_future().share();
    std::once_flag once;
    std::atomic<long long> limitMs = 0;
    ExitRequestGate::Hold hold()
    {
        return [this](std::chrono::milliseconds limit) {
            limitMs = limit.count();
            ended.wait();
        };
    }
    void end()
    {
        std::call_once(once, [this] { ends.set_value(); });
    }
    struct AtExit {
        ProcessEnd& end;
        ~AtExit() { end.end(); }
    };
};

TEST(ExitRequestGate, AClosedConsoleIsHeldPastTheOrderlyShutdownUntilTheProcessEnds)
{
    ProcessEnd end;
    ExitRequestGate gate(end.hold());
    Events events;
    FakeShutdown shutdown{gate, events};
    shutdown.open();

    auto handler = std::async(std::launch::async, [&] {
        const bool handled = gate.request(true, kLong);
        events.add("handler returned");
        return handled;
    });
    const ProcessEnd::AtExit endsAtLast{end};
    ASSERT_EQ(shutdown.asked.get_future().wait_for(kLong), std::future_status::ready);
    shutdown.mayFinish.set_value();
    shutdown.worker.join();
    // The owner is gone, its teardown goes on: the system would end the process if the
    // handler returned now.
    EXPECT_EQ(gate.held(), 1);
    EXPECT_EQ(handler.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(end.limitMs, std::chrono::milliseconds(kLong).count());
    end.end();
    ASSERT_EQ(handler.wait_for(kLong), std::future_status::ready);
    EXPECT_TRUE(handler.get());
    EXPECT_EQ(gate.held(), 0);
    EXPECT_EQ(events.all(), (std::vector<std::string>{"asked", "saved", "handler returned"}));
}

TEST(ExitRequestGate, CtrlCAsksAndReturnsAtOnce)
{
    ExitRequestGate gate([](std::chrono::milliseconds) { ADD_FAILURE() << "Ctrl+C was held"; });
    std::atomic<int> asked = 0;
    gate.open(&asked, [&] { ++asked; });
    EXPECT_TRUE(gate.request(false, kLong));
    EXPECT_EQ(asked, 1);
    gate.close(&asked);
}

TEST(ExitRequestGate, AShutdownThatNeverEndsHoldsTheHandlerOnlyUntilTheLimit)
{
    ExitRequestGate gate;
    int owner = 0;
    gate.open(&owner, [] {});
    EXPECT_TRUE(gate.request(true, 50ms));
    gate.close(&owner);
}

TEST(ExitRequestGate, NoOwnerLeavesTheSystemsDefaultAndAGoneOwnerIsNeverCalled)
{
    ExitRequestGate gate;
    EXPECT_FALSE(gate.request(true, kLong)); // before any owner: nothing to save

    int owner = 0;
    auto alive = std::make_shared<bool>(true);
    int calls = 0;
    gate.open(&owner, [&calls, alive] {
        EXPECT_TRUE(*alive);
        ++calls;
    });
    gate.close(&owner);
    *alive = false;
    EXPECT_FALSE(gate.request(true, kLong));
    EXPECT_EQ(calls, 0);
}

TEST(ExitRequestGate, AnEarlierOwnersCloseLeavesTheLaterOwner)
{
    ExitRequestGate gate;
    int first = 0;
    int second = 0;
    int secondCalls = 0;
    gate.open(&first, [] { ADD_FAILURE() << "the replaced owner was asked"; });
    gate.open(&second, [&] { ++secondCalls; });
    gate.close(&first);
    EXPECT_TRUE(gate.request(false, kLong));
    EXPECT_EQ(secondCalls, 1);
    gate.close(&second);
}

TEST(ExitRequestGate, ClosingWaitsForARequestBeingForwarded)
{
    ExitRequestGate gate;
    int owner = 0;
    Events events;
    std::promise<void> forwarding;
    std::promise<void> mayReturn;
    gate.open(&owner, [&] {
        forwarding.set_value();
        mayReturn.get_future().wait();
        events.add("forwarded");
    });
    auto handler = std::async(std::launch::async, [&] { return gate.request(false, kLong); });
    ASSERT_EQ(forwarding.get_future().wait_for(kLong), std::future_status::ready);
    auto closing = std::async(std::launch::async, [&] {
        gate.close(&owner);
        events.add("closed");
    });
    // The owner must not go while its request is still running.
    EXPECT_EQ(closing.wait_for(200ms), std::future_status::timeout);
    mayReturn.set_value();
    ASSERT_EQ(closing.wait_for(kLong), std::future_status::ready);
    ASSERT_EQ(handler.wait_for(kLong), std::future_status::ready);
    EXPECT_TRUE(handler.get());
    EXPECT_EQ(events.all(), (std::vector<std::string>{"forwarded", "closed"}));

    // A request that came before the owner went still counts: a later close event waits too.
    EXPECT_TRUE(gate.request(true, 50ms));
}

} // namespace
} // namespace vantrel::app

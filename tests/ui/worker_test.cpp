// The worker mechanism without Qt: a test "user-interface thread" runs what
// jobs hand it, so ThreadSanitizer sees every access.

#include "platform/ui/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

using namespace std::chrono_literals;
using posmaint::ui::UiDispatcher;
using posmaint::ui::WorkerContext;
using posmaint::ui::WorkerSet;

namespace {

// A queue that the test's own thread drains, standing in for the event loop.
class QueueDispatcher final : public UiDispatcher {
public:
    void post(std::function<void()> fn) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(fn));
        }
        m_posted.notify_all();
    }
    // Runs queued calls until `done` holds or `timeout` passes.
    template <class Pred> bool runUntil(Pred done, std::chrono::milliseconds timeout = 5s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_mutex);
                // Short waits: `done` may turn true without anything posted.
                if (!m_posted.wait_for(lock, 10ms, [&] { return !m_queue.empty(); })) {
                    if (std::chrono::steady_clock::now() >= end)
                        return done();
                    continue;
                }
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
        }
        return true;
    }
    std::size_t pending()
    {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }
    void runAll()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty())
                    return;
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_queue;
};

} // namespace

TEST(WorkerSet, InvokeRunsOnTheDispatcherThreadAndWaits)
{
    QueueDispatcher ui;
    WorkerSet workers(ui);
    std::vector<int> labels; // touched on the test thread only
    std::atomic<bool> finished{false};
    std::atomic<int> invokeResults{0};
    workers.start([&](WorkerContext &context) {
        for (int i = 0; i < 5; ++i) {
            if (context.invoke([&labels, i] { labels.push_back(i); }))
                ++invokeResults;
        }
        finished = true;
    });
    ASSERT_TRUE(ui.runUntil([&] { return finished.load(); }));
    workers.joinAll();
    EXPECT_EQ(labels, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(invokeResults.load(), 5);
    EXPECT_EQ(workers.running(), 0);
}

TEST(WorkerSet, CancelWakesAJobWaitingForTheUserInterfaceThread)
{
    // The user-interface thread never runs the queue here, as when it is busy
    // closing the window: cancelAll must still let the job end, and the
    // pending call must never run afterwards.
    QueueDispatcher ui;
    WorkerSet workers(ui);
    std::atomic<bool> invoked{false};
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    workers.start([&](WorkerContext &context) {
        invoked = true;
        result = context.invoke([&] { ran = true; }) ? 1 : 0;
    });
    while (!invoked.load() || ui.pending() == 0)
        std::this_thread::yield();
    workers.cancelAll();
    workers.joinAll();
    EXPECT_EQ(result.load(), 0);
    ui.runAll();
    EXPECT_FALSE(ran.load());
}

TEST(WorkerSet, CancelEndsASleepingJobAndDropsItsPostedCalls)
{
    QueueDispatcher ui;
    WorkerSet workers(ui);
    std::atomic<bool> posted{false};
    std::atomic<bool> ran{false};
    std::atomic<bool> sawCancel{false};
    workers.start([&](WorkerContext &context) {
        context.post([&] { ran = true; });
        posted = true;
        // A long job: only cancellation ends this sleep in time.
        sawCancel = context.sleepUnlessCancelled(60s);
        EXPECT_TRUE(context.cancelled());
    });
    while (!posted.load())
        std::this_thread::yield();
    workers.cancelAll();
    workers.joinAll();
    EXPECT_TRUE(sawCancel.load());
    ui.runAll();
    EXPECT_FALSE(ran.load());
}

TEST(WorkerSet, DestructionCancelsAndJoinsRunningJobs)
{
    QueueDispatcher ui;
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    {
        WorkerSet workers(ui);
        workers.start([&](WorkerContext &context) {
            started = true;
            context.sleepUnlessCancelled(60s);
            ended = true;
        });
        while (!started.load())
            std::this_thread::yield();
    }
    EXPECT_TRUE(ended.load());
}

TEST(WorkerSet, FinishedJobsAreReapedWhenTheNextStarts)
{
    QueueDispatcher ui;
    WorkerSet workers(ui);
    for (int i = 0; i < 20; ++i) {
        std::atomic<bool> done{false};
        workers.start([&](WorkerContext &) { done = true; });
        while (workers.running() > 0)
            std::this_thread::yield();
        EXPECT_TRUE(done.load());
    }
    workers.joinAll();
}

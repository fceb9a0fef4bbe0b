#pragma once

// Worker threads that never touch a widget. A job hands the user-interface
// thread what to set or to show (post, invoke) and, where it must wait for
// that, waits in a way that cancellation ends. The user-interface thread
// never waits for a job that may be waiting for it: it cancels first
// (cancelAll), which wakes every such wait, and only then joins.
//
// This core needs no Qt; QtUiDispatcher connects it to the Qt event loop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace posmaint::ui {

// Runs functions on the user-interface thread, later, in order.
class UiDispatcher {
public:
    virtual ~UiDispatcher() = default;
    virtual void post(std::function<void()> fn) = 0;
};

class WorkerContext {
public:
    bool cancelled() const;
    // Runs fn on the user-interface thread and waits until it has run. When
    // the job is cancelled first, returns false and fn never runs.
    bool invoke(std::function<void()> fn);
    // Runs fn on the user-interface thread without waiting; dropped when the
    // job is cancelled before it runs.
    void post(std::function<void()> fn);
    // Sleeps up to `timeout`; true when cancelled meanwhile.
    bool sleepUnlessCancelled(std::chrono::nanoseconds timeout);

private:
    friend class WorkerSet;
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
        bool finished = false;
    };
    WorkerContext(std::shared_ptr<State> state, UiDispatcher &dispatcher)
        : m_state(std::move(state)),
          m_dispatcher(dispatcher)
    {
    }
    std::shared_ptr<State> m_state;
    UiDispatcher &m_dispatcher;
};

class WorkerSet {
public:
    using Job = std::function<void(WorkerContext &)>;

    explicit WorkerSet(UiDispatcher &dispatcher);
    // Cancels and joins whatever still runs.
    ~WorkerSet();
    WorkerSet(const WorkerSet &) = delete;
    WorkerSet &operator=(const WorkerSet &) = delete;

    // Starts the job on a new thread at once. User-interface thread only.
    void start(Job job);
    // Cancels every running job. User-interface thread only.
    void cancelAll();
    // Waits until every job has ended. Call cancelAll() first, or make sure
    // no job waits for the user-interface thread.
    void joinAll();
    // Jobs that have not ended yet.
    int running() const { return m_running.load(); }

private:
    struct Worker {
        std::shared_ptr<WorkerContext::State> state;
        std::thread thread;
    };
    void reapFinished();

    UiDispatcher &m_dispatcher;
    std::list<Worker> m_workers;
    std::atomic<int> m_running{0};
};

} // namespace posmaint::ui

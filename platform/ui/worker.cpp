/*
 * Runs jobs on their own threads around one shared State per job: a mutex-guarded cancelled and
 * finished flag and a condition variable that both cancellation and completed user-interface calls
 * signal. WorkerSet owns the threads and sets the flags; each thread builds its WorkerContext,
 * whose closures are posted through the UiDispatcher and check the cancelled flag before running.
 */
#include "platform/ui/worker.h"

namespace posmaint::ui {

bool WorkerContext::cancelled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

bool WorkerContext::invoke(std::function<void()> fn)
{
    // done is shared because the posted closure can run after invoke has already returned on
    // cancellation.
    auto done = std::make_shared<bool>(false);
    auto state = m_state;
    m_dispatcher.post([state, done, fn = std::move(fn)] {
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled)
                return;
        }
        // Cancellation happens on this same thread, so it cannot start while
        // fn runs.
        fn();
        {
            std::lock_guard lock(state->mutex);
            *done = true;
        }
        state->changed.notify_all();
    });
    std::unique_lock lock(m_state->mutex);
    // Wakes when the user-interface thread sets done or cancelAll sets cancelled; if both
    // happened, done decides, so the result is true.
    m_state->changed.wait(lock, [&] { return *done || m_state->cancelled; });
    return *done;
}

void WorkerContext::post(std::function<void()> fn)
{
    auto state = m_state;
    m_dispatcher.post([state, fn = std::move(fn)] {
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled)
                return;
        }
        fn();
    });
}

bool WorkerContext::sleepUnlessCancelled(std::chrono::nanoseconds timeout)
{
    std::unique_lock lock(m_state->mutex);
    // wait_for with a predicate returns the predicate's value, so a plain timeout yields false.
    return m_state->changed.wait_for(lock, timeout, [&] { return m_state->cancelled; });
}

WorkerSet::WorkerSet(UiDispatcher &dispatcher) : m_dispatcher(dispatcher) {}

WorkerSet::~WorkerSet()
{
    cancelAll();
    joinAll();
}

void WorkerSet::start(Job job)
{
    // Joining threads that have already ended keeps the list from growing by one entry per job.
    reapFinished();
    auto state = std::make_shared<WorkerContext::State>();
    ++m_running;
    Worker &worker = m_workers.emplace_back();
    worker.state = state;
    worker.thread = std::thread([this, state, job = std::move(job)] {
        WorkerContext context(state, m_dispatcher);
        job(context);
        {
            std::lock_guard lock(state->mutex);
            state->finished = true;
        }
        // The count drops only after finished is set, so running() can still count a job that
        // reapFinished would already join.
        --m_running;
    });
}

void WorkerSet::cancelAll()
{
    for (Worker &worker : m_workers) {
        {
            std::lock_guard lock(worker.state->mutex);
            worker.state->cancelled = true;
        }
        worker.state->changed.notify_all();
    }
}

void WorkerSet::joinAll()
{
    for (Worker &worker : m_workers)
        if (worker.thread.joinable())
            worker.thread.join();
    m_workers.clear();
}

void WorkerSet::reapFinished()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        bool finished;
        {
            std::lock_guard lock(it->state->mutex);
            finished = it->state->finished;
        }
        if (finished) {
            // finished is set just before the thread function returns, so this join waits only for
            // those last steps.
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace posmaint::ui

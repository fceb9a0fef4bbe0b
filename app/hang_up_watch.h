#pragma once

// Tells the window when the open port's device goes away (unplugged, hung
// up, the network printer closed the connection), from a thread of its own
// that waits beside the port's commands and never reads or writes a byte.

#include "platform/port/port.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace posmaint {

class HangUpWatch {
public:
    // `onGone` runs once, on `context`'s thread, unless the watch ended first.
    // The context outlives the watch (its owner destroys the watch first).
    HangUpWatch(std::shared_ptr<port::Port> port, QObject *context, std::function<void()> onGone);
    // Ends the watch. Quick once the port was released or interrupted (its
    // wait wakes); otherwise within one look (half a second).
    ~HangUpWatch();
    HangUpWatch(const HangUpWatch &) = delete;
    HangUpWatch &operator=(const HangUpWatch &) = delete;

private:
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    std::thread m_thread;
};

} // namespace posmaint

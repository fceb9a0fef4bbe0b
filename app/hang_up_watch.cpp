#include "app/hang_up_watch.h"

#include <QMetaObject>

#include <chrono>

namespace posmaint {

HangUpWatch::HangUpWatch(std::shared_ptr<port::Port> port, QObject *context, std::function<void()> onGone)
{
    m_thread = std::thread([port = std::move(port), stop = m_stop, context,
                            onGone = std::move(onGone)] {
        for (;;) {
            const port::PortError e = port->waitForHangUp(std::chrono::milliseconds(500));
            if (stop->load())
                return;
            if (e == port::PortError::TimedOut)
                continue;
            if (e == port::PortError::DeviceGone) {
                // The destructor joins this thread before the context dies, so
                // the context is still there; the flag is looked at again on
                // its thread, where the watch may have ended meanwhile.
                QMetaObject::invokeMethod(
                    context, [stop, onGone] {
                        if (!stop->load())
                            onGone();
                    },
                    Qt::QueuedConnection);
            }
            return; // gone, released, or a failure that ends the watch too
        }
    });
}

HangUpWatch::~HangUpWatch()
{
    m_stop->store(true);
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace posmaint

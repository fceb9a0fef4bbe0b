#include "platform/ui/device_watch.h"

#include <QPointer>
#include <QSocketNotifier>

namespace posmaint::ui {

DeviceWatch::DeviceWatch(std::unique_ptr<port::DeviceMonitor> monitor, QObject *parent)
    : QObject(parent),
      m_monitor(std::move(monitor))
{
    if (!m_monitor)
        return;
    m_devices = m_monitor->devices();
    if (const int fd = m_monitor->eventFd(); fd >= 0) {
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &DeviceWatch::takeEvents);
    }
}

DeviceWatch::~DeviceWatch()
{
    // The notifier goes before the monitor that owns its descriptor.
    delete m_notifier;
}

void DeviceWatch::takeEvents()
{
    const std::vector<port::DeviceEvent> events = m_monitor->takeEvents();
    if (events.empty())
        return;
    m_devices = m_monitor->devices();
    // A receiver may delete this watch (closing the window, say).
    const QPointer<DeviceWatch> alive(this);
    for (const port::DeviceEvent &event : events) {
        switch (event.kind) {
        case port::DeviceEvent::Kind::Added:
            Q_EMIT deviceAdded(event.device);
            break;
        case port::DeviceEvent::Kind::Removed:
            Q_EMIT deviceRemoved(event.device);
            break;
        case port::DeviceEvent::Kind::Changed:
            Q_EMIT deviceChanged(event.device);
            break;
        }
        if (!alive)
            return;
    }
    Q_EMIT devicesChanged();
}

} // namespace posmaint::ui

#pragma once

#include "platform/ui/worker.h"

#include <QObject>

namespace posmaint::ui {

// Posts to the thread of `context` through its event queue. The context must
// outlive every WorkerSet that uses this dispatcher.
class QtUiDispatcher final : public UiDispatcher {
public:
    explicit QtUiDispatcher(QObject *context) : m_context(context) {}
    void post(std::function<void()> fn) override
    {
        QMetaObject::invokeMethod(m_context, std::move(fn), Qt::QueuedConnection);
    }

private:
    QObject *m_context;
};

} // namespace posmaint::ui

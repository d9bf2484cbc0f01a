#pragma once

#include <functional>

#include <QObject>

#include "common/port/executor.h"

namespace velk::share {

// The main thread as Qt runs it: tasks posted from any thread run in order on the thread
// that created this object, from its event loop. Tasks still queued when it is destroyed
// are dropped.
class QtMainThread final : public Executor {
public:
    QtMainThread() = default;
    QtMainThread(const QtMainThread&) = delete;
    QtMainThread& operator=(const QtMainThread&) = delete;

    void post(std::function<void()> task) override;

private:
    QObject receiver_;
};

}  // namespace velk::share

/*
 * Queues tasks through Qt's event loop, so one posted from the main thread never runs inside
 * post().
 */
#include "share/sheet/qt_main_thread.h"

#include <utility>

#include <QMetaObject>

namespace velk::share {

void QtMainThread::post(std::function<void()> task) {
    QMetaObject::invokeMethod(&receiver_, std::move(task), Qt::QueuedConnection);
}

}  // namespace velk::share

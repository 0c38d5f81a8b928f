// Watches the window system for native windows of ours that another program destroyed. On X11
// another client can destroy our windows (XDestroyWindow); Qt itself goes on as if the window
// were there, so the front end has to hear of it here.
#pragma once

#include <functional>
#include <utility>

#include <QAbstractNativeEventFilter>
#include <QtGui/qwindowdefs.h>

namespace uiqt {

class NativeWindowWatch : public QAbstractNativeEventFilter {
  public:
    // gone is told the native id of each window that the window system reports destroyed: one
    // that another client destroyed, or one that a request found no longer there. It is told of
    // every window, ours or not, maybe more than once, on the GUI thread, while Qt handles the
    // event: it should only take note.
    explicit NativeWindowWatch(std::function<void(WId)> gone) : gone_(std::move(gone)) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    std::function<void(WId)> gone_;
};

} // namespace uiqt

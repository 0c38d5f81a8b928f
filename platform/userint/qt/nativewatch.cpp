#include "platform/userint/qt/nativewatch.h"

#include <cstdint>

#include <QByteArray>

#if __has_include(<xcb/xproto.h>)
#include <xcb/xproto.h>
#define UIQT_WATCH_XCB 1
#endif

namespace uiqt {

bool NativeWindowWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#ifdef UIQT_WATCH_XCB
    // Qt's xcb platform passes every event and error of the X connection here. A top-level
    // window selects StructureNotify, so its destruction comes as a DestroyNotify; a request
    // that Qt sends to a window that is no longer there comes back as a BadWindow error.
    if (eventType != QByteArrayLiteral("xcb_generic_event_t") || message == nullptr) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_DESTROY_NOTIFY) {
        gone_(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
    } else if (type == 0) {
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
        if (error->error_code == XCB_WINDOW) {
            gone_(error->resource_id);
        }
    }
#else
    (void)eventType;
    (void)message;
#endif
    return false; // Qt handles the event as ever
}

} // namespace uiqt

// Hand-over of a record's value between the operator's entry, the request schedule and the
// reply parser.
#include "link/handover.h"

#include <mutex>

namespace {
std::mutex handoverMutex;
} // namespace

void requestWrite(DataItem& item, double value) {
    const std::lock_guard<std::mutex> lock(handoverMutex);
    item.value = value;
    item.write_request = 1;
}

bool takeWrite(DataItem& item, double& value) {
    const std::lock_guard<std::mutex> lock(handoverMutex);
    if (item.write_request != 1) {
        return false;
    }
    item.write_request = 0;
    value = item.value;
    return true;
}

void storeReplyValue(DataItem& item, double value) {
    const std::lock_guard<std::mutex> lock(handoverMutex);
    if (item.write_request != 1) {
        item.value = value;
    }
    item.updated = 1;
}

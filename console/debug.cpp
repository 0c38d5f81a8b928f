// The debug panel: its 15 OK buttons write the records of dataItem6, and a page change reads
// the table again.
#include <cstddef>

#include "console/console.h"
#include "console/okbutton.h"
#include "debug.h"
#include "platform/userint/userint.h"

namespace {

using enum Entry;

// Page 0 is DBG_TAB1, page 1 DBG_TAB2; the record is the button's number less one.
constexpr OkButton kDebugOkButtons[] = {
    {"debug_tab1_send_1", 0, 0, DBG_TAB1_NUMERIC_SET_1, plain},
    {"debug_tab1_send_2", 0, 1, DBG_TAB1_NUMERIC_SET_2, plain},
    {"debug_tab2_send_3", 1, 2, DBG_TAB2_BINARYSWITCH_3, setting},
    {"debug_tab2_send_4", 1, 3, DBG_TAB2_RING_4, setting},
    {"debug_tab2_send_5", 1, 4, DBG_TAB2_NUMERIC_SET_5, scaled},
    {"debug_tab1_send_6", 0, 5, DBG_TAB1_NUMERIC_SET_6, plain},
    {"debug_tab1_send_7", 0, 6, DBG_TAB1_BINARYSWITCH_7, setting},
    {"debug_tab1_send_8", 0, 7, DBG_TAB1_BINARYSWITCH_8, setting},
    {"debug_tab2_send_9", 1, 8, DBG_TAB2_NUMERIC_SET_9, scaled},
    {"debug_tab2_send_10", 1, 9, DBG_TAB2_NUMERIC_SET_10, scaled},
    {"debug_tab2_send_11", 1, 10, DBG_TAB2_RING_11, setting},
    {"debug_tab2_send_12", 1, 11, DBG_TAB2_NUMERIC_SET_12, scaled},
    {"debug_tab2_send_13", 1, 12, DBG_TAB2_NUMERIC_SET_13, scaled},
    {"debug_tab2_send_14", 1, 13, DBG_TAB2_NUMERIC_SET_14, scaled},
    {"debug_tab1_send_15", 0, 14, DBG_TAB1_BINARYSWITCH_15, setting},
};
static_assert(std::size(kDebugOkButtons) == kDataItem6Count);

void pressDebugOk(const OkButton& row) {
    pressOkButton(row, panel_debug_tab[row.page], dataItem6[row.record]);
}

} // namespace

void registerDebugPanelCallbacks() {
    registerOkButtons<kDebugOkButtons, pressDebugOk>(
        std::make_index_sequence<std::size(kDebugOkButtons)>{});
}

int refreshDebugTab(int /*panel*/, int /*control*/, int event, void* /*callbackData*/,
                    int /*eventData1*/, int /*eventData2*/) {
    if (event == EVENT_ACTIVE_TAB_CHANGE) {
        dataItem6[0].read_request = 1;
        for (DataItem& item : dataItem6) {
            item.updated = 1;
        }
    }
    return 0;
}

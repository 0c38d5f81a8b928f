// OK buttons of the parameter pages and of the debug panel, made from one table per panel.
//
// Each row ties a button's callback name to its page, its record and the control it reads.
// One callback is instantiated per row and registered under the row's name, so that the panel
// file binds every button by that name.
#pragma once

#include <cstddef>
#include <utility>

#include "link/dataitem.h"
#include "link/handover.h"
#include "platform/userint/userint.h"

// How a row turns what its control holds into the record's raw value.
enum class Entry {
    plain,   // a number, stored as entered
    scaled,  // a number shown with the record's scale, stored as x * scale_den / scale_num
    setting, // a switch or a ring: its integer value
    command, // no control is read: the value 1
};

struct OkButton {
    const char* name;   // the callback's name in the panel file
    int page;           // page index on its panel
    std::size_t record; // record index in the page's table
    int control;        // control read on the page (0 for a command)
    Entry entry;
};

// Reads the row's control on pageHandle into the raw value for item. False when the control
// could not be read: then nothing is written.
inline bool okButtonValue(const OkButton& row, int pageHandle, const DataItem& item, double& raw) {
    switch (row.entry) {
    case Entry::plain:
    case Entry::scaled: {
        double shown = 0.0;
        if (GetCtrlVal(pageHandle, row.control, &shown) < 0) {
            return false;
        }
        raw = row.entry == Entry::scaled ? rawFromDisplay(item, shown) : shown;
        return true;
    }
    case Entry::setting: {
        int setting = 0;
        if (GetCtrlVal(pageHandle, row.control, &setting) < 0) {
            return false;
        }
        raw = static_cast<double>(setting);
        return true;
    }
    case Entry::command:
        raw = 1.0;
        return true;
    }
    return false;
}

// Stores the row's value in item and then sets its write request.
inline void pressOkButton(const OkButton& row, int pageHandle, DataItem& item) {
    double raw = 0.0;
    if (okButtonValue(row, pageHandle, item, raw)) {
        requestWrite(item, raw);
    }
}

template <const OkButton* Table, std::size_t I, void (*Press)(const OkButton&)>
int okButtonCallback(int /*panel*/, int /*control*/, int event, void* /*callbackData*/,
                     int /*eventData1*/, int /*eventData2*/) {
    if (event == EVENT_COMMIT) {
        Press(Table[I]);
    }
    return 0;
}

template <const OkButton* Table, void (*Press)(const OkButton&), std::size_t... I>
void registerOkButtons(std::index_sequence<I...>) {
    (RegisterCtrlCallback(Table[I].name, &okButtonCallback<Table, I, Press>), ...);
}

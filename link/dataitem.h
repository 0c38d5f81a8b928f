// The parameter record, the seven register tables, the access record and the link flags.
//
// Shared between the user-interface thread, the link worker and the display worker without
// locks: every flag is a std::atomic<int32_t> and `value` a std::atomic<double>, so each
// store is seen whole and in program order by the other threads. Producers store `value`
// first and then set `write_request` or `updated`; consumers clear the mark first and then
// read `value`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "link/build.h"

using Flag = std::atomic<std::int32_t>;

struct DataItem {
    std::int32_t address = 0;       // register number, set by the start-up fill only
    std::atomic<double> value{0.0}; // raw register value
    Flag write_request{0};          // 1: value waits to be written (function 6)
    Flag read_request{0};           // 1 on record 0: the table waits to be read (only record
                                    // 0's is looked at; start-up sets it on every record)
    Flag updated{0};                // 1: value waits to be shown
    std::int32_t scale_num = 1;     // display scale; 0 only in the access record, never shown
    std::int32_t scale_den = 1;
};

inline constexpr std::size_t kDataItem1Count = 15;  // registers 2548-2562, page "BASIC"
inline constexpr std::size_t kDataItem2Count = 6;   // 2568-2573, "TEMP"
inline constexpr std::size_t kDataItem3Count = 16;  // 2588-2603, "FUNC"
inline constexpr std::size_t kDataItem4Count = 6;   // 2608-2613, "THROTTLE"
inline constexpr std::size_t kDataItem5Count = 11;  // 2628-2638, "MOTOR"
inline constexpr std::size_t kDataItem6Count = 15;  // 2648-2662, "DEBUG" and the debug panel
inline constexpr std::size_t kDataItemORCount = 26; // 2748-2773, the monitor block

inline constexpr std::int32_t kDataItem1Base = 2548;
inline constexpr std::int32_t kDataItem2Base = 2568;
inline constexpr std::int32_t kDataItem3Base = 2588;
inline constexpr std::int32_t kDataItem4Base = 2608;
inline constexpr std::int32_t kDataItem5Base = 2628;
inline constexpr std::int32_t kDataItem6Base = 2648;
inline constexpr std::int32_t kDataItemORBase = 2748;
inline constexpr std::int32_t kAccessRegister = 4039;

extern DataItem dataItem1[kDataItem1Count];
extern DataItem dataItem2[kDataItem2Count];
extern DataItem dataItem3[kDataItem3Count];
extern DataItem dataItem4[kDataItem4Count];
extern DataItem dataItem5[kDataItem5Count];
extern DataItem dataItem6[kDataItem6Count];
extern DataItem dataItemOR[kDataItemORCount];

// The access record: address 4039 and the access value; every other field is 0, the scale
// fields included (the record is never shown).
extern DataItem communication_password_hci;

// The six page tables in page order, for code that walks them (schedule, page change).
struct PageTable {
    DataItem* items;
    std::size_t count;
};
extern const PageTable kPageTables[6];

// ---- Link flags ---------------------------------------------------------------------------
extern Flag com_idle;                  // 1: the line is free (static 1)
extern Flag comConfigure_success_flag; // 1: the port is open
extern Flag active_comselect;          // number of the port in use
extern Flag query_enable_flag;         // 1: table reads and the monitor poll may be sent
extern Flag hci_commnication_enable;   // 1: the access write has been acknowledged
extern Flag RS232COMThreadStop;        // 1: the link worker is asked to end
extern Flag RS232COMThreadStatue;      // 1: the link worker has ended

// ---- Start-up fill ------------------------------------------------------------------------
// Fills the seven tables, the access record (with accessValue) and the link flags. Runs on
// the user-interface thread before any worker exists.
void fillDataItems(std::uint16_t accessValue);

// Resets every link flag, table and the access record to its static start value, and zeroes
// the request and reply buffers (tests only).
void resetLinkState();

// ---- Display scale ------------------------------------------------------------------------
// Shown = value × scale_num ÷ scale_den; an entered x is stored as x × scale_den ÷ scale_num.
// Double precision, the multiplication first.
double scaledForDisplay(const DataItem& item, double value);
double rawFromDisplay(const DataItem& item, double shown);

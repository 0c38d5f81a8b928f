// State of the monitor display: the monitor table (how the main window shows each monitor
// record), and the five status words that the main window's tables show, which tests read
// after a pass.
#pragma once

#include <cstdint>
#include <span>

#include "link/dataitem.h"

// How the main window shows a record of dataItemOR.
enum class MonitorShow {
    readout,     // a numeric read-out: value * scale_num / scale_den
    ring,        // a ring: the value truncated
    inputTable,  // the input table: bits 0-7 as "HIGH" or "LOW" in column 2, rows 1-8
    outputTable, // the output table: bits 0-3 as "高" or "低" in column 2, rows 1-4
    errorTable,  // the error list: bits 0-15 colour rows firstRow to firstRow + 15 red or black
};

// One row of the monitor table. A status table (input, output, error) redraws only when the
// record's word differs from the word it drew last (`drawn`, one of the status words below).
struct MonitorRow {
    MonitorShow show;
    int control;                   // on the main window
    std::int32_t* drawn = nullptr; // the three tables: the word they show
    int firstRow = 0;              // errorTable: the first of its 16 rows
};

// The monitor table of this build: row i is record i of dataItemOR.
std::span<const MonitorRow, kDataItemORCount> monitorTable();

// The words that the status tables show (record value truncated toward zero); 0 at start.
// Read and written by the display worker alone while it runs; resetConsoleState puts them
// back to 0 while none runs.
extern std::int32_t inputIOstatue;  // record 12, the input table
extern std::int32_t outputIOstatue; // record 13, the output table
extern std::int32_t err1statue;     // records 14, 15, 16, the error list
extern std::int32_t err2statue;
extern std::int32_t err3statue;

// A stored register value as an int, truncated toward zero; NaN gives 0 and values beyond
// the int range give its nearest limit.
std::int32_t truncatedToInt(double value);

// State of the monitor display: the control that shows each monitor record, and the five
// status words that the main window's tables show, which tests read after a pass.
#pragma once

#include <cstdint>

#include "link/dataitem.h"

// Control number on the main window of each record of dataItemOR.
extern std::int32_t queryItemID[kDataItemORCount];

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

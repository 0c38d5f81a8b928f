// The two workers of the console: thread start (InitThread) and the display worker, which
// copies new register values into the controls about five times a second.
#pragma once

#include <atomic>

#include "link/dataitem.h"
#include "platform/runtime/runtime.h"

// Worker handles; 0: not started. Written by InitThread on the user-interface thread.
extern std::atomic<HANDLE> RefreshUIThreadHandle;
extern std::atomic<HANDLE> RS232COMThreadHandle;

extern Flag RefreshUIThreadStop;   // 1: the display worker is asked to end
extern Flag RefreshUIThreadStatue; // 1: the display worker has ended

// Starts the workers that are not running yet: the display worker first, then the link worker.
void InitThread();

// The display worker: a pass (the six pages, then the monitor), a 200 ms sleep, until its stop
// flag is set; then it marks itself ended and returns 0.
int RefreshUIThread(void* unused);
// One pass of the display worker: the six pages, then the monitor.
void RefreshUIThreadPass();

// One table each: writes every marked record of dataItem1 .. dataItem6 into its control(s)
// and clears its mark.
void refreshTABPANEL_1();
void refreshTABPANEL_2();
void refreshTABPANEL_3();
void refreshTABPANEL_4();
void refreshTABPANEL_5();
void refreshTABPANEL_6();
// The monitor block dataItemOR on the main window.
void refreshQUERY();

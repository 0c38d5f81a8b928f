// Thread start and the display worker.
#include "console/ems.h"

#include "link/rs232.h"

std::atomic<HANDLE> RefreshUIThreadHandle{0};
std::atomic<HANDLE> RS232COMThreadHandle{0};
Flag RefreshUIThreadStop{0};
Flag RefreshUIThreadStatue{0};

void InitThread() {
    if (RefreshUIThreadHandle == 0) {
        RefreshUIThreadHandle = CreateThread(nullptr, 0, RefreshUIThread, nullptr, 0, nullptr);
    }
    if (RS232COMThreadHandle == 0) {
        RS232COMThreadHandle = CreateThread(nullptr, 0, RS232COMThread, nullptr, 0, nullptr);
    }
}

void RefreshUIThreadPass() {
    refreshTABPANEL_1();
    refreshTABPANEL_2();
    refreshTABPANEL_3();
    refreshTABPANEL_4();
    refreshTABPANEL_5();
    refreshTABPANEL_6();
    refreshQUERY();
}

int RefreshUIThread(void* /*unused*/) {
    // The stop flag is tested before the first pass and after every sleep, never inside a pass.
    for (;;) {
        ThreadHoldPoint();
        if (RefreshUIThreadStop != 0) {
            break;
        }
        RefreshUIThreadPass();
        Sleep(200);
    }
    RefreshUIThreadStatue = 1;
    return 0;
}

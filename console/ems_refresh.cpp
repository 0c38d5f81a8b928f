// Drawn by the display refresh.
#include "console/ems.h"

void refreshTABPANEL_1() {}
void refreshTABPANEL_2() {}
void refreshTABPANEL_3() {}
void refreshTABPANEL_4() {}
void refreshTABPANEL_5() {}
void refreshTABPANEL_6() {}
void refreshQUERY() {}

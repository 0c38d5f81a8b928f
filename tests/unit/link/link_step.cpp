/*
 * Connects the link to one recording screen shared by the suite, and before each test resets that
 * screen, the test clock, the fake port and the link's state, so that tests start with an open
 * port.
 */
#include "link_step.h"

namespace {
testscreen::RecordingScreen screen;
} // namespace

void LinkStep::SetUpTestSuite() {
    SetLinkScreen(&screen);
}

void LinkStep::SetUp() {
    screen.Reset(0);
    testclock::Use(true);
    testclock::Set(100000);
    fakeport::Reset();
    resetLinkState();
    resetLinkWorkerState();
    fillDataItems(kAccess);
    comConfigure_success_flag = 1;
    active_comselect = kPort;
    hci_commnication_enable = 1;
}

void LinkStep::TearDown() {
    testclock::Use(false);
}

std::vector<Box> LinkStep::boxes() {
    return screen.Boxes();
}

int LinkStep::lamp(LinkLamp which) {
    return screen.Lamp(which);
}

void LinkStep::setLamp(LinkLamp which, int lit) {
    screen.SetLamp(which, lit);
}

#include "link_step.h"

#include <string>

#include "platform/userint/embedded.h"
#include "platform/userint/headless.h"
#include "platform/userint/userint.h"

namespace {

// A main window whose controls 21 and 22 are the transmit and receive lamps.
const std::string& lampPanelText() {
    static const std::string text = [] {
        std::string controls;
        for (int id = 2; id < kLedTransmit; ++id) {
            controls += R"({"constant":"FILL)" + std::to_string(id) +
                        R"(","kind":"text","label":"-","row":0,"col":0},)";
        }
        controls += R"({"constant":"LED_TRANSMIT","kind":"lamp","row":1,"col":0},)";
        controls += R"({"constant":"LED_RECIEVE","kind":"lamp","row":1,"col":1})";
        return R"({"panels":[{"number":1,"constant":"PANEL_MAIN","title":"link","controls":[)" +
               controls + "]}]}";
    }();
    return text;
}

} // namespace

void LinkStep::SetUpTestSuite() {
    ASSERT_EQ(InitCVIRTEEx(nullptr, nullptr, nullptr), 1);
    ui::RegisterPanelFile("linkstep.uir", lampPanelText().data(), lampPanelText().size());
}

void LinkStep::SetUp() {
    headless::Reset();
    headless::SetAutoClose(true);
    const int panel = LoadPanel(0, "linkstep.uir", 1);
    ASSERT_GT(panel, 0);
    testclock::Use(true);
    testclock::Set(100000);
    fakeport::Reset();
    resetLinkState();
    resetLinkWorkerState();
    fillDataItems(kAccess);
    panelMain = panel;
    comConfigure_success_flag = 1;
    active_comselect = kPort;
    hci_commnication_enable = 1;
}

void LinkStep::TearDown() {
    testclock::Use(false);
    headless::Reset();
}

std::vector<Box> LinkStep::boxes() {
    std::vector<Box> result;
    for (const headless::Box& b : headless::Boxes()) {
        result.push_back({b.title, b.text});
    }
    return result;
}

int LinkStep::lamp(int control) {
    int value = -1;
    GetCtrlVal(panelMain, control, &value);
    return value;
}

void LinkStep::setLamp(int control, int value) {
    SetCtrlVal(panelMain, control, value);
}

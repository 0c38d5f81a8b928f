// The headless front end: no window; a test acts as the operator. Its InitCVIRTEEx installs
// it and returns 1; the calling thread becomes the user-interface thread.
//
// A test either runs RunUserInterface on a thread of its own and acts from another thread
// (each action is handed to the loop), or drives everything from the user-interface thread
// (actions run at once; Step serves the loop once). Message boxes are recorded; a test waits
// for one, reads it and closes it, or sets auto-close. No wait here lasts longer than a few
// seconds: a box nobody closes is closed after 20 s with a note on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace headless {

// ---- The operator -------------------------------------------------------------------------
// Each returns true once the action has run on the user-interface thread, false when it has
// not finished within the wait (for example because its callback opened a message box) or
// the target does not exist.
bool Press(int panel, int control);
bool Enter(int panel, int control, double value);
bool ChooseTab(int panel, int tabControl, int pageIndex);
bool ChooseMenu(int panel, int menuItem);
// Text typed into a numeric and not committed: Shown gives it, and the model keeps its value,
// until the core tells of a change of the control (any set of its value, also of the one it
// holds, or an entry), which draws the model's value again. False for a read-out or another
// kind.
bool Type(int panel, int control, const std::string& text);

// ---- What the panels show -----------------------------------------------------------------
double Value(int panel, int control);      // NaN when there is no such control
std::string Shown(int panel, int control); // ring item / switch position text, numeric
                                           // with its decimals (or the text typed into it),
                                           // label of the others
bool LampLit(int panel, int control);
std::string CellText(int panel, int control, int column, int row);
int CellColor(int panel, int control, int column, int row); // -1: no such cell
bool Visible(int panel);

// ---- What the core tells the front end ---------------------------------------------------
// How many times the core has told the front end that the control changed (control 0: that
// the panel itself was loaded, shown, hidden or discarded, or a menu of it changed), since
// the last Reset.
int Changes(int panel, int control = 0);

// ---- Message boxes ------------------------------------------------------------------------
struct Box {
    std::string title;
    std::string text;
};
std::vector<Box> Boxes();                     // every box shown so far, in order
int OpenBoxes();                              // boxes shown and not closed yet
bool WaitBox(Box* box, int timeoutMs = 3000); // until a box is open; gives the latest
bool CloseBox();                              // closes the latest open box; false when none is open
void SetAutoClose(bool on);                   // record boxes and close them at once

// ---- Loop and timers ----------------------------------------------------------------------
bool WaitLoopRunning(int timeoutMs = 3000);
// Serves posted work, operator actions, due timers and workers' boxes once (UI thread).
void Step();
// With the test clock in use: advances it by milliseconds, stopping at each timer's due time
// to fire it on the user-interface thread. False when the test clock is off or the loop did
// not finish the steps within the wait.
bool AdvanceTimers(std::uint32_t milliseconds);

// Discards every panel and forgets boxes, auto-close, the changes counted and the texts typed
// (between tests).
void Reset();

} // namespace headless

// The interface between the user-interface core (model, loader, loop, timers, message boxes)
// and a front end that draws the model and reports what the operator does.
//
// Threads. The core may be changed from any thread. It tells the front end about every change
// through FrontEnd::Changed, on the thread that made the change and never while it holds its
// own lock; Changed must not block: the front end records what changed (coalescing repeated
// changes of one control) and applies it on its GUI thread, where it reads the model afresh
// through the read functions below. Everything else of FrontEnd runs on the user-interface
// thread (the thread of RunUserInterface), except Post and Quit, which any thread may call.
// A worker never waits on the GUI thread, except inside MessagePopup.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// ---- Read access to the model -----------------------------------------------------------
enum class Kind {
    Numeric,
    Ring,
    Switch,
    Button,
    Text,
    Lamp,
    Table,
    Tab,
    Picture,
    Splitter,
    Timer,
};

struct Item {
    std::string text;
    int value = 0;
};

struct Cell {
    std::string text;
    int textColor = 0; // 0xRRGGBB
};

// A copy of one control as it stands. Labels are stored as in the panel file: a leading
// "__" is still there (see DisplayLabel).
struct ControlView {
    int id = 0; // control number, from 2
    Kind kind = Kind::Text;
    std::string constant; // the control's own constant, e.g. "QUITBUTTON"
    std::string label;
    std::string callback; // name of the bound callback, empty when none
    int row = 0, col = 0, rowSpan = 1, colSpan = 1;

    double value = 0; // numeric: the number; ring, switch, lamp: an integer value
    // numeric: the range bounds what the operator may enter; a value the program sets is
    // kept and shown as set, inside the range or not
    bool hasRange = false;
    double min = 0, max = 0;
    int precision = 2;
    bool readOnly = false;
    // ring
    std::vector<Item> items;
    // switch
    std::string onText, offText;
    // lamp
    int onColor = 0x00FF00, offColor = 0xA0A0A0;
    // table: rows x cols cells, cell (column c, row r) from 1 at cells[(r-1)*cols + (c-1)]
    int rows = 0, cols = 0;
    std::vector<std::string> columnLabels;
    std::vector<Cell> cells;
    // tab: the panel handles of its pages, in order, and the page shown
    std::vector<int> pages;
    int activePage = 0;
    // timer
    double interval = 0; // seconds
    bool enabled = false;
    // picture: name of an embedded image (see ImageData)
    std::string image;

    // Ring: index of the item whose value is the ring's value, -1 when none has it.
    // Switch: 1 for on, 0 for off, -1 when the value is neither.
    int ShownItem() const;
    // The item text (ring) or position text (switch) shown; empty when none is shown.
    std::string ShownText() const;
    // The lamp is lit (value not 0).
    bool Lit() const { return value != 0; }
    const Cell* CellAt(int column, int line) const;
};

struct MenuView {
    int id = 0; // menu item number: 2, 3, ... in order
    std::string constant;
    std::string text;
    std::string callback;
    bool dimmed = false;
};

struct MenuBarView {
    int handle = 0; // passed to menu callbacks as the menu bar
    std::string constant;
    std::vector<MenuView> menus;
};

struct PanelView {
    int handle = 0;
    int parent = 0; // 0: top-level; for a tab page the panel that holds its tab control
    bool isTabPage = false;
    std::string file; // panel file name, e.g. "mainwin.uir"
    std::string constant;
    std::string title;
    int columns = 0; // grid columns hint, 0: none
    bool visible = false;
    std::vector<ControlView> controls; // in order: controls[i].id == i + 2
    std::optional<MenuBarView> menuBar;
};

// Handles of all loaded panels (tab pages included), in load order.
std::vector<int> PanelHandles();
std::optional<PanelView> GetPanel(int panel);
std::optional<ControlView> GetControl(int panel, int control);
// A label as shown: without a leading "__"; shortcut gets the letter after it (0 when none).
std::string DisplayLabel(std::string_view label, char* shortcut = nullptr);
// Bytes of an embedded image (PNG), empty when there is none of that name.
std::string_view ImageData(std::string_view name);

// ---- Change notification ----------------------------------------------------------------
// The core tells of what changed the model; a set that leaves the model as it was tells
// nothing, with one exception: a value set into an entry (a numeric that is not read-only, a
// ring, a switch) is told every time. What the operator enters reaches the model only when
// committed (OperatorEnter), so an entry the operator has typed and not committed is the
// front end's alone; on ControlChanged the front end shows the model's value wherever the
// control shows anything else, and a set from the program thus replaces such an entry.
enum class ChangeKind {
    PanelLoaded,    // panel (and its tab pages, each with its own PanelLoaded) now exists
    PanelDiscarded, // panel no longer exists
    PanelShown,
    PanelHidden,
    ControlChanged, // value, items, attribute, cell, active page or timer of `control`
    MenuChanged,    // a menu of the panel's menu bar
};

struct Change {
    ChangeKind kind;
    int panel = 0;
    int control = 0; // ControlChanged only
};

// ---- The front end ----------------------------------------------------------------------
class FrontEnd {
  public:
    virtual ~FrontEnd() = default;
    // Any thread, never under the core's lock; must not block.
    virtual void Changed(const Change& change) = 0;
    // UI thread: runs events, posted tasks and due timers (FireDueTimers) until Quit. A Quit
    // that comes before Run has started makes Run return at once.
    virtual void Run() = 0;
    // Any thread: makes Run return.
    virtual void Quit() = 0;
    // Any thread: runs task on the UI thread soon (also inside a nested modal loop).
    virtual void Post(std::function<void()> task) = 0;
    // UI thread: serves pending events and posted tasks once, without waiting. It fires no
    // timers and takes no operator input that would run a callback (it is called from inside
    // callbacks, for example while SuspendThread waits).
    virtual void ProcessEvents() = 0;
    // UI thread: shows a modal box with an OK button and returns when the operator has
    // closed it. While it is open, a nested loop keeps drawing and serving posted tasks (so
    // ServePendingMessages runs and workers' boxes open on top of it); it fires no timers
    // and the other panels take no input until the box is closed.
    virtual void ShowMessage(const std::string& title, const std::string& text) = 0;
};

// Installs the front end (InitCVIRTEEx of each front end library does this); the object
// lives until the program ends. The calling thread becomes the user-interface thread.
void SetFrontEnd(FrontEnd* frontEnd);
FrontEnd* GetFrontEnd();
// True on the user-interface thread.
bool OnUiThread();

// ---- Timers -----------------------------------------------------------------------------
// The core keeps the timers (interval, enabling, next due time on cvi::clock). The front end
// calls FireDueTimers on the UI thread: each enabled timer whose time has come gets one tick
// (EVENT_TIMER_TICK) and its next due time moves on by its interval. Returns the ticks fired.
int FireDueTimers();
// Milliseconds until the next enabled timer is due (0: due now), -1 when no timer runs.
std::int32_t MsUntilNextTimer();

// ---- Message boxes of workers -----------------------------------------------------------
// UI thread: shows, one after the other, the boxes that workers have raised and waits in
// each until it is closed; then wakes their workers. Returns at once when none is pending.
// The core asks for it by Post when a worker raises a box; front ends call it from their
// nested loops too.
void ServePendingMessages();

// ---- What the operator does (UI thread) -------------------------------------------------
// A value entered into a numeric (clipped to its range), a ring (an item's value) or a switch
// (0 or 1); the control's callback, if any, gets EVENT_COMMIT.
int OperatorEnter(int panel, int control, double value);
// A command button pressed: its callback gets EVENT_COMMIT.
int OperatorPress(int panel, int control);
// A tab page chosen: the page becomes active and, when it changed, the tab control's
// callback gets EVENT_ACTIVE_TAB_CHANGE (event data: old page, new page).
int OperatorChooseTab(int panel, int tabControl, int pageIndex);
// A menu of the panel's menu bar chosen: its callback runs (dimmed menus too).
int OperatorChooseMenu(int panel, int menuItem);

} // namespace ui

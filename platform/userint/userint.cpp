// The user-interface core: the model of panels and controls, the loader, the callback tables,
// timers, message boxes and the event loop calls, which it hands to the installed front end.
#include "platform/userint/userint.h"

#include "platform/userint/embedded.h"
#include "platform/userint/frontend.h"
#include "platform/userint/panelfile.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

namespace ui {
namespace {

// ---- Embedded files and callback tables ---------------------------------------------------
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::string_view, std::less<>> files;
    std::map<std::string, std::string_view, std::less<>> images;
    std::map<std::string, CtrlCallbackPtr, std::less<>> ctrlCallbacks;
    std::map<std::string, MenuCallbackPtr, std::less<>> menuCallbacks;
};

Registry& registry() {
    static Registry r;
    return r;
}

// ---- The model ----------------------------------------------------------------------------
struct Control {
    ControlView v;
    CtrlCallbackPtr callback = nullptr;
    std::int32_t due = 0; // timer: next tick on cvi::clock
};

struct Panel {
    PanelView v; // v.controls stays empty; the controls live in `controls`
    std::vector<Control> controls;
    std::vector<MenuCallbackPtr> menuCallbacks; // by menu index
};

std::mutex modelMutex;
std::map<int, Panel> panels; // guarded by modelMutex
int nextHandle = 1;          // guarded by modelMutex

std::atomic<FrontEnd*> frontEnd{nullptr};
std::atomic<std::thread::id> uiThread{};
std::atomic<int> quitCode{0};

// Changes gathered under the lock and told to the front end after it is released.
class Notes {
  public:
    void Add(ChangeKind kind, int panel, int control = 0) {
        changes_.push_back({kind, panel, control});
    }
    ~Notes() {
        if (FrontEnd* fe = frontEnd.load()) {
            for (const Change& c : changes_) {
                fe->Changed(c);
            }
        }
    }
    Notes() = default;
    Notes(const Notes&) = delete;
    Notes& operator=(const Notes&) = delete;

  private:
    std::vector<Change> changes_;
};

Panel* FindPanel(int handle) {
    const auto it = panels.find(handle);
    return it == panels.end() ? nullptr : &it->second;
}

bool AnyKind(Kind) {
    return true;
}
bool IsTab(Kind kind) {
    return kind == Kind::Tab;
}
bool IsTable(Kind kind) {
    return kind == Kind::Table;
}
bool HoldsValue(Kind k) {
    return k == Kind::Numeric || k == Kind::Ring || k == Kind::Switch || k == Kind::Lamp;
}
bool TakesEntry(Kind k) {
    return k == Kind::Numeric || k == Kind::Ring || k == Kind::Switch;
}

// The opening of every operation on one panel, control or table cell: takes the model's lock,
// looks the target up, and either returns the code that says why it is not there or returns
// what f does with it. The notes that f adds reach the front end after the lock is released.
template <typename F> int WithPanel(int handle, F&& f) {
    Notes notes;
    std::lock_guard lock(modelMutex);
    Panel* p = FindPanel(handle);
    return p == nullptr ? UIE_BAD_HANDLE : f(*p, notes);
}

// The control must be of a kind that accepts says yes to, else it is UIE_BAD_CONTROL too.
template <typename F> int WithControl(int panel, int control, bool (*accepts)(Kind), F&& f) {
    return WithPanel(panel, [&](Panel& p, Notes& notes) -> int {
        if (control < 2 || control - 2 >= static_cast<int>(p.controls.size())) {
            return UIE_BAD_CONTROL;
        }
        Control& c = p.controls[static_cast<std::size_t>(control - 2)];
        return accepts(c.v.kind) ? f(c, notes) : UIE_BAD_CONTROL;
    });
}

// Cell (column, row) of a table control, both from 1.
template <typename F> int WithCell(int panel, int control, Point cell, F&& f) {
    return WithControl(panel, control, IsTable, [&](Control& c, Notes& notes) -> int {
        if (cell.x < 1 || cell.y < 1 || cell.x > c.v.cols || cell.y > c.v.rows) {
            return UIE_BAD_ARGUMENT;
        }
        return f(c.v.cells[static_cast<std::size_t>((cell.y - 1) * c.v.cols + (cell.x - 1))],
                 notes);
    });
}

std::int32_t IntervalMs(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    return ms < 1 ? 1 : ms > 86400000 ? 86400000 : static_cast<std::int32_t>(ms);
}

bool Due(std::int32_t due, std::int32_t now) {
    return cvi::elapsedMs(due, now) >= 0;
}

// A range bounds what the operator may enter; what the program sets is kept as it is.
double ClipToRange(const ControlView& v, double value) {
    return v.hasRange ? std::fmin(std::fmax(value, v.min), v.max) : value;
}

// The stored value stays as it is when set to this one (a NaN over a NaN included), so that
// setting it again tells the front end nothing.
bool SameValue(double stored, double value) {
    return stored == value || (std::isnan(stored) && std::isnan(value));
}

// Looks every callback of a panel description up; on failure says which one on stderr.
bool ResolveCallbacks(const std::string& where, const panelfile::PanelDesc& desc) {
    Registry& r = registry();
    bool ok = true;
    for (const panelfile::ControlDesc& c : desc.controls) {
        if (!c.view.callback.empty() &&
            r.ctrlCallbacks.find(c.view.callback) == r.ctrlCallbacks.end()) {
            std::fprintf(stderr, "userint: %s, control %d (%s): unknown callback \"%s\"\n",
                         where.c_str(), c.view.id, c.view.constant.c_str(),
                         c.view.callback.c_str());
            ok = false;
        }
        int index = 0;
        for (const panelfile::PanelDesc& page : c.pages) {
            ok = ResolveCallbacks(where + ", page " + std::to_string(index++) + " (" +
                                      page.constant + ")",
                                  page) &&
                 ok;
        }
    }
    if (desc.menuBar) {
        for (const MenuView& m : desc.menuBar->menus) {
            if (!m.callback.empty() && r.menuCallbacks.find(m.callback) == r.menuCallbacks.end()) {
                std::fprintf(stderr, "userint: %s, menu %d (%s): unknown callback \"%s\"\n",
                             where.c_str(), m.id, m.constant.c_str(), m.callback.c_str());
                ok = false;
            }
        }
    }
    return ok;
}

// Creates the panel and its tab pages; modelMutex and the registry's mutex are held.
int CreatePanel(const panelfile::PanelDesc& desc, const std::string& file, int parent, bool isPage,
                Notes* notes) {
    const int handle = nextHandle++;
    Panel& p = panels[handle];
    p.v.handle = handle;
    p.v.parent = parent;
    p.v.isTabPage = isPage;
    p.v.file = file;
    p.v.constant = desc.constant;
    p.v.title = desc.title;
    p.v.columns = desc.columns;
    if (desc.menuBar) {
        p.v.menuBar = *desc.menuBar;
        p.v.menuBar->handle = nextHandle++;
        for (const MenuView& m : desc.menuBar->menus) {
            const auto it = registry().menuCallbacks.find(m.callback);
            p.menuCallbacks.push_back(it == registry().menuCallbacks.end() ? nullptr : it->second);
        }
    }
    notes->Add(ChangeKind::PanelLoaded, handle);
    const std::int32_t now = cvi::clock();
    std::vector<Control> controls;
    for (const panelfile::ControlDesc& c : desc.controls) {
        Control control;
        control.v = c.view;
        const auto it = registry().ctrlCallbacks.find(c.view.callback);
        control.callback = it == registry().ctrlCallbacks.end() ? nullptr : it->second;
        if (control.v.kind == Kind::Timer) {
            control.due = now + IntervalMs(control.v.interval);
        }
        for (const panelfile::PanelDesc& page : c.pages) {
            control.v.pages.push_back(CreatePanel(page, file, handle, true, notes));
        }
        controls.push_back(std::move(control));
    }
    // Creating the pages inserted panels into the map; a std::map never moves its elements,
    // so `p` still refers to this panel.
    p.controls = std::move(controls);
    return handle;
}

void DiscardLocked(int handle, Notes* notes) {
    std::vector<int> children;
    for (const auto& [h, p] : panels) {
        if (p.v.parent == handle) {
            children.push_back(h);
        }
    }
    for (int child : children) {
        DiscardLocked(child, notes);
    }
    panels.erase(handle);
    notes->Add(ChangeKind::PanelDiscarded, handle);
}

// ---- Message boxes of workers -------------------------------------------------------------
struct PendingBox {
    std::string title, text;
    bool done = false;
};
std::mutex boxMutex;
std::condition_variable boxClosed;
std::deque<std::shared_ptr<PendingBox>> pendingBoxes; // guarded by boxMutex

void HoldWaitPump() {
    ProcessSystemEvents();
}

} // namespace

// ---- Registration -------------------------------------------------------------------------
void RegisterPanelFile(const char* name, const char* data, std::size_t size) {
    std::lock_guard lock(registry().mutex);
    registry().files[name] = std::string_view(data, size);
}

void RegisterImage(const char* name, const unsigned char* data, std::size_t size) {
    std::lock_guard lock(registry().mutex);
    registry().images[name] = std::string_view(reinterpret_cast<const char*>(data), size);
}

std::string_view ImageData(std::string_view name) {
    std::lock_guard lock(registry().mutex);
    const auto it = registry().images.find(name);
    return it == registry().images.end() ? std::string_view() : it->second;
}

// ---- Front end ----------------------------------------------------------------------------
void SetFrontEnd(FrontEnd* fe) {
    uiThread.store(std::this_thread::get_id());
    frontEnd.store(fe);
    SetHoldWaitPump(fe != nullptr ? &HoldWaitPump : nullptr);
}

FrontEnd* GetFrontEnd() {
    return frontEnd.load();
}

bool OnUiThread() {
    return uiThread.load() == std::this_thread::get_id();
}

std::vector<int> PanelHandles() {
    std::lock_guard lock(modelMutex);
    std::vector<int> out;
    for (const auto& [h, p] : panels) {
        out.push_back(h);
    }
    return out;
}

std::optional<PanelView> GetPanel(int panel) {
    std::optional<PanelView> view;
    WithPanel(panel, [&](const Panel& p, Notes&) {
        view = p.v;
        for (const Control& c : p.controls) {
            view->controls.push_back(c.v);
        }
        return 0;
    });
    return view;
}

std::optional<ControlView> GetControl(int panel, int control) {
    std::optional<ControlView> view;
    WithControl(panel, control, AnyKind, [&](const Control& c, Notes&) {
        view = c.v;
        return 0;
    });
    return view;
}

// ---- Timers -------------------------------------------------------------------------------
int FireDueTimers() {
    // One tick at most per timer and call; a callback may change any timer, so the next due
    // timer is looked up afresh after each tick.
    std::vector<std::pair<int, int>> fired;
    for (;;) {
        int panel = 0, control = 0;
        CtrlCallbackPtr callback = nullptr;
        {
            std::lock_guard lock(modelMutex);
            const std::int32_t now = cvi::clock();
            Control* best = nullptr;
            for (auto& [h, p] : panels) {
                for (Control& c : p.controls) {
                    if (c.v.kind != Kind::Timer || !c.v.enabled || !Due(c.due, now)) {
                        continue;
                    }
                    bool done = false;
                    for (const auto& f : fired) {
                        done = done || (f.first == h && f.second == c.v.id);
                    }
                    if (!done && (best == nullptr || cvi::elapsedMs(c.due, best->due) > 0)) {
                        best = &c;
                        panel = h;
                    }
                }
            }
            if (best == nullptr) {
                break;
            }
            control = best->v.id;
            const std::int32_t step = IntervalMs(best->v.interval);
            best->due += step;
            if (Due(best->due, now)) {
                best->due = now + step; // fell behind: skip the missed ticks
            }
            callback = best->callback;
            fired.emplace_back(panel, control);
        }
        if (callback != nullptr) {
            callback(panel, control, EVENT_TIMER_TICK, nullptr, 0, 0);
        }
    }
    return static_cast<int>(fired.size());
}

std::int32_t MsUntilNextTimer() {
    std::lock_guard lock(modelMutex);
    const std::int32_t now = cvi::clock();
    std::int32_t best = -1;
    for (const auto& [h, p] : panels) {
        for (const Control& c : p.controls) {
            if (c.v.kind == Kind::Timer && c.v.enabled) {
                const std::int32_t left = std::max(0, cvi::elapsedMs(now, c.due));
                best = best < 0 ? left : std::min(best, left);
            }
        }
    }
    return best;
}

// ---- Message boxes of workers -------------------------------------------------------------
void ServePendingMessages() {
    FrontEnd* fe = frontEnd.load();
    if (fe == nullptr || !OnUiThread()) {
        return;
    }
    for (;;) {
        std::shared_ptr<PendingBox> box;
        {
            std::lock_guard lock(boxMutex);
            if (pendingBoxes.empty()) {
                return;
            }
            box = pendingBoxes.front();
            pendingBoxes.pop_front();
        }
        fe->ShowMessage(box->title, box->text);
        {
            std::lock_guard lock(boxMutex);
            box->done = true;
        }
        boxClosed.notify_all();
    }
}

// ---- Operator actions ---------------------------------------------------------------------
// Each callback runs after the model's lock is released.
int OperatorEnter(int panel, int control, double value) {
    CtrlCallbackPtr callback = nullptr;
    const int result = WithControl(panel, control, TakesEntry, [&](Control& c, Notes& notes) {
        c.v.value = c.v.kind == Kind::Numeric ? ClipToRange(c.v, value) : std::trunc(value);
        notes.Add(ChangeKind::ControlChanged, panel, control);
        callback = c.callback;
        return 0;
    });
    if (callback != nullptr) {
        callback(panel, control, EVENT_COMMIT, nullptr, 0, 0);
    }
    return result;
}

int OperatorPress(int panel, int control) {
    CtrlCallbackPtr callback = nullptr;
    const int result = WithControl(panel, control, AnyKind, [&](const Control& c, Notes&) {
        callback = c.callback;
        return 0;
    });
    if (callback != nullptr) {
        callback(panel, control, EVENT_COMMIT, nullptr, 0, 0);
    }
    return result;
}

int OperatorChooseTab(int panel, int tabControl, int pageIndex) {
    CtrlCallbackPtr callback = nullptr;
    int old = 0;
    const int result = WithControl(panel, tabControl, IsTab, [&](Control& c, Notes& notes) -> int {
        if (pageIndex < 0 || pageIndex >= static_cast<int>(c.v.pages.size())) {
            return UIE_BAD_ARGUMENT;
        }
        old = c.v.activePage;
        if (old != pageIndex) {
            c.v.activePage = pageIndex;
            notes.Add(ChangeKind::ControlChanged, panel, tabControl);
            callback = c.callback;
        }
        return 0;
    });
    if (callback != nullptr) {
        callback(panel, tabControl, EVENT_ACTIVE_TAB_CHANGE, nullptr, old, pageIndex);
    }
    return result;
}

int OperatorChooseMenu(int panel, int menuItem) {
    MenuCallbackPtr callback = nullptr;
    int bar = 0;
    const int result = WithPanel(panel, [&](const Panel& p, Notes&) -> int {
        if (!p.v.menuBar || menuItem < 2 ||
            menuItem - 2 >= static_cast<int>(p.v.menuBar->menus.size())) {
            return UIE_BAD_CONTROL;
        }
        bar = p.v.menuBar->handle;
        callback = p.menuCallbacks[static_cast<std::size_t>(menuItem - 2)];
        return 0;
    });
    if (callback != nullptr) {
        callback(bar, menuItem, nullptr, panel);
    }
    return result;
}

} // namespace ui

using namespace ui;

// ---- The library's operations -------------------------------------------------------------
void RegisterCtrlCallback(const char* name, CtrlCallbackPtr callback) {
    std::lock_guard lock(registry().mutex);
    registry().ctrlCallbacks[name] = callback;
}

void RegisterMenuCallback(const char* name, MenuCallbackPtr callback) {
    std::lock_guard lock(registry().mutex);
    registry().menuCallbacks[name] = callback;
}

int LoadPanel(int parentPanel, const char* fileName, int panelNumber) {
    if (fileName == nullptr) {
        return UIE_BAD_ARGUMENT;
    }
    std::string_view text;
    {
        std::lock_guard lock(registry().mutex);
        const auto it = registry().files.find(fileName);
        if (it == registry().files.end()) {
            std::fprintf(stderr, "userint: %s: no such panel file in the program\n", fileName);
            return UIE_BAD_FILE;
        }
        text = it->second;
    }
    panelfile::File file;
    std::string error;
    if (!panelfile::Parse(fileName, text, &file, &error)) {
        std::fprintf(stderr, "userint: %s\n", error.c_str());
        return UIE_BAD_FILE;
    }
    const panelfile::PanelDesc* desc = nullptr;
    for (const panelfile::PanelDesc& p : file.panels) {
        if (p.number == panelNumber) {
            desc = &p;
        }
    }
    if (desc == nullptr) {
        std::fprintf(stderr, "userint: %s: no panel %d\n", fileName, panelNumber);
        return UIE_BAD_PANEL;
    }
    Notes notes;
    std::scoped_lock lock(modelMutex, registry().mutex);
    if (!ResolveCallbacks(std::string(fileName) + ", panel " + std::to_string(panelNumber) + " (" +
                              desc->constant + ")",
                          *desc)) {
        return UIE_BAD_CALLBACK;
    }
    if (parentPanel != 0 && FindPanel(parentPanel) == nullptr) {
        return UIE_BAD_HANDLE;
    }
    return CreatePanel(*desc, fileName, parentPanel, false, &notes);
}

int GetPanelHandleFromTabPage(int panel, int tabControl, int pageIndex, int* tabPanelHandle) {
    return WithControl(panel, tabControl, IsTab, [&](const Control& c, Notes&) -> int {
        if (tabPanelHandle == nullptr || pageIndex < 0 ||
            pageIndex >= static_cast<int>(c.v.pages.size())) {
            return UIE_BAD_ARGUMENT;
        }
        *tabPanelHandle = c.v.pages[static_cast<std::size_t>(pageIndex)];
        return 0;
    });
}

namespace {
int ShowPanel(int panel, bool visible) {
    return WithPanel(panel, [&](Panel& p, Notes& notes) {
        if (p.v.visible != visible) {
            p.v.visible = visible;
            notes.Add(visible ? ChangeKind::PanelShown : ChangeKind::PanelHidden, panel);
        }
        return 0;
    });
}
} // namespace

int DisplayPanel(int panel) {
    return ShowPanel(panel, true);
}
int HidePanel(int panel) {
    return ShowPanel(panel, false);
}

int DiscardPanel(int panel) {
    // DiscardLocked erases the panel that WithPanel found; it is not used after that.
    return WithPanel(panel, [&](const Panel&, Notes& notes) {
        DiscardLocked(panel, &notes);
        return 0;
    });
}

int RunUserInterface() {
    FrontEnd* fe = frontEnd.load();
    if (fe == nullptr) {
        std::fprintf(stderr, "userint: RunUserInterface before InitCVIRTEEx\n");
        return UIE_NO_FRONT_END;
    }
    uiThread.store(std::this_thread::get_id());
    fe->Run();
    return quitCode.load();
}

int QuitUserInterface(int returnCode) {
    quitCode.store(returnCode);
    if (FrontEnd* fe = frontEnd.load()) {
        fe->Quit();
        return 0;
    }
    return UIE_NO_FRONT_END;
}

void ProcessSystemEvents() {
    FrontEnd* fe = frontEnd.load();
    if (fe == nullptr || !OnUiThread()) {
        return;
    }
    fe->ProcessEvents();
    ServePendingMessages();
}

int GetActiveTabPage(int panel, int tabControl, int* pageIndex) {
    return WithControl(panel, tabControl, IsTab, [&](const Control& c, Notes&) -> int {
        if (pageIndex == nullptr) {
            return UIE_BAD_ARGUMENT;
        }
        *pageIndex = c.v.activePage;
        return 0;
    });
}

int SetActiveTabPage(int panel, int tabControl, int pageIndex) {
    return WithControl(panel, tabControl, IsTab, [&](Control& c, Notes& notes) -> int {
        if (pageIndex < 0 || pageIndex >= static_cast<int>(c.v.pages.size())) {
            return UIE_BAD_ARGUMENT;
        }
        if (c.v.activePage != pageIndex) {
            c.v.activePage = pageIndex;
            notes.Add(ChangeKind::ControlChanged, panel, tabControl);
        }
        return 0;
    });
}

namespace {
int GetValue(int panel, int control, double* value) {
    return WithControl(panel, control, HoldsValue, [&](const Control& c, Notes&) {
        *value = c.v.value;
        return 0;
    });
}

int SetValue(int panel, int control, double value) {
    return WithControl(panel, control, HoldsValue, [&](Control& c, Notes& notes) {
        // A numeric keeps the number as set, inside its range or not (the range is for the
        // operator); ring, switch and lamp values are integers.
        const double v = c.v.kind == Kind::Numeric ? value : std::trunc(value);
        if (!SameValue(c.v.value, v)) {
            c.v.value = v;
            notes.Add(ChangeKind::ControlChanged, panel, control);
        }
        return 0;
    });
}
} // namespace

int GetCtrlVal(int panel, int control, double* value) {
    if (value == nullptr) {
        return UIE_BAD_ARGUMENT;
    }
    return GetValue(panel, control, value);
}

int GetCtrlVal(int panel, int control, int* value) {
    if (value == nullptr) {
        return UIE_BAD_ARGUMENT;
    }
    double v = 0;
    const int result = GetValue(panel, control, &v);
    if (result == 0) {
        *value = std::isfinite(v) && std::fabs(v) < 2147483648.0 ? static_cast<int>(v) : 0;
    }
    return result;
}

int SetCtrlVal(int panel, int control, double value) {
    return SetValue(panel, control, value);
}
int SetCtrlVal(int panel, int control, int value) {
    return SetValue(panel, control, value);
}

int SetCtrlAttribute(int panel, int control, int attribute, double value) {
    return WithControl(panel, control, AnyKind, [&](Control& c, Notes& notes) -> int {
        ControlView& v = c.v;
        // The front end hears of the set only when it changed the control: a colour, the
        // interval, the enabling or the next due time (the front end waits for that).
        const auto state = [&] {
            return std::tuple(v.onColor, v.offColor, v.interval, v.enabled, c.due);
        };
        const auto before = state();
        if (v.kind == Kind::Lamp && (attribute == ATTR_ON_COLOR || attribute == ATTR_OFF_COLOR)) {
            const int colour = static_cast<int>(value) & 0xFFFFFF;
            (attribute == ATTR_ON_COLOR ? v.onColor : v.offColor) = colour;
        } else if (v.kind == Kind::Timer && attribute == ATTR_INTERVAL) {
            if (!(value > 0)) {
                return UIE_BAD_ARGUMENT;
            }
            v.interval = value;
            c.due = cvi::clock() + IntervalMs(value); // a new interval starts a new count
        } else if (v.kind == Kind::Timer && attribute == ATTR_ENABLED) {
            const bool on = value != 0;
            if (on && !v.enabled) {
                c.due = cvi::clock() + IntervalMs(v.interval);
            }
            v.enabled = on;
        } else {
            return UIE_BAD_ATTRIBUTE;
        }
        if (state() != before) {
            notes.Add(ChangeKind::ControlChanged, panel, control);
        }
        return 0;
    });
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
    return SetCtrlAttribute(panel, control, attribute, static_cast<double>(value));
}

int GetCtrlAttribute(int panel, int control, int attribute, double* value) {
    if (value == nullptr) {
        return UIE_BAD_ARGUMENT;
    }
    return WithControl(panel, control, AnyKind, [&](const Control& c, Notes&) -> int {
        const ControlView& v = c.v;
        if (v.kind == Kind::Lamp && attribute == ATTR_ON_COLOR) {
            *value = v.onColor;
        } else if (v.kind == Kind::Lamp && attribute == ATTR_OFF_COLOR) {
            *value = v.offColor;
        } else if (v.kind == Kind::Timer && attribute == ATTR_INTERVAL) {
            *value = v.interval;
        } else if (v.kind == Kind::Timer && attribute == ATTR_ENABLED) {
            *value = v.enabled ? 1 : 0;
        } else {
            return UIE_BAD_ATTRIBUTE;
        }
        return 0;
    });
}

int GetCtrlAttribute(int panel, int control, int attribute, int* value) {
    if (value == nullptr) {
        return UIE_BAD_ARGUMENT;
    }
    double v = 0;
    const int result = GetCtrlAttribute(panel, control, attribute, &v);
    if (result == 0) {
        *value = static_cast<int>(v);
    }
    return result;
}

Point MakePoint(int column, int row) {
    return Point{column, row};
}

int SetTableCellVal(int panel, int control, Point cell, const char* text) {
    if (text == nullptr) {
        return UIE_BAD_ARGUMENT;
    }
    return WithCell(panel, control, cell, [&](Cell& c, Notes& notes) {
        if (c.text != text) {
            c.text = text;
            notes.Add(ChangeKind::ControlChanged, panel, control);
        }
        return 0;
    });
}

int GetTableCellVal(int panel, int control, Point cell, char* text, int size) {
    if (text == nullptr || size < 1) {
        return UIE_BAD_ARGUMENT;
    }
    return WithCell(panel, control, cell, [&](const Cell& c, Notes&) {
        const std::size_t n = std::min(c.text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(text, c.text.data(), n);
        text[n] = '\0';
        return 0;
    });
}

int SetTableCellAttribute(int panel, int control, Point cell, int attribute, int value) {
    if (attribute != ATTR_TEXT_COLOR) {
        return UIE_BAD_ATTRIBUTE;
    }
    return WithCell(panel, control, cell, [&](Cell& c, Notes& notes) {
        if (c.textColor != (value & 0xFFFFFF)) {
            c.textColor = value & 0xFFFFFF;
            notes.Add(ChangeKind::ControlChanged, panel, control);
        }
        return 0;
    });
}

int GetTableCellAttribute(int panel, int control, Point cell, int attribute, int* value) {
    if (attribute != ATTR_TEXT_COLOR) {
        return UIE_BAD_ATTRIBUTE;
    }
    if (value == nullptr) {
        return UIE_BAD_ARGUMENT;
    }
    return WithCell(panel, control, cell, [&](const Cell& c, Notes&) {
        *value = c.textColor;
        return 0;
    });
}

int MessagePopup(const char* title, const char* message) {
    const std::string t = title != nullptr ? title : "";
    const std::string m = message != nullptr ? message : "";
    FrontEnd* fe = frontEnd.load();
    if (fe == nullptr) {
        std::fprintf(stderr, "%s: %s\n", t.c_str(), m.c_str());
        return UIE_NO_FRONT_END;
    }
    if (OnUiThread()) {
        fe->ShowMessage(t, m);
        return 0;
    }
    auto box = std::make_shared<PendingBox>();
    box->title = t;
    box->text = m;
    {
        std::lock_guard lock(boxMutex);
        pendingBoxes.push_back(box);
    }
    fe->Post([] { ServePendingMessages(); });
    std::unique_lock lock(boxMutex);
    boxClosed.wait(lock, [&] { return box->done; });
    return 0;
}

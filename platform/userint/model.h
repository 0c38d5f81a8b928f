// Inside the user-interface library: the model of panels and controls that every operation
// reads and changes under one lock, the tables of embedded files and callbacks, and the
// boxes that workers wait on. Only the library's own sources include this header.
#pragma once

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/userint/frontend.h"
#include "platform/userint/panelfile.h"
#include "platform/userint/userint.h"

namespace ui::model {

// ---- Embedded files and callback tables ---------------------------------------------------
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::string_view, std::less<>> files;
    std::map<std::string, std::string_view, std::less<>> images;
    std::map<std::string, CtrlCallbackPtr, std::less<>> ctrlCallbacks;
    std::map<std::string, MenuCallbackPtr, std::less<>> menuCallbacks;
};

Registry& registry();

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

extern std::mutex modelMutex;
extern std::map<int, Panel> panels; // guarded by modelMutex
extern int nextHandle;              // guarded by modelMutex

// The timer controls of all panels, as (panel handle, control number), so that the timer
// ticks, which come many times a second, look at the few timers only. Guarded by modelMutex.
struct TimerRef {
    int panel;
    int control;
};
extern std::vector<TimerRef> timers;

// Runs f(panel handle, timer control) on every timer control; modelMutex is held.
template <typename F> void ForEachTimer(F&& f) {
    for (const TimerRef& t : timers) {
        const auto it = panels.find(t.panel);
        if (it != panels.end()) {
            f(t.panel, it->second.controls[static_cast<std::size_t>(t.control - 2)]);
        }
    }
}

extern std::atomic<FrontEnd*> frontEnd;
extern std::atomic<std::thread::id> uiThread;
extern std::atomic<int> quitCode;

// Changes gathered under the lock and told to the front end after it is released.
class Notes {
  public:
    void Add(ChangeKind kind, int panel, int control = 0) {
        changes_.push_back({kind, panel, control});
    }
    ~Notes();
    Notes() = default;
    Notes(const Notes&) = delete;
    Notes& operator=(const Notes&) = delete;

  private:
    std::vector<Change> changes_;
};

Panel* FindPanel(int handle);

inline bool AnyKind(Kind /*kind*/) {
    return true;
}
inline bool IsTab(Kind kind) {
    return kind == Kind::Tab;
}
inline bool IsTable(Kind kind) {
    return kind == Kind::Table;
}
inline bool HoldsValue(Kind k) {
    return k == Kind::Numeric || k == Kind::Ring || k == Kind::Switch || k == Kind::Lamp;
}
inline bool TakesEntry(Kind k) {
    return k == Kind::Numeric || k == Kind::Ring || k == Kind::Switch;
}
// A control the operator can change: a numeric that is no read-out, a ring, a switch.
inline bool IsEntry(const ControlView& v) {
    return TakesEntry(v.kind) && !v.readOnly;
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
        const auto index =
            static_cast<std::size_t>(cell.y - 1) * static_cast<std::size_t>(c.v.cols) +
            static_cast<std::size_t>(cell.x - 1);
        return f(c.v.cells[index], notes);
    });
}

// A timer's interval in milliseconds, 1 ms to a day.
std::int32_t IntervalMs(double seconds);
// True when the reading `now` has reached `due`.
bool Due(std::int32_t due, std::int32_t now);

// A range bounds what the operator may enter; what the program sets is kept as it is.
inline double ClipToRange(const ControlView& v, double value) {
    return v.hasRange ? std::fmin(std::fmax(value, v.min), v.max) : value;
}

// The stored value stays as it is when set to this one (a NaN over a NaN included), so that
// setting a read-out again tells the front end nothing.
inline bool SameValue(double stored, double value) {
    return stored == value || (std::isnan(stored) && std::isnan(value));
}

// Looks every callback of a panel description up; on failure says which one on stderr.
bool ResolveCallbacks(const std::string& where, const panelfile::PanelDesc& desc);
// Creates the panel and its tab pages; modelMutex and the registry's mutex are held.
int CreatePanel(const panelfile::PanelDesc& desc, const std::string& file, int parent, bool isPage,
                Notes* notes);
// Discards the panel and its children; modelMutex is held.
void DiscardLocked(int handle, Notes* notes);

// ---- Message boxes of workers -------------------------------------------------------------
struct PendingBox {
    std::string title, text;
    bool done = false;
};
extern std::mutex boxMutex;
extern std::condition_variable boxClosed;
extern std::deque<std::shared_ptr<PendingBox>> pendingBoxes; // guarded by boxMutex

// What a hold of a worker runs while it waits: the boxes that worker may raise meanwhile.
void HoldWaitPump();

} // namespace ui::model

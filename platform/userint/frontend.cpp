// The front end's side of the user-interface library: installing a front end, reading the
// model, timers, the boxes of workers and what the operator does.
#include "platform/userint/frontend.h"

#include <algorithm>
#include <cmath>

#include "platform/userint/embedded.h"
#include "platform/userint/model.h"

namespace ui {

using namespace model;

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
    // The thread id goes in before the pointer, so a thread that loads the new front end already
    // finds the matching UI thread. Passing null still makes the caller the UI thread.
    uiThread.store(std::this_thread::get_id());
    frontEnd.store(fe);
    // While SuspendThread waits for a worker it calls this pump. With no front end there is
    // nothing to pump, and the wait then only sleeps between its checks.
    SetHoldWaitPump(fe != nullptr ? &HoldWaitPump : nullptr);
}

FrontEnd* GetFrontEnd() {
    return frontEnd.load();
}

bool OnUiThread() {
    return uiThread.load() == std::this_thread::get_id();
}

// Returns a snapshot, so a caller may discard panels while it walks the list. A handle in it can
// therefore be stale by the time it is used, and GetPanel's empty result has to be handled.
std::vector<int> PanelHandles() {
    std::lock_guard lock(modelMutex);
    std::vector<int> out;
    out.reserve(panels.size());
    for (const auto& [h, p] : panels) {
        out.push_back(h);
    }
    return out;
}

std::optional<PanelView> GetPanel(int panel) {
    std::optional<PanelView> view;
    WithPanel(panel, [&](const Panel& p, Notes&) {
        view = p.v;
        // The model keeps its controls beside the panel's view, not inside it. They are appended
        // here, so the result holds each control once only as long as p.v.controls itself stays
        // empty.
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
    // Kept between calls, so that the ticks allocate nothing once the vector has grown.
    thread_local std::vector<std::pair<int, int>> fired;
    // The list belongs to the thread, not to the call: a callback that entered FireDueTimers again
    // would wipe the outer call's record of which timers have ticked. Nested modal loops therefore
    // must not fire timers.
    fired.clear();
    for (;;) {
        int panel = 0, control = 0;
        CtrlCallbackPtr callback = nullptr;
        {
            std::lock_guard lock(modelMutex);
            // The clock is read again in each round, so a timer that falls due while another's
            // callback runs can still tick in this call.
            const std::int32_t now = cvi::clock();
            Control* best = nullptr;
            ForEachTimer([&](int h, Control& c) {
                if (!c.v.enabled || !Due(c.due, now)) {
                    return;
                }
                bool done = false;
                // Ticked timers are remembered by panel and control number, not by pointer,
                // because a callback may change the model between two rounds. This check also ends
                // the loop, as no timer is picked twice.
                for (const auto& f : fired) {
                    done = done || (f.first == h && f.second == c.v.id);
                }
                // The earliest due time wins; on a tie the timer visited first is kept.
                if (!done && (best == nullptr || cvi::elapsedMs(c.due, best->due) > 0)) {
                    best = &c;
                    panel = h;
                }
            });
            if (best == nullptr) {
                break;
            }
            control = best->v.id;
            // The due time moves on before the callback runs, so whatever the callback sets on its
            // own timer is not overwritten. With a step of 100 and due 1000, a call at 1030 gives
            // 1100 and keeps the rhythm; a call at 1250 finds 1100 already past and sets 1350, so
            // one tick stands for three.
            const std::int32_t step = IntervalMs(best->v.interval);
            best->due += step;
            if (Due(best->due, now)) {
                best->due = now + step; // fell behind: skip the missed ticks
            }
            // best points into the model and must not be used once the lock is released, so all
            // that the call needs is copied out here.
            callback = best->callback;
            // A timer without a callback is recorded too; it counts in the result and is not
            // picked again.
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
    ForEachTimer([&](int /*panel*/, const Control& c) {
        if (c.v.enabled) {
            // An overdue timer counts as 0, which keeps -1 free to mean that no enabled timer was
            // found. Timers due in 40 and 15 ms give 15.
            const std::int32_t left = std::max(0, cvi::elapsedMs(now, c.due));
            best = best < 0 ? left : std::min(best, left);
        }
    });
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
            // The box leaves the queue before it is shown. ShowMessage runs a nested loop that may
            // come back here, and that inner call must find only the boxes still waiting.
            box = pendingBoxes.front();
            pendingBoxes.pop_front();
        }
        // No lock is held while the box is open, so other workers can queue theirs meanwhile.
        fe->ShowMessage(box->title, box->text);
        {
            std::lock_guard lock(boxMutex);
            box->done = true;
        }
        // All boxes share this condition variable, so every waiter is woken and has to look at the
        // done flag of its own box.
        boxClosed.notify_all();
    }
}

// ---- Operator actions ---------------------------------------------------------------------
// Each callback runs after the model's lock is released.
int OperatorEnter(int panel, int control, double value) {
    CtrlCallbackPtr callback = nullptr;
    const int result = WithControl(panel, control, TakesEntry, [&](Control& c, Notes& notes) {
        // A ring or switch value loses its fraction (1.9 becomes 1), but it is not checked against
        // the ring's items.
        c.v.value = c.v.kind == Kind::Numeric ? ClipToRange(c.v, value) : std::trunc(value);
        notes.Add(ChangeKind::ControlChanged, panel, control);
        callback = c.callback;
        return 0;
    });
    // The pointer stays null when the control was not found or takes no entry, so a refused entry
    // runs no callback. The result tells of the entry only, not of what the callback did.
    if (callback != nullptr) {
        callback(panel, control, EVENT_COMMIT, nullptr, 0, 0);
    }
    return result;
}

int OperatorPress(int panel, int control) {
    CtrlCallbackPtr callback = nullptr;
    // The kind is not checked: any control with a callback can be pressed, and one without a
    // callback still reports success.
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
        // Choosing the page already shown succeeds without a change note or a callback.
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
        // Menu numbers start at 2, so the index is menuItem - 2: with three menus 2 to 4 are
        // valid, and 5 gives index 3 and is refused. menuCallbacks is read with the same index and
        // must stay parallel to menus.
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

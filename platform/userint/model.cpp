// The user-interface library's model: the panels and controls, the tables of embedded files
// and callbacks, the loader's creation and discarding of panels, and the boxes of workers.
#include "platform/userint/model.h"

#include <cstdio>

namespace ui::model {

// The static is built on the first call, so code that runs during static initialisation may call
// this whatever the order of the source files.
Registry& registry() {
    static Registry r;
    return r;
}

std::mutex modelMutex;
std::map<int, Panel> panels;
// Panels and menu bars draw from this one counter, and discarding a panel does not give its number
// back.
int nextHandle = 1;
std::vector<TimerRef> timers;

std::atomic<FrontEnd*> frontEnd{nullptr};
std::atomic<std::thread::id> uiThread{};
std::atomic<int> quitCode{0};

// WithPanel declares its Notes before its lock guard, so this runs after modelMutex is released
// and Changed may itself take that lock. With no front end installed the changes are dropped.
Notes::~Notes() {
    if (FrontEnd* fe = frontEnd.load()) {
        for (const Change& c : changes_) {
            fe->Changed(c);
        }
    }
}

// Call with modelMutex held; the pointer stays good until that panel is erased, since a std::map
// does not move its elements.
Panel* FindPanel(int handle) {
    const auto it = panels.find(handle);
    return it == panels.end() ? nullptr : &it->second;
}

std::int32_t IntervalMs(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    return ms < 1 ? 1 : ms > 86400000 ? 86400000 : static_cast<std::int32_t>(ms);
}

bool Due(std::int32_t due, std::int32_t now) {
    return cvi::elapsedMs(due, now) >= 0;
}

// Looks every callback of a panel description up; on failure says which one on stderr.
bool ResolveCallbacks(const std::string& where, const panelfile::PanelDesc& desc) {
    Registry& r = registry();
    bool ok = true;
    for (const panelfile::ControlDesc& c : desc.controls) {
        // An empty name means the control has no callback, which is no fault.
        if (!c.view.callback.empty() &&
            r.ctrlCallbacks.find(c.view.callback) == r.ctrlCallbacks.end()) {
            std::fprintf(stderr, "userint: %s, control %d (%s): unknown callback \"%s\"\n",
                         where.c_str(), c.view.id, c.view.constant.c_str(),
                         c.view.callback.c_str());
            ok = false;
        }
        int index = 0;
        for (const panelfile::PanelDesc& page : c.pages) {
            // The recursive call stands before "&& ok" so that a page is still checked, and its
            // unknown names printed, after an earlier failure.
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
            // A menu without a callback still gets a null entry, which keeps this list in step
            // with the menus by index.
            p.menuCallbacks.push_back(it == registry().menuCallbacks.end() ? nullptr : it->second);
        }
    }
    // Noted before the pages are created, so the front end hears of a parent before its pages.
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
            // ForEachTimer finds the control at position id - 2, but the controls are stored only
            // at the end; the held modelMutex keeps others from walking the list in between.
            timers.push_back({handle, control.v.id});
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
    // Handles are gathered first because the recursive calls erase from the map, which would
    // invalidate the iterator of a running loop.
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
    std::erase_if(timers, [handle](const TimerRef& t) { return t.panel == handle; });
    notes->Add(ChangeKind::PanelDiscarded, handle);
}

// ---- Message boxes of workers -------------------------------------------------------------
std::mutex boxMutex;
std::condition_variable boxClosed;
// Shared ownership keeps a box alive after it leaves the queue for as long as someone else still
// holds it.
std::deque<std::shared_ptr<PendingBox>> pendingBoxes;

void HoldWaitPump() {
    ProcessSystemEvents();
}

} // namespace ui::model

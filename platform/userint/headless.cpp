// The headless front end: the loop, posted work, operator actions and recorded message boxes.
#include "platform/userint/headless.h"

#include "platform/userint/frontend.h"
#include "platform/userint/userint.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
// Limits how long OnUi's caller waits, not the action itself, which stays queued and can still run
// later.
constexpr auto kActionWait = std::chrono::seconds(5);
constexpr auto kBoxLimit = std::chrono::seconds(20);
// The longest sleep of the loops. A timer that is enabled or changed does not notify cv, so the
// main loop has to look again by itself.
constexpr auto kPoll = std::chrono::milliseconds(50);

// Shared between the open list and the ShowMessage call that waits on it: the waiter still reads
// closed after the box has left the list. closed is guarded by m.
struct OpenBox {
    headless::Box box;
    bool closed = false;
};

// Queues work from any thread and runs it on the UI thread. m guards the queues, the boxes and the
// loop's flags; it is released before a task, action or callback runs, since these may post, raise
// boxes or finish an OnUi call, all of which lock m again.
class Headless final : public ui::FrontEnd {
  public:
    std::mutex m;
    // One condition variable serves the loop, the open boxes and the waiting test threads, so it
    // needs notify_all: notify_one could wake a thread whose condition has not changed.
    std::condition_variable cv;
    std::deque<std::function<void()>> posted;  // the core's work: served at every level
    std::deque<std::function<void()>> actions; // the operator's: top level, no box open
    bool quit = false;
    bool running = false;
    std::vector<std::shared_ptr<OpenBox>> open; // innermost last
    std::vector<headless::Box> all;
    // Counts every box raised, auto-closed ones included, and is not set back by Reset, so OnUi
    // can tell a new box from an earlier one.
    std::uint64_t boxSerial = 0;
    bool autoClose = false;

    std::mutex changesMutex;                          // held only to count and to keep typed texts
    std::map<std::pair<int, int>, int> changes;       // by panel and control (0: the panel)
    std::map<std::pair<int, int>, std::string> typed; // numerics' entries not committed

    // A control told of is drawn from the model again: an entry typed into it is gone.
    void Changed(const ui::Change& change) override {
        // Everything but ControlChanged is counted under 0, which cannot clash with a control
        // because control numbers start at 2.
        const int control = change.kind == ui::ChangeKind::ControlChanged ? change.control : 0;
        std::lock_guard lock(changesMutex);
        ++changes[{change.panel, control}];
        if (control != 0) {
            typed.erase({change.panel, control});
        }
    }

    std::optional<std::string> Typed(int panel, int control) {
        std::lock_guard lock(changesMutex);
        const auto it = typed.find({panel, control});
        return it == typed.end() ? std::nullopt : std::optional(it->second);
    }

    void Run() override {
        {
            std::lock_guard lock(m);
            running = true;
        }
        cv.notify_all();
        for (;;) {
            {
                std::lock_guard lock(m);
                // The request is used up here, so a Quit made before Run ends that Run before it
                // serves anything, and a later Run starts normally.
                if (quit) {
                    quit = false;
                    running = false;
                    break;
                }
            }
            Serve(/*topLevel=*/true);
            std::unique_lock lock(m);
            // WaitTime runs with m held and may take the model's lock, so m must not be taken by
            // code that already holds the model's lock.
            cv.wait_for(lock, WaitTime(), [&] {
                // Actions count only while no box is open. Serve leaves them queued otherwise, and
                // waking for them would make the loop spin.
                return quit || !posted.empty() || (!actions.empty() && open.empty());
            });
        }
        cv.notify_all();
    }

    void Quit() override {
        {
            std::lock_guard lock(m);
            quit = true;
        }
        cv.notify_all();
    }

    void Post(std::function<void()> task) override {
        {
            std::lock_guard lock(m);
            posted.push_back(std::move(task));
        }
        cv.notify_all();
    }

    void ProcessEvents() override { RunPosted(); }

    void ShowMessage(const std::string& title, const std::string& text) override {
        auto box = std::make_shared<OpenBox>();
        box->box = {title, text};
        {
            std::lock_guard lock(m);
            all.push_back(box->box);
            ++boxSerial;
            // An auto-closed box is recorded and counted but never enters the open list, so
            // WaitBox does not see it.
            if (autoClose) {
                return;
            }
            open.push_back(box);
        }
        cv.notify_all();
        const auto start = Clock::now();
        for (;;) {
            // A posted ServePendingMessages can open another box from here, deeper on the same
            // stack. This call then returns only after the inner one has, even if its own box is
            // closed first.
            RunPosted();
            std::unique_lock lock(m);
            cv.wait_for(lock, kPoll, [&] { return box->closed || !posted.empty(); });
            if (box->closed) {
                return;
            }
            // The time spent in inner boxes counts as well: when an inner box runs into its limit,
            // the outer one, opened earlier, is past its own.
            if (Clock::now() - start > kBoxLimit) {
                std::fprintf(stderr, "headless: box \"%s\" (%s) not closed within 20 s; closed\n",
                             title.c_str(), text.c_str());
                CloseLocked(box);
                return;
            }
        }
    }

    void Serve(bool topLevel) {
        RunPosted();
        if (topLevel) {
            for (;;) {
                std::function<void()> action;
                {
                    std::lock_guard lock(m);
                    // Checked again before each action, since the one before may have changed what
                    // is queued or open.
                    if (actions.empty() || !open.empty()) {
                        break;
                    }
                    action = std::move(actions.front());
                    actions.pop_front();
                }
                action();
            }
            ui::FireDueTimers();
        }
        ui::ServePendingMessages();
    }

    void RunPosted() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m);
            // Takes the whole queue at once, so tasks posted by these tasks wait for the next call
            // and a task that posts itself again cannot keep this loop going. A nested call sees
            // only newly posted tasks; the rest of this batch waits until it returns.
            tasks.swap(posted);
        }
        for (auto& t : tasks) {
            t();
        }
    }

    // m held.
    void CloseLocked(const std::shared_ptr<OpenBox>& box) {
        box->closed = true;
        for (auto it = open.begin(); it != open.end(); ++it) {
            if (*it == box) {
                // CloseBox and Reset pass open.back() itself, so box may refer to the very element
                // erased here and must not be used afterwards.
                open.erase(it);
                break;
            }
        }
        cv.notify_all();
    }

    std::chrono::milliseconds WaitTime() const {
        // On the test clock the time to the next timer is not real time, so it cannot set the
        // length of a real wait.
        if (testclock::InUse()) {
            return kPoll;
        }
        const std::int32_t next = ui::MsUntilNextTimer();
        // A timer due in 12 ms gives 12, one due in 400 ms or no timer gives 50, and one already
        // due gives 0.
        return next < 0 ? kPoll : std::min(kPoll, std::chrono::milliseconds(next));
    }

    // Runs the action on the user-interface thread and waits (bounded) until it has run or a
    // message box has opened.
    bool OnUi(const std::function<bool()>& action) {
        // Waiting here on the UI thread would block the very loop that has to run the action.
        if (ui::OnUiThread()) {
            return action();
        }
        if (!headless::WaitLoopRunning()) {
            std::fprintf(stderr, "headless: the user-interface loop is not running\n");
            return false;
        }
        struct State {
            bool done = false;
            bool ok = false;
        };
        // Held by pointer because the wait below can give up first; the queued action then still
        // has somewhere to write its result.
        auto state = std::make_shared<State>();
        std::unique_lock lock(m);
        const std::uint64_t serial = boxSerial;
        actions.emplace_back([this, state, action] {
            const bool ok = action();
            {
                std::lock_guard inner(m);
                state->done = true;
                state->ok = ok;
            }
            cv.notify_all();
        });
        cv.notify_all();
        // An action whose callback raises a box cannot finish until that box is closed, so the
        // caller is let go to close it. The result is then false, as the action is not done yet. A
        // box closed automatically leaves open empty and does not end the wait.
        cv.wait_for(lock, kActionWait,
                    [&] { return state->done || (boxSerial != serial && !open.empty()); });
        return state->done && state->ok;
    }
};

Headless& instance() {
    static Headless h;
    return h;
}

} // namespace

int InitCVIRTEEx(HINSTANCE, void*, void*) {
    // Has to be called on the thread that will run the loop, because SetFrontEnd makes the caller
    // the UI thread.
    ui::SetFrontEnd(&instance());
    return 1;
}

namespace headless {

bool Press(int panel, int control) {
    return instance().OnUi([=] { return ui::OperatorPress(panel, control) == 0; });
}

bool Enter(int panel, int control, double value) {
    return instance().OnUi([=] { return ui::OperatorEnter(panel, control, value) == 0; });
}

bool ChooseTab(int panel, int tabControl, int pageIndex) {
    return instance().OnUi(
        [=] { return ui::OperatorChooseTab(panel, tabControl, pageIndex) == 0; });
}

bool ChooseMenu(int panel, int menuItem) {
    return instance().OnUi([=] { return ui::OperatorChooseMenu(panel, menuItem) == 0; });
}

bool Type(int panel, int control, const std::string& text) {
    return instance().OnUi([=] {
        const auto c = ui::GetControl(panel, control);
        if (!c || c->kind != ui::Kind::Numeric || c->readOnly) {
            return false;
        }
        Headless& h = instance();
        std::lock_guard lock(h.changesMutex);
        // Only the front end's copy changes: after typing "7.5" over 2, Shown gives "7.5" while
        // Value still gives 2. The next ControlChanged for this control drops the text.
        h.typed[{panel, control}] = text;
        return true;
    });
}

double Value(int panel, int control) {
    const auto c = ui::GetControl(panel, control);
    // NaN compares unequal to everything, itself included, so a missing control cannot pass for an
    // expected value.
    return c ? c->value : std::nan("");
}

std::string Shown(int panel, int control) {
    const auto c = ui::GetControl(panel, control);
    if (!c) {
        return {};
    }
    switch (c->kind) {
    case ui::Kind::Numeric: {
        if (auto typed = instance().Typed(panel, control)) {
            return *typed;
        }
        char text[64];
        // With precision 2, 3.14159 is shown as "3.14".
        std::snprintf(text, sizeof text, "%.*f", c->precision, c->value);
        return text;
    }
    case ui::Kind::Ring:
    case ui::Kind::Switch:
        return c->ShownText();
    default:
        return ui::DisplayLabel(c->label);
    }
}

bool LampLit(int panel, int control) {
    const auto c = ui::GetControl(panel, control);
    return c && c->kind == ui::Kind::Lamp && c->Lit();
}

std::string CellText(int panel, int control, int column, int row) {
    const auto c = ui::GetControl(panel, control);
    // The cell lies inside the copy c, so its text must be copied out before c goes away.
    const ui::Cell* cell = c ? c->CellAt(column, row) : nullptr;
    return cell != nullptr ? cell->text : std::string();
}

int CellColor(int panel, int control, int column, int row) {
    const auto c = ui::GetControl(panel, control);
    const ui::Cell* cell = c ? c->CellAt(column, row) : nullptr;
    // Colours are 0xRRGGBB and never negative, so -1 can only mean that there is no such cell.
    return cell != nullptr ? cell->textColor : -1;
}

bool Visible(int panel) {
    const auto p = ui::GetPanel(panel);
    return p && p->visible;
}

int Changes(int panel, int control) {
    Headless& h = instance();
    std::lock_guard lock(h.changesMutex);
    // Pass control 0 for the panel's own count, which covers loading, showing, hiding, discarding
    // and menu changes.
    const auto it = h.changes.find({panel, control});
    return it == h.changes.end() ? 0 : it->second;
}

std::vector<Box> Boxes() {
    std::lock_guard lock(instance().m);
    return instance().all;
}

int OpenBoxes() {
    std::lock_guard lock(instance().m);
    return static_cast<int>(instance().open.size());
}

bool WaitBox(Box* box, int timeoutMs) {
    Headless& h = instance();
    std::unique_lock lock(h.m);
    // Serves nothing while it waits, so on the UI thread it would hold up the loop that opens
    // workers' boxes. The box is reported but stays open.
    if (!h.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return !h.open.empty(); })) {
        return false;
    }
    if (box != nullptr) {
        *box = h.open.back()->box;
    }
    return true;
}

bool CloseBox() {
    Headless& h = instance();
    std::lock_guard lock(h.m);
    if (h.open.empty()) {
        return false;
    }
    // Closes only the innermost box, and does not wait for its ShowMessage call to return.
    h.CloseLocked(h.open.back());
    return true;
}

void SetAutoClose(bool on) {
    std::lock_guard lock(instance().m);
    // Affects boxes raised from now on; one already open stays open.
    instance().autoClose = on;
}

bool WaitLoopRunning(int timeoutMs) {
    Headless& h = instance();
    std::unique_lock lock(h.m);
    return h.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return h.running; });
}

void Step() {
    if (ui::OnUiThread()) {
        // One round of the main loop without Run, for code that is itself on the UI thread.
        // Elsewhere it does nothing.
        instance().Serve(/*topLevel=*/true);
    }
}

bool AdvanceTimers(std::uint32_t milliseconds) {
    if (!testclock::InUse()) {
        std::fprintf(stderr, "headless: AdvanceTimers needs the test clock\n");
        return false;
    }
    return instance().OnUi([milliseconds] {
        std::uint32_t left = milliseconds;
        // Moves from one due time to the next, because FireDueTimers gives a timer one tick per
        // call at most. With a 100 ms timer just started, 250 goes as 100, 100 and 50 and gives
        // two ticks; a single jump would give one.
        for (;;) {
            const std::int32_t next = ui::MsUntilNextTimer();
            if (next < 0 || static_cast<std::uint32_t>(next) > left) {
                testclock::Advance(left);
                ui::FireDueTimers();
                return true;
            }
            testclock::Advance(static_cast<std::uint32_t>(next));
            left -= static_cast<std::uint32_t>(next);
            ui::FireDueTimers();
        }
    });
}

void Reset() {
    for (int handle : ui::PanelHandles()) {
        const auto p = ui::GetPanel(handle);
        // Tab pages have a parent and are left to the discarding of their top-level panel. A
        // handle from the snapshot that is already gone gives no view and is skipped.
        if (p && p->parent == 0) {
            DiscardPanel(handle);
        }
    }
    Headless& h = instance();
    {
        // Cleared only after the panels are discarded, since those discards are themselves
        // reported through Changed and would leave counts behind.
        std::lock_guard lock(h.changesMutex);
        h.changes.clear();
        h.typed.clear();
    }
    std::lock_guard lock(h.m);
    while (!h.open.empty()) {
        // Marks each box closed and wakes its ShowMessage call, which clearing the list alone
        // would not do.
        h.CloseLocked(h.open.back());
    }
    h.all.clear();
    // A caller still waiting in OnUi for a dropped action gets false once its wait runs out.
    // Posted tasks are kept.
    h.actions.clear();
    h.autoClose = false;
    // A Quit left over from before would end the next Run at once.
    h.quit = false;
}

} // namespace headless

// The user-interface library's operations: panels, the event loop, controls, tables and
// message boxes, over the model (model.h) and the installed front end.
#include "platform/userint/userint.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "platform/userint/embedded.h"
#include "platform/userint/frontend.h"
#include "platform/userint/model.h"
#include "platform/userint/panelfile.h"

using namespace ui;
using namespace ui::model;

// ---- The library's operations -------------------------------------------------------------
void RegisterCtrlCallback(const char* name, CtrlCallbackPtr callback) {
    // Registering a name again replaces its callback.
    std::lock_guard lock(registry().mutex);
    registry().ctrlCallbacks[name] = callback;
}

void RegisterMenuCallback(const char* name, MenuCallbackPtr callback) {
    std::lock_guard lock(registry().mutex);
    registry().menuCallbacks[name] = callback;
}

// Finds the registered text, parses it without holding a lock, then resolves callbacks and creates
// the panel under both locks. Every check comes before CreatePanel, so a bad file, number,
// callback or parent creates nothing. On success the result is what CreatePanel returns.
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
        // This is a view and not a copy, and it is read after the lock is released: a registered
        // file's text must stay in place and unchanged.
        text = it->second;
    }
    panelfile::File file;
    std::string error;
    if (!panelfile::Parse(fileName, text, &file, &error)) {
        std::fprintf(stderr, "userint: %s\n", error.c_str());
        return UIE_BAD_FILE;
    }
    const panelfile::PanelDesc* desc = nullptr;
    // The search does not stop at a match, so of two panels with the same number the last one is
    // used. desc points into file, which must therefore stay untouched until the panel is created.
    for (const panelfile::PanelDesc& p : file.panels) {
        if (p.number == panelNumber) {
            desc = &p;
        }
    }
    if (desc == nullptr) {
        std::fprintf(stderr, "userint: %s: no panel %d\n", fileName, panelNumber);
        return UIE_BAD_PANEL;
    }
    // Declared before the lock and so destroyed after it: the locks are already released when
    // notes goes. Keep this order.
    Notes notes;
    // Taking both mutexes in one scoped_lock avoids a deadlock with a thread that locks the same
    // two together in the other order.
    std::scoped_lock lock(modelMutex, registry().mutex);
    if (!ResolveCallbacks(std::string(fileName) + ", panel " + std::to_string(panelNumber) + " (" +
                              desc->constant + ")",
                          *desc)) {
        return UIE_BAD_CALLBACK;
    }
    // A parent of 0 means a panel without one. The check shares the lock with the creation, so the
    // parent cannot be discarded in between.
    if (parentPanel != 0 && FindPanel(parentPanel) == nullptr) {
        return UIE_BAD_HANDLE;
    }
    return CreatePanel(*desc, fileName, parentPanel, false, &notes);
}

int GetPanelHandleFromTabPage(int panel, int tabControl, int pageIndex, int* tabPanelHandle) {
    return WithControl(panel, tabControl, IsTab, [&](const Control& c, Notes&) -> int {
        // Pages count from 0, so a control with 3 pages takes 0 to 2. The negative test comes
        // before the cast, which would turn -1 into a huge index.
        if (tabPanelHandle == nullptr || pageIndex < 0 ||
            pageIndex >= static_cast<int>(c.v.pages.size())) {
            return UIE_BAD_ARGUMENT;
        }
        *tabPanelHandle = c.v.pages[static_cast<std::size_t>(pageIndex)];
        return 0;
    });
}

namespace {
// Showing a panel that is already shown, or hiding a hidden one, succeeds without a note.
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
    // The calling thread is recorded as the user-interface thread before the loop starts, so that
    // code run from the loop is already measured against it.
    uiThread.store(std::this_thread::get_id());
    fe->Run();
    return quitCode.load();
}

int QuitUserInterface(int returnCode) {
    // The code is stored before the loop is told to end; the other way round, RunUserInterface
    // could return an older one. It is stored even when no front end is there.
    quitCode.store(returnCode);
    if (FrontEnd* fe = frontEnd.load()) {
        fe->Quit();
        return 0;
    }
    return UIE_NO_FRONT_END;
}

void ProcessSystemEvents() {
    FrontEnd* fe = frontEnd.load();
    // Does nothing on other threads, as only the user-interface thread may work off events.
    if (fe == nullptr || !OnUiThread()) {
        return;
    }
    fe->ProcessEvents();
    // Threads waiting in MessagePopup stay blocked until their box is done, so a long computation
    // that calls this function also lets them go on.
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
        // Selecting the page that is already active succeeds without a note.
        if (c.v.activePage != pageIndex) {
            c.v.activePage = pageIndex;
            notes.Add(ChangeKind::ControlChanged, panel, tabControl);
        }
        return 0;
    });
}

namespace {
// Requires a non-null value; both GetCtrlVal overloads check it before they call.
int GetValue(int panel, int control, double* value) {
    return WithControl(panel, control, HoldsValue, [&](const Control& c, Notes&) {
        *value = c.v.value;
        return 0;
    });
}

// A ring or switch set to 2.7 holds 2, and one set to -2.7 holds -2, since the fraction is dropped
// towards zero.
int SetValue(int panel, int control, double value) {
    return WithControl(panel, control, HoldsValue, [&](Control& c, Notes& notes) {
        // A numeric keeps the number as set, inside its range or not (the range is for the
        // operator); ring, switch and lamp values are integers.
        const double v = c.v.kind == Kind::Numeric ? value : std::trunc(value);
        // An entry is told of every set, also of one that leaves its value as it was: what it
        // shows may be an entry the operator has not committed, which the set replaces.
        if (!SameValue(c.v.value, v) || IsEntry(c.v)) {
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

// Reads into a double first, then drops the fraction: 3.9 gives 3. Infinity, NaN and magnitudes
// from 2147483648 up give 0, because casting those that do not fit an int is undefined. When the
// read fails, the caller's variable keeps its content.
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
            // std::tuple built this way holds copies. With references, as from std::tie, the state
            // taken before the change would follow it and the comparison at the end would find no
            // difference.
            return std::tuple(v.onColor, v.offColor, v.interval, v.enabled, c.due);
        };
        const auto before = state();
        if (v.kind == Kind::Lamp && (attribute == ATTR_ON_COLOR || attribute == ATTR_OFF_COLOR)) {
            // Only the lowest 24 bits are kept: 0x1FF8000 is stored as 0xFF8000.
            const int colour = static_cast<int>(value) & 0xFFFFFF;
            (attribute == ATTR_ON_COLOR ? v.onColor : v.offColor) = colour;
        } else if (v.kind == Kind::Timer && attribute == ATTR_INTERVAL) {
            // Written as a negation so that NaN is refused along with zero and negative intervals.
            if (!(value > 0)) {
                return UIE_BAD_ARGUMENT;
            }
            v.interval = value;
            c.due = cvi::clock() + IntervalMs(value); // a new interval starts a new count
        } else if (v.kind == Kind::Timer && attribute == ATTR_ENABLED) {
            const bool on = value != 0;
            // Only the step from disabled to enabled starts a new count. Enabling a running timer
            // again leaves its due time alone, so repeated calls do not put it off.
            if (on && !v.enabled) {
                c.due = cvi::clock() + IntervalMs(v.interval);
            }
            v.enabled = on;
        } else {
            // Also reached when the attribute exists but belongs to another kind, such as an
            // interval set on a lamp.
            return UIE_BAD_ATTRIBUTE;
        }
        if (state() != before) {
            notes.Add(ChangeKind::ControlChanged, panel, control);
        }
        return 0;
    });
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
    // The cast picks the double overload; with a plain int this function would call itself without
    // end.
    return SetCtrlAttribute(panel, control, attribute, static_cast<double>(value));
}

// Colours and the enabled flag are passed as doubles too, which hold such small integers exactly.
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

// The fraction is lost: an interval of 0.5 reads as 0 here, so intervals are better read through
// the double overload. On failure the caller's variable is left as it was.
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

// The column comes first: MakePoint(2, 5) is column 2 in row 5.
Point MakePoint(int column, int row) {
    return Point{column, row};
}

int SetTableCellVal(int panel, int control, Point cell, const char* text) {
    if (text == nullptr) {
        return UIE_BAD_ARGUMENT;
    }
    return WithCell(panel, control, cell, [&](Cell& c, Notes& notes) {
        // Compares the characters, not the pointers, so writing the same text again adds no note.
        if (c.text != text) {
            c.text = text;
            notes.Add(ChangeKind::ControlChanged, panel, control);
        }
        return 0;
    });
}

// size counts the closing zero: with a size of 4, "hello" is returned as "hel", and with 1 as an
// empty text. A shortened text still returns 0, so the caller is not told of the cut.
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
        // The masked value is compared, so 0xFF123456 counts as equal to a stored 0x123456 and
        // adds no note.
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

// Returns once the box has been dealt with, whichever thread calls. The user-interface thread
// shows it directly; another thread queues it and sleeps until it is marked done. Without a front
// end the text goes to stderr. A null title or message counts as empty.
int MessagePopup(const char* title, const char* message) {
    const std::string t = title != nullptr ? title : "";
    const std::string m = message != nullptr ? message : "";
    FrontEnd* fe = frontEnd.load();
    if (fe == nullptr) {
        std::fprintf(stderr, "%s: %s\n", t.c_str(), m.c_str());
        return UIE_NO_FRONT_END;
    }
    // This thread must not take the waiting path below: it is the one that serves the queue and
    // would wait for itself.
    if (OnUiThread()) {
        fe->ShowMessage(t, m);
        return 0;
    }
    // Shared between the queue and this waiting call, so the box lives until both have let go of
    // it.
    auto box = std::make_shared<PendingBox>();
    box->title = t;
    box->text = m;
    {
        // The lock ends with this block, before Post, so the thread that serves the queue need not
        // wait for this one to release it.
        std::lock_guard lock(boxMutex);
        pendingBoxes.push_back(box);
    }
    fe->Post([] { ServePendingMessages(); });
    std::unique_lock lock(boxMutex);
    // The test covers a box finished before the wait began, a wake-up without cause, and a wake-up
    // meant for another thread's box, as all waiters share one condition. The caller should hold
    // no lock that the user-interface thread needs, or neither can go on.
    boxClosed.wait(lock, [&] { return box->done; });
    return 0;
}

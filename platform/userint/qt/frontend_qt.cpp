// The Qt 6 Widgets front end: draws the model of the user-interface core and reports what the
// operator does. Changes come from any thread through Changed; they are recorded, coalesced
// per control, and applied by one queued refresh on the GUI thread, which reads the model
// afresh. Nothing here ever makes a worker wait.
//
// A main window that another program destroys (on X11, XDestroyWindow by another client) ends
// the program as QuitUserInterface(0) does: its panels are dropped, and whatever is called for
// them afterwards does nothing. Every message box and popup menu open then is closed, as if the
// operator had closed it, so that the nested loops unwind and the loop can end; the window's
// widgets are deleted only once the loop has returned, as a callback that ran the nested loop
// may still be on the stack with one of them. Closing a window from the desktop is only a
// request, and is ignored: the program ends the program. A message box whose own window is
// destroyed from outside counts as closed by the operator.
#include "platform/userint/qt/frontend_qt.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <QApplication>
#include <QBasicTimer>
#include <QEventLoop>
#include <QMdiArea>
#include <QMessageBox>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <QTimerEvent>
#include <QWindow>

#include "platform/runtime/runtime.h"
#include "platform/userint/frontend.h"
#include "platform/userint/qt/nativewatch.h"
#include "platform/userint/qt/panelview.h"
#include "platform/userint/qt/widgets.h"
#include "platform/userint/qt/windowlayout.h"
#include "platform/userint/userint.h"

namespace uiqt {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The front end proper. One object, created by InitCVIRTEEx on the user-interface thread.
class QtFrontEnd : public QObject, public ui::FrontEnd {
  public:
    QtFrontEnd();
    ~QtFrontEnd() override;

    void Changed(const ui::Change& change) override;
    void Run() override;
    void Quit() override;
    void Post(std::function<void()> task) override;
    void ProcessEvents() override;
    void ShowMessage(const std::string& title, const std::string& text) override;

    void applyPending();
    PanelView* panel(int handle) const {
        auto it = panels_.find(handle);
        return it == panels_.end() ? nullptr : it->second;
    }
    QWidget* frame(int handle) const;
    QMainWindow* mainWindow(int handle) const {
        auto it = windows_.find(handle);
        return it == windows_.end() ? nullptr : it->second.data();
    }

  protected:
    void timerEvent(QTimerEvent* event) override {
        if (event->timerId() == timer_.timerId()) {
            armedFor_ += period_; // the Qt timer has set itself for one more period
            fireTimers();
        } else {
            QObject::timerEvent(event);
        }
    }

  private:
    // Draws a panel (a tab page included) into parent and keeps track of it.
    PanelView* makeView(const ui::PanelView& view, QWidget* parent);
    void buildPanel(int handle);
    void buildPage(const ui::PanelView& view);
    void discardPanel(int handle);
    // Hides the panel and forgets it and the panels it holds; returns the widget that held
    // it (nullptr when none), for the caller to delete.
    QWidget* dropPanel(int handle);
    // The native window with that id no longer exists.
    void nativeWindowGone(WId id);
    // A main window was destroyed from outside: its panels go, and the loop ends.
    void windowLost(int handle);
    // Closes every open message box and popup menu, as the operator would.
    void closeModals();
    void showPanel(int handle, bool shown);
    void refreshMenus(int handle);
    int topLevelOf(int handle) const;
    // The main window of the top-level panel that holds the panel, nullptr when none.
    PanelWindow* windowOf(int handle) const;
    void scheduleTimers();
    void fireTimers();

    std::mutex mutex_;
    std::vector<ui::Change> structural_;  // panel events, in order
    std::set<std::pair<int, int>> dirty_; // (panel, control) with a changed control
    bool refreshQueued_ = false;

    std::map<int, PanelView*> panels_;             // every drawn panel, tab pages included
    std::map<int, QPointer<PanelWindow>> windows_; // top-level panels
    std::map<int, QPointer<QMdiSubWindow>> subs_;  // child panels
    std::map<int, std::map<int, QAction*>> menus_; // panel -> menu id -> action
    std::set<int> lost_;                           // top-level panels destroyed from outside
    // Their windows, hidden, deleted once the outermost loop has returned.
    std::vector<QPointer<QWidget>> retired_;
    std::vector<QPointer<QMessageBox>> boxes_; // open message boxes, the innermost last
    // From a loss until the loop it ends has returned, boxes are not shown: they count as
    // closed at once, and their text goes to standard error.
    bool dismissing_ = false;
    NativeWindowWatch watch_{[this](WId id) { nativeWindowGone(id); }};
    // The core's timers share one Qt timer; a timer event of its own, without a signal, as it
    // comes often (a console timer ticks every 50 ms).
    QBasicTimer timer_;
    std::int32_t armedFor_ = 0; // when it fires next, on the model's clock (cvi::clock)
    std::int32_t period_ = 0;   // milliseconds it repeats at
    std::atomic<int> quitRequests_{0};
    QEventLoop* runLoop_ = nullptr;
    // Message boxes open and event passes served from inside a callback: no timer ticks
    // meanwhile (GUI thread only).
    int modal_ = 0;
};

QtFrontEnd* theFrontEnd = nullptr;

} // namespace

QtFrontEnd::QtFrontEnd() {
    QCoreApplication::instance()->installNativeEventFilter(&watch_);
}

QtFrontEnd::~QtFrontEnd() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeNativeEventFilter(&watch_);
    }
}

void QtFrontEnd::Changed(const ui::Change& change) {
    bool queue = false;
    {
        std::lock_guard lock(mutex_);
        if (change.kind == ui::ChangeKind::ControlChanged) {
            dirty_.insert({change.panel, change.control});
        } else {
            structural_.push_back(change);
        }
        queue = !refreshQueued_;
        refreshQueued_ = true;
    }
    if (queue) {
        QMetaObject::invokeMethod(
            this, [this] { applyPending(); }, Qt::QueuedConnection);
    }
}

void QtFrontEnd::applyPending() {
    std::vector<ui::Change> structural;
    std::set<std::pair<int, int>> dirty;
    {
        std::lock_guard lock(mutex_);
        structural.swap(structural_);
        dirty.swap(dirty_);
        refreshQueued_ = false;
    }
    for (const ui::Change& c : structural) {
        switch (c.kind) {
        case ui::ChangeKind::PanelLoaded:
            buildPanel(c.panel);
            break;
        case ui::ChangeKind::PanelDiscarded:
            discardPanel(c.panel);
            break;
        case ui::ChangeKind::PanelShown:
        case ui::ChangeKind::PanelHidden:
            showPanel(c.panel, c.kind == ui::ChangeKind::PanelShown);
            break;
        case ui::ChangeKind::MenuChanged:
            refreshMenus(c.panel);
            break;
        case ui::ChangeKind::ControlChanged:
            break;
        }
    }
    // The timers are looked at again only when one of them, or the set of panels, changed.
    bool timers = !structural.empty();
    for (const auto& [p, control] : dirty) {
        PanelView* view = panel(p);
        if (view == nullptr || view->holdsTimer(control)) {
            timers = true;
        } else {
            view->refresh(control);
        }
    }
    if (timers) {
        scheduleTimers();
    }
    // New values are drawn in this pass of the loop rather than in a pass of their own (panels
    // shown, hidden or built are laid out first, in the loop's own order).
    if (structural.empty()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
}

PanelView* QtFrontEnd::makeView(const ui::PanelView& view, QWidget* parent) {
    auto* w = new PanelView(
        view, [this](const ui::PanelView& page, QWidget* in) { return makeView(page, in); },
        parent);
    panels_[view.handle] = w;
    return w;
}

int QtFrontEnd::topLevelOf(int handle) const {
    for (int guard = 0; guard < 64 && handle > 0; ++guard) {
        auto v = ui::GetPanel(handle);
        if (!v) {
            return 0;
        }
        if (v->parent == 0) {
            return handle;
        }
        handle = v->parent;
    }
    return 0;
}

// Pages are drawn with their tab control; a page that came later joins it here.
void QtFrontEnd::buildPage(const ui::PanelView& view) {
    PanelView* owner = panel(view.parent);
    if (!owner) {
        return;
    }
    for (const auto& [id, tabs] : owner->tabs()) {
        auto tab = ui::GetControl(view.parent, id);
        if (!tab) {
            continue;
        }
        auto at = std::find(tab->pages.begin(), tab->pages.end(), view.handle);
        if (at == tab->pages.end()) {
            continue;
        }
        const int index = std::min(static_cast<int>(at - tab->pages.begin()), tabs->count());
        const QSignalBlocker block(tabs);
        tabs->insertTab(index, makeView(view, tabs), plainText(qs(view.title)));
        tabs->setCurrentIndex(std::clamp(tab->activePage, 0, tabs->count() - 1));
    }
}

void QtFrontEnd::buildPanel(int handle) {
    if (panels_.count(handle)) {
        return;
    }
    auto view = ui::GetPanel(handle);
    if (!view) {
        return;
    }
    if (view->isTabPage) {
        buildPage(*view);
        return;
    }

    const int top = view->parent == 0 ? 0 : topLevelOf(view->parent);
    if (lost_.count(top)) {
        return; // its main window was destroyed from outside: the program is ending
    }
    auto owner = windows_.find(top);
    if (view->parent != 0 && owner != windows_.end() && owner->second) {
        // A child panel: a frame inside the main window's area for child panels.
        QMdiArea* area = owner->second->childArea();
        auto* sub = new ChildFrame(area);
        sub->setWindowTitle(plainText(qs(view->title)));
        sub->setWidget(makeView(*view, sub));
        sub->setAttribute(Qt::WA_DeleteOnClose, false);
        area->addSubWindow(sub);
        sub->adjustSize();
        sub->hide();
        subs_[handle] = sub;
        if (view->visible) {
            showPanel(handle, true);
        }
        return;
    }

    // A top-level panel: a main window with its menu bar, the panel and, at its right, the
    // area where its child panels appear.
    auto* window = new PanelWindow();
    window->setWindowTitle(plainText(qs(view->title)));
    window->setObjectName(qs(view->constant));
    if (view->menuBar) {
        window->setMenuBar(new MenuBar(window));
    }
    window->setPanel(makeView(*view, nullptr));
    windows_[handle] = window;
    refreshMenus(handle);
    if (view->visible) {
        showPanel(handle, true);
    }
}

void QtFrontEnd::refreshMenus(int handle) {
    auto w = windows_.find(handle);
    auto view = ui::GetPanel(handle);
    if (w == windows_.end() || !w->second || !view || !view->menuBar) {
        return;
    }
    QMenuBar* bar = w->second->menuBar();
    auto& actions = menus_[handle];
    for (const ui::MenuView& m : view->menuBar->menus) {
        QAction*& action = actions[m.id];
        if (!action) {
            action = bar->addAction(QString());
            action->setObjectName(qs(m.constant));
            const int id = m.id;
            connect(action, &QAction::triggered, this,
                    [handle, id] { ui::OperatorChooseMenu(handle, id); });
        }
        action->setText(mnemonicText(qs(m.text)));
        action->setProperty("dimmed", m.dimmed);
    }
    bar->update();
}

QWidget* QtFrontEnd::frame(int handle) const {
    if (auto w = windows_.find(handle); w != windows_.end()) {
        return w->second;
    }
    if (auto s = subs_.find(handle); s != subs_.end()) {
        return s->second;
    }
    return panel(handle);
}

void QtFrontEnd::showPanel(int handle, bool shown) {
    if (auto w = windows_.find(handle); w != windows_.end()) {
        PanelWindow* window = w->second;
        if (!window) {
            return;
        }
        if (shown && !window->isVisible()) {
            window->showWithin();
        } else if (!shown) {
            window->hide();
        }
        return;
    }
    auto s = subs_.find(handle);
    if (s == subs_.end() || !s->second) {
        return;
    }
    QMdiSubWindow* sub = s->second;
    QMdiArea* area = sub->mdiArea();
    PanelWindow* window = windowOf(handle);
    if (shown) {
        if (window) {
            window->placeChild(sub);
        }
        sub->show();
        sub->raise();
        if (area) {
            area->setActiveSubWindow(sub);
        }
    } else {
        sub->hide();
    }
    if (window) {
        window->fitChildArea();
    }
    if (shown && area) {
        // Once the window has its new size: a panel the area cannot show whole is scrolled to.
        QTimer::singleShot(0, sub, [sub] { reveal(sub); });
    }
}

PanelWindow* QtFrontEnd::windowOf(int handle) const {
    auto w = windows_.find(topLevelOf(handle));
    return w == windows_.end() ? nullptr : w->second.data();
}

void QtFrontEnd::discardPanel(int handle) {
    // The panel may be discarded from the callback of one of its own controls: delete it
    // once that callback has returned.
    if (QWidget* gone = dropPanel(handle)) {
        gone->deleteLater();
    }
}

QWidget* QtFrontEnd::dropPanel(int handle) {
    QWidget* gone = frame(handle);
    if (!gone) {
        return nullptr;
    }
    gone->hide();
    for (auto it = panels_.begin(); it != panels_.end();) {
        if (it->second == gone || gone->isAncestorOf(it->second)) {
            it = panels_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = subs_.begin(); it != subs_.end();) {
        if (!it->second || it->second == gone || gone->isAncestorOf(it->second)) {
            it = subs_.erase(it);
        } else {
            ++it;
        }
    }
    // The model holds the panel no more: the window that showed a child panel is the one it
    // is drawn in.
    PanelWindow* owner = nullptr;
    if (!windows_.count(handle)) {
        for (const auto& [top, window] : windows_) {
            if (window && window == gone->window()) {
                owner = window;
            }
        }
    }
    windows_.erase(handle);
    menus_.erase(handle);
    if (owner) {
        owner->fitChildArea();
    }
    return gone;
}

void QtFrontEnd::nativeWindowGone(WId id) {
    if (id == 0) {
        return;
    }
    // Not while Qt handles the event that told of it.
    for (const auto& [handle, window] : windows_) {
        if (window && window->internalWinId() == id) {
            QMetaObject::invokeMethod(
                this, [this, top = handle] { windowLost(top); }, Qt::QueuedConnection);
        }
    }
    for (const QPointer<QMessageBox>& box : boxes_) {
        if (box && box->internalWinId() == id) {
            QMetaObject::invokeMethod(
                this,
                [box] {
                    if (box) {
                        box->done(0);
                    }
                },
                Qt::QueuedConnection);
        }
    }
}

void QtFrontEnd::windowLost(int handle) {
    if (!windows_.count(handle)) {
        return; // told more than once
    }
    lost_.insert(handle);
    retired_.emplace_back(dropPanel(handle));
    QuitUserInterface(0);
    if (runLoop_) {
        dismissing_ = true;
    }
    closeModals();
}

void QtFrontEnd::closeModals() {
    // Each box's exec returns once the loops above it have returned.
    for (const QPointer<QMessageBox>& box : std::vector(boxes_)) {
        if (box) {
            box->done(0);
        }
    }
    // A popup menu with a loop of its own (a numeric's context menu): closing the innermost
    // one makes the next one the active popup.
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup) {
            break;
        }
        popup->close();
    }
}

// The Qt timer repeats at the wait it was last given. A tick of a timer whose next tick comes
// one interval later (the usual case) finds it set for that time already: it runs on, and is
// stopped and started again only when the next due time has moved. Its times are kept on the
// model's clock: Qt fires at or after the millisecond it was set for, never before a tick is due.
void QtFrontEnd::scheduleTimers() {
    const std::int32_t ms = ui::MsUntilNextTimer();
    if (ms < 0) {
        timer_.stop();
        return;
    }
    const std::int32_t wait = std::max<std::int32_t>(ms, 1);
    const std::int32_t due = cvi::clock() + wait;
    if (timer_.isActive() && armedFor_ == due) {
        return;
    }
    timer_.start(wait, Qt::PreciseTimer, this);
    armedFor_ = due;
    period_ = wait;
}

void QtFrontEnd::fireTimers() {
    if (modal_ > 0) {
        timer_.stop();
        return; // started again when the box closes or the pass ends
    }
    ui::FireDueTimers();
    scheduleTimers();
}

void QtFrontEnd::Run() {
    if (quitRequests_.load() > 0) {
        --quitRequests_;
        return;
    }
    QEventLoop loop;
    QEventLoop* outer = std::exchange(runLoop_, &loop);
    applyPending();
    scheduleTimers();
    loop.exec();
    runLoop_ = outer;
    if (!outer) {
        // Nothing of ours is on the stack any more: the windows lost meanwhile can go.
        dismissing_ = false;
        for (QPointer<QWidget>& window : std::exchange(retired_, {})) {
            delete window.data();
        }
    }
}

void QtFrontEnd::Quit() {
    ++quitRequests_;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (runLoop_ && quitRequests_.load() > 0) {
                --quitRequests_;
                runLoop_->quit();
            }
        },
        Qt::QueuedConnection);
}

void QtFrontEnd::Post(std::function<void()> task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

// Called from inside callbacks (a hold that waits, a wait at shutdown): the operator's input
// waits for the loop, and no timer ticks.
void QtFrontEnd::ProcessEvents() {
    ++modal_;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (--modal_ == 0) {
        scheduleTimers();
    }
}

void QtFrontEnd::ShowMessage(const std::string& title, const std::string& text) {
    if (dismissing_) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        return;
    }
    QWidget* over = QApplication::activeWindow();
    if (!over) {
        for (const auto& [handle, w] : windows_) {
            if (w && w->isVisible()) {
                over = w;
                break;
            }
        }
    }
    // The box has no parent widget, so that it lives exactly as long as this call, whatever
    // happens to the windows meanwhile; it stands over the window it belongs to all the same.
    QMessageBox box;
    if (over && over->windowHandle()) {
        box.winId();
        box.windowHandle()->setTransientParent(over->windowHandle());
    }
    box.setWindowTitle(qs(title));
    box.setTextFormat(Qt::PlainText);
    box.setText(qs(text));
    box.setIcon(QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    boxes_.emplace_back(&box);
    ++modal_;
    box.exec();
    boxes_.erase(std::remove_if(boxes_.begin(), boxes_.end(),
                                [&](const QPointer<QMessageBox>& b) { return !b || b == &box; }),
                 boxes_.end());
    if (--modal_ == 0) {
        scheduleTimers();
    }
}

// ---- Access for tests and tools -----------------------------------------------------------

QWidget* PanelWidget(int panel) {
    return theFrontEnd ? theFrontEnd->panel(panel) : nullptr;
}
QWidget* PanelFrame(int panel) {
    return theFrontEnd ? theFrontEnd->frame(panel) : nullptr;
}
QMainWindow* MainWindow(int panel) {
    return theFrontEnd ? theFrontEnd->mainWindow(panel) : nullptr;
}
QWidget* ControlWidget(int panel, int control) {
    auto* view = theFrontEnd ? theFrontEnd->panel(panel) : nullptr;
    return view ? view->control(control) : nullptr;
}
void ApplyPendingChanges() {
    if (theFrontEnd) {
        theFrontEnd->applyPending();
    }
}

ui::FrontEnd* CreateFrontEnd() {
    if (!theFrontEnd) {
        theFrontEnd = new QtFrontEnd();
    }
    return theFrontEnd;
}

} // namespace uiqt

/*
 * Works out how large a main window may be and where its child frames go, and applies that to the
 * Qt widgets. FreeSpot and FitChildArea compute on plain rectangles and sizes; PanelWindow gathers
 * these from the live frames and the screen. A child frame goes through placeChild() before it is
 * shown, and fitChildArea() after frames are shown or hidden, since it counts the frames not
 * hidden at that moment. MainScroll and MainSplit hold what must outlast one call: whether the
 * main panel is alone, and the width it was given.
 */
#include "platform/userint/qt/windowlayout.h"

#include <algorithm>
#include <optional>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QMdiArea>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionMenuItem>

#include "platform/userint/qt/frontend_qt.h"

namespace uiqt {

namespace {

QSize testRoom; // the room set by SetScreenRoom, empty for none

bool hasRealScreen() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

QSize screenRoom(const QWidget* window) {
    // Larger than real panels, yet small enough that adding or subtracting frame and bar sizes
    // stays far from int overflow.
    constexpr int kNoBound = 1 << 20;
    const QScreen* screen = window->screen();
    if (!hasRealScreen() || !screen) {
        return testRoom.isEmpty() ? QSize(kNoBound, kNoBound) : testRoom;
    }
    // What the desktop adds around the window: a frame of 810 x 640 around contents of 800 x 600
    // takes 10 x 40 off the room.
    const QSize decoration = window->frameGeometry().size() - window->geometry().size();
    return screen->availableGeometry().size() - decoration;
}

void keepOnScreen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!hasRealScreen() || !screen) {
        return;
    }
    const QRect avail = screen->availableGeometry();
    const QRect at = window->frameGeometry();
    // On a screen 1920 wide, a frame 800 wide at x = 1500 moves to 1120. The outer max wins when
    // the frame is larger than the screen, so its top left corner, with the title bar, stays
    // reachable.
    const int x = std::max(avail.left(), std::min(at.left(), avail.right() + 1 - at.width()));
    const int y = std::max(avail.top(), std::min(at.top(), avail.bottom() + 1 - at.height()));
    if (x != at.left() || y != at.top()) {
        window->move(x, y);
    }
}

void reveal(QMdiSubWindow* sub) {
    QMdiArea* area = sub->mdiArea();
    if (!area || sub->isHidden()) {
        return;
    }
    const QRect view = area->viewport()->rect();
    const QRect at = sub->geometry();
    // In a view from 0 to 499, a frame from 450 to 649 shifts by 150, just enough to show its
    // right edge. One from 100 to 799 cannot fit and shifts by 100 instead of 300, which stops
    // with its left edge at the view's.
    auto shift = [](int lo, int hi, int viewLo, int viewHi) {
        if (lo < viewLo) {
            return lo - viewLo;
        }
        return hi > viewHi ? std::min(hi - viewHi, lo - viewLo) : 0;
    };
    QScrollBar* across = area->horizontalScrollBar();
    QScrollBar* down = area->verticalScrollBar();
    // A frame's geometry is relative to the scrolled view, so the shift is added to the bar's
    // present value; the bar itself limits the result to its range.
    across->setValue(across->value() + shift(at.left(), at.right(), view.left(), view.right()));
    down->setValue(down->value() + shift(at.top(), at.bottom(), view.top(), view.bottom()));
}

bool IsFreeSpot(const std::vector<QRect>& shown, const QRect& r) {
    // A frame ending at x = 99 is grown to 102, so 103 is the first free column beside it.
    // FreeSpot steps 7 from the edge, to 106, and so passes this test for the frame it started
    // from.
    return std::none_of(shown.begin(), shown.end(),
                        [&](const QRect& o) { return o.adjusted(-3, -3, 3, 3).intersects(r); });
}

QPoint FreeSpot(const std::vector<QRect>& shown, QSize size, QSize room) {
    QRect used;
    for (const QRect& r : shown) {
        used = used.united(r);
    }
    std::vector<QPoint> spots{QPoint(0, 0)};
    for (const QRect& r : shown) {
        spots.emplace_back(r.right() + 7, r.top());
        spots.emplace_back(r.left(), r.bottom() + 7);
    }
    // The order decides the result, since the loop below returns the first spot that fits the
    // room. With one 100 x 50 frame at the origin the spots are (0, 0), (106, 0) and (0, 56); for
    // a panel of 80 x 40 in a room of 300 x 200 the second is taken.
    std::sort(spots.begin(), spots.end(), [](const QPoint& a, const QPoint& b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    std::optional<QPoint> best;
    qint64 bestExtent = 0;
    for (const QPoint& at : spots) {
        const QRect r(at, size);
        if (!IsFreeSpot(shown, r)) {
            continue;
        }
        if (r.right() < room.width() && r.bottom() < room.height()) {
            return at;
        }
        // No spot so far lies within the room: the one with the smallest rectangle around all
        // frames is remembered. On a tie the earlier spot stays. The area is computed in 64 bits,
        // as the product of two large sides can exceed an int.
        const QRect all = used.united(r);
        const qint64 extent = qint64{all.width()} * all.height();
        if (!best || extent < bestExtent) {
            best = at;
            bestExtent = extent;
        }
    }
    return best.value_or(QPoint(used.right() + 7, used.top()));
}

void SetScreenRoom(QSize room) {
    testRoom = room;
}

// The main panel gets its full width if that is free, else what is left, but not less than a third
// of the room or its own width if smaller. In a room of 1200 with a handle of 5 and a main panel
// of 700, child panels of 600 leave it 595. Child panels of 800 would leave 395, so it keeps 400,
// and the sum of 1205 is cut to 1200.
ChildAreaLayout FitChildArea(QSize room, QSize mainPanel, QSize childPanels, int handle) {
    ChildAreaLayout fit;
    const int free = room.width() - handle - childPanels.width();
    fit.mainWidth = free >= mainPanel.width()
                        ? mainPanel.width()
                        : std::max(std::min(mainPanel.width(), room.width() / 3), free);
    fit.window = QSize(fit.mainWidth + handle + childPanels.width(),
                       std::max(mainPanel.height(), childPanels.height()))
                     .boundedTo(room);
    return fit;
}

// ---- Menu bar and child frames ------------------------------------------------------------

void MenuBar::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    QMenuBar::initStyleOption(option, action);
    // Runs after the base class has filled the option, which would otherwise overwrite the change.
    // The action stays enabled; only its drawing is altered. An action without the property reads
    // as false.
    if (action->property("dimmed").toBool()) {
        option->state &= ~QStyle::State_Enabled;
        option->palette.setCurrentColorGroup(QPalette::Disabled);
    }
}

// CustomizeWindowHint with the title hint alone gives a title bar without close, minimize and
// maximize buttons.
ChildFrame::ChildFrame(QWidget* parent)
    : QMdiSubWindow(parent, Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {}

void ChildFrame::closeEvent(QCloseEvent* event) {
    event->ignore();
}

// ---- The main window ----------------------------------------------------------------------

// The main panel of a window with child panels. Its size hint is that of the whole panel, so
// that the window opens at the panel's natural size; when child panels need the room, the
// splitter may narrow it and it scrolls.
class MainScroll : public QScrollArea {
  public:
    explicit MainScroll(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    QSize sizeHint() const override {
        return widget() ? widget()->sizeHint() : QScrollArea::sizeHint();
    }
    // Alone in its window, the panel is not squeezed below its own minimum, screen allowing.
    QSize minimumSizeHint() const override {
        // Beside child panels the small minimum of a plain scroll area applies, otherwise the
        // splitter could not narrow the main panel.
        if (!widget() || !alone_) {
            return QScrollArea::minimumSizeHint();
        }
        return widget()->minimumSizeHint().boundedTo(screenRoom(window()));
    }
    void setAlone(bool alone) {
        alone_ = alone;
        // The minimum size hint depends on alone_, and layouts ask for it again only when told.
        updateGeometry();
    }

  private:
    bool alone_ = true;
};

// The splitter of a main window: the main panel keeps the width last given to it (by the
// program or by the operator dragging the handle) whenever the window is resized; the child
// panel area takes the rest. A desktop resizes a window some time after it was asked to.
class MainSplit : public QSplitter {
  public:
    explicit MainSplit(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
        // Remembers the operator's drag, so that the next resize keeps that width and not the
        // program's earlier one.
        connect(this, &QSplitter::splitterMoved, this, [this] { mainWidth_ = sizes().value(0); });
    }
    void setMainWidth(int width) {
        mainWidth_ = width;
        apply();
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QSplitter::resizeEvent(event);
        apply();
    }

  private:
    void apply() {
        // Nothing to share out while no width was given (-1), or while the child area, the second
        // widget, is hidden and the main panel fills the window.
        if (mainWidth_ < 0 || count() < 2 || widget(1)->isHidden()) {
            return;
        }
        // With signals blocked, the sizes set here cannot pass for a drag and overwrite
        // mainWidth_, for instance with a width cut down by a window that is narrow for a moment.
        const QSignalBlocker block(this);
        setSizes({mainWidth_, std::max(width() - mainWidth_ - handleWidth(), 1)});
    }
    int mainWidth_ = -1;
};

// The order of the two widgets matters: MainSplit takes the one at index 1 for the child area. The
// area starts hidden, which agrees with MainScroll starting as alone.
PanelWindow::PanelWindow() {
    split_ = new MainSplit(this);
    split_->setChildrenCollapsible(false);
    scroll_ = new MainScroll(split_);
    area_ = new QMdiArea(split_);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area_->setBackground(QColor(0xE4, 0xE7, 0xEB));
    area_->hide();
    split_->addWidget(scroll_);
    split_->addWidget(area_);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    setCentralWidget(split_);
}

void PanelWindow::setPanel(QWidget* panel) {
    scroll_->setWidget(panel);
}

void PanelWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
}

void PanelWindow::showWithin() {
    // Sized before it is shown, so that it appears at its final size; its position is checked
    // after show(), when the window is placed.
    resize(sizeHint().boundedTo(screenRoom(this)));
    show();
    keepOnScreen(this);
    raise();
}

QSize PanelWindow::childRoom() const {
    const QSize room = screenRoom(this);
    const int mainWidth = scroll_->sizeHint().width();
    // menuWidget() is asked first because menuBar() creates a menu bar when there is none.
    const int bar = menuWidget() ? menuBar()->sizeHint().height() : 0;
    // Matches what fitChildArea() adds around the frames, so a spot accepted within this room
    // needs no scrolling. With a screen room of 1920 x 1040, a main panel of 700, a handle of 5, a
    // bar of 25 and a frame width of 1, it is 1273 x 1004.
    return {room.width() - split_->handleWidth() - std::min(mainWidth, room.width() / 3) -
                2 * area_->frameWidth(),
            room.height() - bar - 9 - 2 * area_->frameWidth()};
}

void PanelWindow::placeChild(QMdiSubWindow* sub) {
    // Frames move when the area scrolls: places are compared where the area's content is.
    const QPoint scrolled(area_->horizontalScrollBar()->value(),
                          area_->verticalScrollBar()->value());
    std::vector<QRect> shown;
    for (QMdiSubWindow* other : area_->subWindowList()) {
        if (other != sub && !other->isHidden()) {
            shown.push_back(other->geometry().translated(scrolled));
        }
    }
    // Without the mark, a frame never placed before would keep whatever position it happens to
    // have. A marked one stays where it is, also where the operator dragged it, unless another
    // shown frame is now too close.
    if (sub->property("placed").toBool() &&
        IsFreeSpot(shown, sub->geometry().translated(scrolled))) {
        return;
    }
    // FreeSpot answers in content coordinates; taking the scroll offset off turns them back into
    // the view's.
    sub->move(FreeSpot(shown, sub->size(), childRoom()) - scrolled);
    sub->setProperty("placed", true);
}

void PanelWindow::fitChildArea() {
    QRect used;
    for (QMdiSubWindow* sub : area_->subWindowList()) {
        // isHidden() and not isVisible(): a shown frame is not visible while the area around it is
        // still hidden, and must count here to bring the area up.
        if (!sub->isHidden()) {
            used = used.united(sub->geometry());
        }
    }
    const int bar = menuWidget() ? menuBar()->sizeHint().height() : 0;
    const QSize room = screenRoom(this) - QSize(0, bar);
    if (used.isEmpty()) {
        // Shrinks the window only when the area goes from shown to hidden, so later calls leave a
        // size chosen by the operator alone.
        if (!area_->isHidden()) {
            area_->hide();
            scroll_->setAlone(true);
            if (!isMaximized() && !isFullScreen()) {
                resize(sizeHint().boundedTo(room + QSize(0, bar)));
            }
        }
        return;
    }
    area_->show();
    scroll_->setAlone(false);
    // The window's minimum size, the main panel's minimum no longer in it, before it is resized.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // resize() is held to the window's minimum size, so an outdated minimum could keep the window
    // wider than the size computed below.
    layout()->activate();
    if (isMaximized() || isFullScreen()) {
        return;
    }
    // Frame positions are relative to the area's view: a scrolled area counts what is out of it.
    used.translate(area_->horizontalScrollBar()->value(), area_->verticalScrollBar()->value());
    const QSize need(used.right() + 1 + 2 * area_->frameWidth(),
                     used.bottom() + 9 + 2 * area_->frameWidth());
    const ChildAreaLayout fit =
        FitChildArea(room, scroll_->sizeHint(), need, split_->handleWidth());
    // While child panels are shown the window only grows, up to the room. The bar's height was
    // left out of the room for the calculation and is added back here.
    resize(fit.window.expandedTo(split_->size()).boundedTo(room) + QSize(0, bar));
    // MainSplit keeps this width and applies it again on each resize, so it also holds if the
    // desktop carries out the resize later.
    split_->setMainWidth(fit.mainWidth);
    keepOnScreen(this);
}

} // namespace uiqt

// The windows of the Qt front end and how they share their screen: a top-level panel's main
// window (menu bar, the main panel, and at its right the area where its child panels appear),
// the frames of the child panels, and where a child panel is shown.
#pragma once

#include <vector>

#include <QMainWindow>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPoint>
#include <QRect>
#include <QSize>

class QMdiArea;

namespace uiqt {

class MainScroll;
class MainSplit;

// The room a window may take on its screen, its frame from the desktop left out. The virtual
// screen of a platform without a display (offscreen, minimal) sets no bound unless one was set
// with SetScreenRoom, so that panels are drawn at their natural size.
QSize screenRoom(const QWidget* window);
// Moves a window whose frame reaches past its screen's available geometry back onto it.
void keepOnScreen(QWidget* window);
// Scrolls the child-panel area so that as much of the frame shows as fits, its top left first.
void reveal(QMdiSubWindow* sub);

// Whether a frame at r keeps the small gap to every one of the shown frames.
bool IsFreeSpot(const std::vector<QRect>& shown, const QRect& r);
// Where a child panel of the given size is shown, among the frames shown: the first free spot
// (top to bottom, left to right) at (0, 0) or beside or below a shown frame that lies within
// room; when none does, the free spot that keeps the shown panels closest together. There is
// always one: the spot beside the frame that reaches furthest to the right is free.
QPoint FreeSpot(const std::vector<QRect>& shown, QSize size, QSize room);

// A menu bar that can draw a menu dimmed while the menu still reacts when chosen.
class MenuBar : public QMenuBar {
  public:
    using QMenuBar::QMenuBar;

  protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

// The frame of a child panel inside the main window. The operator cannot close it: the
// program shows and hides its child panels itself.
class ChildFrame : public QMdiSubWindow {
  public:
    explicit ChildFrame(QWidget* parent);

  protected:
    void closeEvent(QCloseEvent* event) override;
};

// A top-level panel's window. Only the program ends the program: closing the window from the
// desktop does nothing.
class PanelWindow : public QMainWindow {
  public:
    PanelWindow();

    // The main panel, shown at the left; the window takes ownership.
    void setPanel(QWidget* panel);
    // The area where the child panels appear.
    QMdiArea* childArea() const { return area_; }

    // Shows the window at its natural size, within its screen.
    void showWithin();
    // A child frame about to be shown: it keeps the spot it had while that spot is free of
    // the other shown frames, else it goes to a free spot (see FreeSpot) within the room that
    // the screen leaves. So child panels shown at the same time never cover each other.
    void placeChild(QMdiSubWindow* sub);
    // Shows the child-panel area while a child panel is shown, and widens the window so that
    // the shown child panels fit. The window stays within the screen: where the room is short,
    // the main panel gives up width (down to a third of the screen) and scrolls, and beyond
    // that the child-panel area scrolls.
    void fitChildArea();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // The room for child panels that the screen leaves beside the main panel at its narrowest.
    QSize childRoom() const;

    MainSplit* split_ = nullptr;
    MainScroll* scroll_ = nullptr;
    QMdiArea* area_ = nullptr;
};

} // namespace uiqt

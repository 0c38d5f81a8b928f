// The Qt 6 Widgets front end of the user-interface library. InitCVIRTEEx (in this library)
// starts the QApplication and installs the front end; the functions here let tests and tools
// reach the widgets that draw a panel. Call them on the user-interface thread only.
#pragma once

#include <QSize>

class QMainWindow;
class QWidget;

namespace uiqt {

// The widget that draws a panel's controls (a tab page included); nullptr for an unknown
// handle or a panel that has not been drawn yet.
QWidget* PanelWidget(int panel);
// The frame that holds a panel on screen: the main window of a top-level panel, the frame
// inside the main window of a child panel, the tab page of a tab page. nullptr when unknown.
QWidget* PanelFrame(int panel);
// The main window of a top-level panel, nullptr for another panel.
QMainWindow* MainWindow(int panel);
// The widget that draws a control: QDoubleSpinBox (numeric), QComboBox (ring), Switch,
// QPushButton (button), QLabel (text, picture), Lamp, QTableWidget, QTabWidget, QFrame
// (splitter); nullptr for a timer or an unknown control.
QWidget* ControlWidget(int panel, int control);
// Bounds the room a window takes on a platform without a display (offscreen, minimal) as a
// screen with that available size would; an empty size removes the bound (the default).
void SetScreenRoom(QSize room);

// How a main window shares the room its screen leaves (menu bar and desktop frame left out)
// between its main panel and the child panels shown beside it.
struct ChildAreaLayout {
    QSize window;      // the main window's client size, within the room
    int mainWidth = 0; // the main panel's share of it; the child-panel area takes the rest
};
// The main panel keeps its natural width while the child panels fit beside it; otherwise it
// gives up width, down to a third of the room, and scrolls; beyond that the child-panel area
// scrolls. handle is the splitter handle's width.
ChildAreaLayout FitChildArea(QSize room, QSize mainPanel, QSize childPanels, int handle);

// Applies every change recorded so far at once (the event loop does it on its own).
void ApplyPendingChanges();

} // namespace uiqt

// The widget that draws one panel of the model: its controls in a grid, each drawn by the
// widget of its kind, kept as the model holds them and reporting what the operator does.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <set>

#include "platform/userint/frontend.h"

class QGridLayout;
class QLabel;
class QTabWidget;
class QTableWidget;

namespace uiqt {

// The panel's controls in a grid. A labelled input control takes two grid columns (label,
// control); tables and tab controls show their label above them.
class PanelView : public QWidget {
  public:
    // Draws a tab page of one of the panel's tab controls into parent (the front end keeps
    // track of the pages it draws).
    using PageMaker = std::function<QWidget*(const ui::PanelView& page, QWidget* parent)>;

    PanelView(const ui::PanelView& view, PageMaker pages, QWidget* parent);

    int handle() const { return handle_; }
    // The widget that draws the control, nullptr for a timer or an unknown control.
    QWidget* control(int id) const;
    // The tab controls of the panel by control number.
    const std::map<int, QTabWidget*>& tabs() const { return tabs_; }
    // Draws the control as the model holds it now.
    void refresh(int id);
    // The control is a timer (the front end runs the timers; a timer draws nothing).
    bool holdsTimer(int id) const;

  private:
    struct ControlSlot {
        ui::Kind kind = ui::Kind::Text;
        QWidget* widget = nullptr; // what draws the control (nullptr for a timer)
        QLabel* label = nullptr;   // its label, when shown apart
    };

    void place(QWidget* w, const ui::ControlView& c, int firstCol, int colSpan,
               Qt::Alignment align = {});
    void placeLabelled(QWidget* w, const ui::ControlView& c, ControlSlot& slot);
    void placeWithTitle(QWidget* w, const ui::ControlView& c, ControlSlot& slot);

    // One maker per kind: each draws the control, connects what the operator does with it and
    // places it in the grid.
    void build(const ui::ControlView& c);
    void makeNumeric(const ui::ControlView& c, ControlSlot& slot);
    void makeRing(const ui::ControlView& c, ControlSlot& slot);
    void makeSwitch(const ui::ControlView& c, ControlSlot& slot);
    void makeButton(const ui::ControlView& c, ControlSlot& slot);
    void makeText(const ui::ControlView& c, ControlSlot& slot);
    void makeLamp(const ui::ControlView& c, ControlSlot& slot);
    void makeTable(const ui::ControlView& c, ControlSlot& slot);
    void makeTab(const ui::ControlView& c, ControlSlot& slot);
    void makePicture(const ui::ControlView& c, ControlSlot& slot);
    void makeSplitter(const ui::ControlView& c, ControlSlot& slot);

    void apply(const ui::ControlView& c);
    void applyRing(QWidget* widget, const ui::ControlView& c);
    void applyTable(QTableWidget* w, const ui::ControlView& c);

    int handle_;
    PageMaker pages_;
    QGridLayout* grid_ = nullptr;
    std::map<int, ControlSlot> slots_;
    std::map<int, QTabWidget*> tabs_;
    std::set<QTableWidget*> sized_;
    bool updating_ = false; // drawing from the model: no operator events
};

} // namespace uiqt

// The Qt 6 Widgets front end: draws the model of the user-interface core and reports what the
// operator does. Changes come from any thread through Changed; they are recorded, coalesced
// per control, and applied by one queued refresh on the GUI thread, which reads the model
// afresh. Nothing here ever makes a worker wait.
#include "platform/userint/qt/frontend_qt.h"

#include "platform/userint/frontend.h"
#include "platform/userint/qt/widgets.h"
#include "platform/userint/userint.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionMenuItem>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace uiqt {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// ---- Control widgets ----------------------------------------------------------------------

// A spin box whose size fits the numbers it shows rather than its (often unlimited) range.
class NumericBox : public QDoubleSpinBox {
  public:
    using QDoubleSpinBox::QDoubleSpinBox;
    QSize sizeHint() const override {
        QSize s = QDoubleSpinBox::sizeHint();
        const QString widest = QStringLiteral("-0000000.") + QString(decimals(), QLatin1Char('0'));
        const int text = fontMetrics().horizontalAdvance(widest);
        const int limit = text + (buttonSymbols() == NoButtons ? 16 : 36);
        s.setWidth(std::min(s.width(), limit));
        return s;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// A picture scaled to fit its cell, keeping its proportions.
class Picture : public QLabel {
  public:
    explicit Picture(QWidget* parent) : QLabel(parent) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setMinimumSize(48, 48);
    }
    void setImage(const QPixmap& image) {
        image_ = image;
        update();
    }
    QSize sizeHint() const override {
        if (image_.isNull())
            return {64, 64};
        return image_.size().scaled(200, 120, Qt::KeepAspectRatio);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize s = image_.size().scaled(size(), Qt::KeepAspectRatio);
        p.drawPixmap(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s),
                     image_);
    }

  private:
    QPixmap image_;
};

// A menu bar that can draw a menu dimmed while the menu still reacts when chosen.
class MenuBar : public QMenuBar {
  public:
    using QMenuBar::QMenuBar;

  protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
        QMenuBar::initStyleOption(option, action);
        if (action->property("dimmed").toBool()) {
            option->state &= ~QStyle::State_Enabled;
            option->palette.setCurrentColorGroup(QPalette::Disabled);
        }
    }
};

// The longest table the front end shows whole; longer ones scroll.
constexpr int kMaxShownRows = 16;

// ---- Panels -------------------------------------------------------------------------------

struct ControlSlot {
    ui::Kind kind = ui::Kind::Text;
    QWidget* widget = nullptr; // what draws the control (nullptr for a timer)
    QLabel* label = nullptr;   // its label, when shown apart
};

class PanelView;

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
    // Draws a tab page (and its own tab pages) into parent.
    QWidget* buildPageView(const ui::PanelView& view, QWidget* parent);
    PanelView* panel(int handle) const {
        auto it = panels_.find(handle);
        return it == panels_.end() ? nullptr : it->second;
    }
    QWidget* frame(int handle) const;
    QMainWindow* mainWindow(int handle) const {
        auto it = windows_.find(handle);
        return it == windows_.end() ? nullptr : it->second.window.data();
    }

  private:
    struct Window {
        QPointer<QMainWindow> window;
        QPointer<QMdiArea> area; // child panels of this window
    };

    void buildPanel(int handle);
    void discardPanel(int handle);
    void showPanel(int handle, bool shown);
    void refreshMenus(int handle);
    int topLevelOf(int handle) const;
    void fitChildArea(int topLevel);
    void placeChild(QMdiSubWindow* sub, QMdiArea* area);
    QSize childRoom(QMdiArea* area) const;
    void scheduleTimers();
    void fireTimers();

    std::mutex mutex_;
    std::vector<ui::Change> structural_;  // panel events, in order
    std::set<std::pair<int, int>> dirty_; // (panel, control) with a changed control
    bool refreshQueued_ = false;

    std::map<int, PanelView*> panels_;             // every drawn panel, tab pages included
    std::map<int, Window> windows_;                // top-level panels
    std::map<int, QPointer<QMdiSubWindow>> subs_;  // child panels
    std::map<int, std::map<int, QAction*>> menus_; // panel -> menu id -> action
    QTimer timer_;
    std::atomic<int> quitRequests_{0};
    QEventLoop* runLoop_ = nullptr;
    // Message boxes open and event passes served from inside a callback: no timer ticks
    // meanwhile (GUI thread only).
    int modal_ = 0;
};

QtFrontEnd* theFrontEnd = nullptr;

// The widget of one panel: its controls in a grid. A labelled input control takes two grid
// columns (label, control); tables and tab controls show their label above them.
class PanelView : public QWidget {
  public:
    PanelView(QtFrontEnd& owner, const ui::PanelView& view, QWidget* parent)
        : QWidget(parent), owner_(owner), handle_(view.handle) {
        setObjectName(qs(view.constant));
        grid_ = new QGridLayout(this);
        grid_->setContentsMargins(12, 12, 12, 12);
        grid_->setHorizontalSpacing(10);
        grid_->setVerticalSpacing(6);
        int lastRow = 0, lastCol = 0;
        updating_ = true; // building sends no operator events
        for (const ui::ControlView& c : view.controls) {
            build(c);
            if (c.kind != ui::Kind::Timer) {
                lastRow = std::max(lastRow, c.row + c.rowSpan);
                lastCol = std::max(lastCol, 2 * (c.col + c.colSpan));
            }
        }
        // The controls keep their natural sizes; spare room goes to an empty last row and
        // column.
        grid_->setRowStretch(lastRow, 1);
        grid_->setColumnStretch(lastCol, 1);
        for (const ui::ControlView& c : view.controls)
            apply(c);
    }

    int handle() const { return handle_; }
    QWidget* control(int id) const {
        auto it = slots_.find(id);
        return it == slots_.end() ? nullptr : it->second.widget;
    }
    const std::map<int, QTabWidget*>& tabs() const { return tabs_; }

    void refresh(int id) {
        if (!slots_.count(id))
            return;
        if (auto c = ui::GetControl(handle_, id))
            apply(*c);
    }

  private:
    void place(QWidget* w, const ui::ControlView& c, int firstCol, int colSpan,
               Qt::Alignment align = {}) {
        grid_->addWidget(w, c.row, firstCol, c.rowSpan, colSpan, align);
    }

    // An input control with its label at the left.
    void placeLabelled(QWidget* w, const ui::ControlView& c, ControlSlot& slot) {
        if (!c.label.empty()) {
            slot.label = new QLabel(mnemonicText(qs(c.label)), this);
            slot.label->setBuddy(w);
            grid_->addWidget(slot.label, c.row, 2 * c.col, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
        }
        place(w, c, 2 * c.col + 1, 2 * c.colSpan - 1, Qt::AlignVCenter);
    }

    // A table or a tab control with its label above it.
    void placeWithTitle(QWidget* w, const ui::ControlView& c, ControlSlot& slot) {
        if (c.label.empty()) {
            place(w, c, 2 * c.col, 2 * c.colSpan);
            return;
        }
        auto* box = new QWidget(this);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(3);
        slot.label = new QLabel(mnemonicText(qs(c.label)), box);
        slot.label->setBuddy(w);
        QFont f = slot.label->font();
        f.setBold(true);
        slot.label->setFont(f);
        w->setParent(box);
        v->addWidget(slot.label);
        if (c.kind == ui::Kind::Table) {
            // A table has a fixed height: spare room of its cells goes below it, so that its
            // label stays right above it.
            v->addWidget(w);
            v->addStretch(1);
        } else {
            v->addWidget(w, 1);
        }
        place(box, c, 2 * c.col, 2 * c.colSpan);
    }

    void build(const ui::ControlView& c) {
        ControlSlot slot;
        slot.kind = c.kind;
        const int id = c.id;
        switch (c.kind) {
        case ui::Kind::Numeric: {
            auto* w = new NumericBox(this);
            w->setLocale(QLocale::c());
            w->setDecimals(std::clamp(c.precision, 0, 15));
            if (c.hasRange)
                w->setRange(c.min, c.max);
            else
                w->setRange(-1e15, 1e15);
            w->setSingleStep(1.0);
            w->setKeyboardTracking(false);
            w->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            w->setAccelerated(true);
            if (c.readOnly) {
                w->setReadOnly(true);
                w->setButtonSymbols(QAbstractSpinBox::NoButtons);
                w->setFocusPolicy(Qt::NoFocus);
            }
            connect(w, &QDoubleSpinBox::valueChanged, this, [this, id](double v) {
                if (!updating_)
                    ui::OperatorEnter(handle_, id, v);
            });
            slot.widget = w;
            placeLabelled(w, c, slot);
            break;
        }
        case ui::Kind::Ring: {
            auto* w = new QComboBox(this);
            w->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            connect(w, &QComboBox::activated, this, [this, id, w](int index) {
                if (!updating_ && index >= 0)
                    ui::OperatorEnter(handle_, id, w->itemData(index).toInt());
            });
            slot.widget = w;
            placeLabelled(w, c, slot);
            break;
        }
        case ui::Kind::Switch: {
            auto* w = new Switch(qs(c.offText), qs(c.onText), this);
            connect(w, &Switch::operatorChanged, this, [this, id](int v) {
                if (!updating_)
                    ui::OperatorEnter(handle_, id, v);
            });
            slot.widget = w;
            placeLabelled(w, c, slot);
            break;
        }
        case ui::Kind::Button: {
            auto* w = new QPushButton(mnemonicText(qs(c.label)), this);
            w->setAutoDefault(false);
            w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            w->setMinimumWidth(std::max(w->sizeHint().width(), 64));
            connect(w, &QPushButton::clicked, this, [this, id] {
                if (!updating_)
                    ui::OperatorPress(handle_, id);
            });
            slot.widget = w;
            place(w, c, 2 * c.col + 1, 2 * c.colSpan - 1, Qt::AlignLeft | Qt::AlignVCenter);
            break;
        }
        case ui::Kind::Text: {
            auto* w = new QLabel(plainText(qs(c.label)), this);
            w->setTextFormat(Qt::PlainText);
            slot.widget = w;
            // A text starting a row stands where the labels stand; any other (a unit, say)
            // beside the control at its left.
            place(w, c, 2 * c.col + (c.col == 0 ? 0 : 1), 2 * c.colSpan - (c.col == 0 ? 0 : 1),
                  Qt::AlignLeft | Qt::AlignVCenter);
            break;
        }
        case ui::Kind::Lamp: {
            auto* w = new Lamp(this);
            slot.widget = w;
            placeLabelled(w, c, slot);
            grid_->setAlignment(w, Qt::AlignLeft | Qt::AlignVCenter);
            break;
        }
        case ui::Kind::Table: {
            auto* w = new QTableWidget(c.rows, c.cols, this);
            w->setEditTriggers(QAbstractItemView::NoEditTriggers);
            w->setSelectionMode(QAbstractItemView::NoSelection);
            w->setFocusPolicy(Qt::NoFocus);
            w->verticalHeader()->setVisible(false);
            w->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
            w->verticalHeader()->setDefaultSectionSize(w->fontMetrics().height() + 6);
            w->setWordWrap(false);
            w->setAlternatingRowColors(true);
            w->setShowGrid(true);
            if (c.columnLabels.empty()) {
                w->horizontalHeader()->setVisible(false);
            } else {
                QStringList heads;
                for (const std::string& h : c.columnLabels)
                    heads << qs(h);
                w->setHorizontalHeaderLabels(heads);
            }
            w->horizontalHeader()->setStretchLastSection(true);
            w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            w->setVerticalScrollBarPolicy(c.rows > kMaxShownRows ? Qt::ScrollBarAlwaysOn
                                                                 : Qt::ScrollBarAlwaysOff);
            for (int r = 0; r < c.rows; ++r)
                for (int col = 0; col < c.cols; ++col) {
                    auto* item = new QTableWidgetItem();
                    item->setFlags(Qt::ItemIsEnabled);
                    w->setItem(r, col, item);
                }
            slot.widget = w;
            placeWithTitle(w, c, slot);
            break;
        }
        case ui::Kind::Tab: {
            auto* w = new QTabWidget(this);
            w->setDocumentMode(false);
            for (int page : c.pages) {
                auto pv = ui::GetPanel(page);
                if (!pv)
                    continue;
                w->addTab(owner_.buildPageView(*pv, w), plainText(qs(pv->title)));
            }
            connect(w, &QTabWidget::currentChanged, this, [this, id](int index) {
                if (!updating_ && index >= 0)
                    ui::OperatorChooseTab(handle_, id, index);
            });
            slot.widget = w;
            tabs_[id] = w;
            placeWithTitle(w, c, slot);
            break;
        }
        case ui::Kind::Picture: {
            auto* w = new Picture(this);
            const std::string_view bytes = ui::ImageData(c.image);
            QPixmap image;
            if (!bytes.empty())
                image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                   static_cast<uint>(bytes.size()));
            w->setImage(image);
            slot.widget = w;
            place(w, c, 2 * c.col, 2 * c.colSpan);
            break;
        }
        case ui::Kind::Splitter: {
            auto* w = new QFrame(this);
            const bool vertical = c.rowSpan > c.colSpan;
            w->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
            w->setFrameShadow(QFrame::Sunken);
            slot.widget = w;
            place(w, c, 2 * c.col, 2 * c.colSpan);
            break;
        }
        case ui::Kind::Timer:
            break;
        }
        if (slot.widget)
            slot.widget->setObjectName(qs(c.constant));
        slots_[id] = slot;
    }

    // Draws the control as the model holds it.
    void apply(const ui::ControlView& c) {
        auto it = slots_.find(c.id);
        if (it == slots_.end() || !it->second.widget)
            return;
        QWidget* widget = it->second.widget;
        updating_ = true;
        switch (c.kind) {
        case ui::Kind::Numeric: {
            auto* w = static_cast<QDoubleSpinBox*>(widget);
            if (c.hasRange && (w->minimum() != c.min || w->maximum() != c.max))
                w->setRange(c.min, c.max);
            if (w->value() != c.value)
                w->setValue(c.value);
            break;
        }
        case ui::Kind::Ring: {
            auto* w = static_cast<QComboBox*>(widget);
            bool same = w->count() == static_cast<int>(c.items.size());
            for (int i = 0; same && i < w->count(); ++i)
                same = w->itemText(i) == qs(c.items[i].text) &&
                       w->itemData(i).toInt() == c.items[i].value;
            if (!same) {
                w->clear();
                for (const ui::Item& item : c.items)
                    w->addItem(qs(item.text), item.value);
            }
            const int shown = c.ShownItem();
            if (w->currentIndex() != shown)
                w->setCurrentIndex(shown);
            break;
        }
        case ui::Kind::Switch:
            static_cast<Switch*>(widget)->setValue(static_cast<int>(c.value));
            break;
        case ui::Kind::Button:
            static_cast<QPushButton*>(widget)->setText(mnemonicText(qs(c.label)));
            break;
        case ui::Kind::Text:
            static_cast<QLabel*>(widget)->setText(plainText(qs(c.label)));
            break;
        case ui::Kind::Lamp: {
            auto* w = static_cast<Lamp*>(widget);
            w->setOnColor(rgbColor(c.onColor));
            w->setOffColor(rgbColor(c.offColor));
            w->setLit(c.Lit());
            break;
        }
        case ui::Kind::Table:
            applyTable(static_cast<QTableWidget*>(widget), c);
            break;
        case ui::Kind::Tab: {
            auto* w = static_cast<QTabWidget*>(widget);
            if (c.activePage >= 0 && c.activePage < w->count() && w->currentIndex() != c.activePage)
                w->setCurrentIndex(c.activePage);
            break;
        }
        case ui::Kind::Picture:
        case ui::Kind::Splitter:
        case ui::Kind::Timer:
            break;
        }
        updating_ = false;
    }

    void applyTable(QTableWidget* w, const ui::ControlView& c) {
        for (int r = 1; r <= c.rows && r <= w->rowCount(); ++r)
            for (int col = 1; col <= c.cols && col <= w->columnCount(); ++col) {
                const ui::Cell* cell = c.CellAt(col, r);
                QTableWidgetItem* item = w->item(r - 1, col - 1);
                if (!cell || !item)
                    continue;
                const QString text = qs(cell->text);
                if (item->text() != text)
                    item->setText(text);
                const QColor colour = rgbColor(cell->textColor);
                if (item->foreground().color() != colour)
                    item->setForeground(colour);
            }
        if (!sized_.count(w)) {
            sized_.insert(w);
            sizeTable(w);
        }
    }

    // A table shows all its rows (at most kMaxShownRows; a longer one scrolls) and columns
    // wide enough for their texts.
    static void sizeTable(QTableWidget* w) {
        w->resizeColumnsToContents();
        int width = 2 * w->frameWidth();
        for (int col = 0; col < w->columnCount(); ++col)
            width += std::max(w->columnWidth(col), 70);
        if (w->rowCount() > kMaxShownRows)
            width += w->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        const int shown = std::min(w->rowCount(), kMaxShownRows);
        int height = 2 * w->frameWidth() + shown * w->verticalHeader()->defaultSectionSize();
        if (!w->horizontalHeader()->isHidden())
            height += w->horizontalHeader()->sizeHint().height();
        w->setMinimumSize(std::max(width, 120), height);
        w->setMaximumHeight(height);
        w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QtFrontEnd& owner_;
    int handle_;
    QGridLayout* grid_ = nullptr;
    std::map<int, ControlSlot> slots_;
    std::map<int, QTabWidget*> tabs_;
    std::set<QTableWidget*> sized_;
    bool updating_ = false;
};

} // namespace

// ---- The front end ------------------------------------------------------------------------

namespace {

QSize testRoom; // the room set by SetScreenRoom, empty for none

bool hasRealScreen() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// The room a window may take on its screen, its frame from the desktop left out. The virtual
// screen of a platform without a display (offscreen, minimal) sets no bound unless one was set
// with SetScreenRoom, so that panels are drawn at their natural size.
QSize screenRoom(const QWidget* window) {
    constexpr int kNoBound = 1 << 20;
    const QScreen* screen = window->screen();
    if (!hasRealScreen() || !screen)
        return testRoom.isEmpty() ? QSize(kNoBound, kNoBound) : testRoom;
    const QSize decoration = window->frameGeometry().size() - window->geometry().size();
    return screen->availableGeometry().size() - decoration;
}

// Moves a window whose frame reaches past its screen's available geometry back onto it.
void keepOnScreen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!hasRealScreen() || !screen)
        return;
    const QRect avail = screen->availableGeometry();
    const QRect at = window->frameGeometry();
    const int x = std::max(avail.left(), std::min(at.left(), avail.right() + 1 - at.width()));
    const int y = std::max(avail.top(), std::min(at.top(), avail.bottom() + 1 - at.height()));
    if (x != at.left() || y != at.top())
        window->move(x, y);
}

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
        if (!widget() || !alone_)
            return QScrollArea::minimumSizeHint();
        return widget()->minimumSizeHint().boundedTo(screenRoom(window()));
    }
    void setAlone(bool alone) {
        alone_ = alone;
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
        if (mainWidth_ < 0 || count() < 2 || widget(1)->isHidden())
            return;
        const QSignalBlocker block(this);
        setSizes({mainWidth_, std::max(width() - mainWidth_ - handleWidth(), 1)});
    }
    int mainWidth_ = -1;
};

// Scrolls the child-panel area so that as much of the frame shows as fits, its top left first.
void reveal(QMdiSubWindow* sub) {
    QMdiArea* area = sub->mdiArea();
    if (!area || sub->isHidden())
        return;
    const QRect view = area->viewport()->rect();
    const QRect at = sub->geometry();
    auto shift = [](int lo, int hi, int viewLo, int viewHi) {
        if (lo < viewLo)
            return lo - viewLo;
        return hi > viewHi ? std::min(hi - viewHi, lo - viewLo) : 0;
    };
    QScrollBar* across = area->horizontalScrollBar();
    QScrollBar* down = area->verticalScrollBar();
    across->setValue(across->value() + shift(at.left(), at.right(), view.left(), view.right()));
    down->setValue(down->value() + shift(at.top(), at.bottom(), view.top(), view.bottom()));
}

} // namespace

void SetScreenRoom(QSize room) {
    testRoom = room;
}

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

namespace {

// The frame of a child panel inside the main window. The operator cannot close it: the
// program shows and hides its child panels itself.
class ChildFrame : public QMdiSubWindow {
  public:
    explicit ChildFrame(QWidget* parent)
        : QMdiSubWindow(parent, Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {}

  protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// A top-level panel's window. Only the program ends the program: closing the window from
// the desktop does nothing.
class PanelWindow : public QMainWindow {
  public:
    using QMainWindow::QMainWindow;

  protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

} // namespace

QtFrontEnd::QtFrontEnd() {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { fireTimers(); });
}

QtFrontEnd::~QtFrontEnd() = default;

void QtFrontEnd::Changed(const ui::Change& change) {
    bool queue = false;
    {
        std::lock_guard lock(mutex_);
        if (change.kind == ui::ChangeKind::ControlChanged)
            dirty_.insert({change.panel, change.control});
        else
            structural_.push_back(change);
        queue = !refreshQueued_;
        refreshQueued_ = true;
    }
    if (queue)
        QMetaObject::invokeMethod(
            this, [this] { applyPending(); }, Qt::QueuedConnection);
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
    for (const auto& [p, control] : dirty)
        if (PanelView* view = panel(p))
            view->refresh(control);
    scheduleTimers();
}

QWidget* QtFrontEnd::buildPageView(const ui::PanelView& view, QWidget* parent) {
    auto* w = new PanelView(*this, view, parent);
    panels_[view.handle] = w;
    return w;
}

int QtFrontEnd::topLevelOf(int handle) const {
    for (int guard = 0; guard < 64 && handle > 0; ++guard) {
        auto v = ui::GetPanel(handle);
        if (!v)
            return 0;
        if (v->parent == 0)
            return handle;
        handle = v->parent;
    }
    return 0;
}

void QtFrontEnd::buildPanel(int handle) {
    if (panels_.count(handle))
        return;
    auto view = ui::GetPanel(handle);
    if (!view)
        return;
    if (view->isTabPage) {
        // Pages are drawn with their tab control; a page that came later joins it here.
        PanelView* owner = panel(view->parent);
        if (!owner)
            return;
        for (const auto& [id, tabs] : owner->tabs()) {
            auto tab = ui::GetControl(view->parent, id);
            if (!tab)
                continue;
            auto at = std::find(tab->pages.begin(), tab->pages.end(), handle);
            if (at == tab->pages.end())
                continue;
            const int index = std::min(static_cast<int>(at - tab->pages.begin()), tabs->count());
            const QSignalBlocker block(tabs);
            tabs->insertTab(index, buildPageView(*view, tabs), plainText(qs(view->title)));
            tabs->setCurrentIndex(std::clamp(tab->activePage, 0, tabs->count() - 1));
        }
        return;
    }

    const int top = view->parent == 0 ? 0 : topLevelOf(view->parent);
    auto owner = windows_.find(top);
    if (view->parent != 0 && owner != windows_.end() && owner->second.window) {
        // A child panel: a frame inside the main window's area for child panels.
        QMdiArea* area = owner->second.area;
        auto* sub = new ChildFrame(area);
        sub->setWindowTitle(plainText(qs(view->title)));
        auto* content = new PanelView(*this, *view, sub);
        panels_[handle] = content;
        sub->setWidget(content);
        sub->setAttribute(Qt::WA_DeleteOnClose, false);
        area->addSubWindow(sub);
        sub->adjustSize();
        sub->hide();
        subs_[handle] = sub;
        if (view->visible)
            showPanel(handle, true);
        return;
    }

    // A top-level panel: a main window with its menu bar, the panel and, at its right, the
    // area where its child panels appear.
    auto* window = new PanelWindow();
    window->setWindowTitle(plainText(qs(view->title)));
    window->setObjectName(qs(view->constant));
    if (view->menuBar)
        window->setMenuBar(new MenuBar(window));
    auto* split = new MainSplit(window);
    split->setChildrenCollapsible(false);
    auto* scroll = new MainScroll(split);
    auto* content = new PanelView(*this, *view, scroll);
    scroll->setWidget(content);
    panels_[handle] = content;
    auto* area = new QMdiArea(split);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setBackground(QColor(0xE4, 0xE7, 0xEB));
    area->hide();
    split->addWidget(scroll);
    split->addWidget(area);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    window->setCentralWidget(split);
    windows_[handle] = Window{window, area};
    refreshMenus(handle);
    if (view->visible)
        showPanel(handle, true);
}

void QtFrontEnd::refreshMenus(int handle) {
    auto w = windows_.find(handle);
    auto view = ui::GetPanel(handle);
    if (w == windows_.end() || !w->second.window || !view || !view->menuBar)
        return;
    QMenuBar* bar = w->second.window->menuBar();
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
    if (auto w = windows_.find(handle); w != windows_.end())
        return w->second.window;
    if (auto s = subs_.find(handle); s != subs_.end())
        return s->second;
    return panel(handle);
}

void QtFrontEnd::showPanel(int handle, bool shown) {
    if (auto w = windows_.find(handle); w != windows_.end()) {
        QMainWindow* window = w->second.window;
        if (!window)
            return;
        if (shown && !window->isVisible()) {
            window->resize(window->sizeHint().boundedTo(screenRoom(window)));
            window->show();
            keepOnScreen(window);
            window->raise();
        } else if (!shown) {
            window->hide();
        }
        return;
    }
    auto s = subs_.find(handle);
    if (s == subs_.end() || !s->second)
        return;
    QMdiSubWindow* sub = s->second;
    QMdiArea* area = sub->mdiArea();
    if (shown) {
        if (!sub->property("placed").toBool() && area)
            placeChild(sub, area);
        sub->show();
        sub->raise();
        if (area)
            area->setActiveSubWindow(sub);
    } else {
        sub->hide();
    }
    fitChildArea(topLevelOf(handle));
    if (shown && area)
        // Once the window has its new size: a panel the area cannot show whole is scrolled to.
        QTimer::singleShot(0, sub, [sub] { reveal(sub); });
}

// The room for child panels that the screen leaves beside the main panel at its narrowest.
QSize QtFrontEnd::childRoom(QMdiArea* area) const {
    auto* window = qobject_cast<QMainWindow*>(area->window());
    const QSize room = screenRoom(area->window());
    auto* split = window ? qobject_cast<QSplitter*>(window->centralWidget()) : nullptr;
    const int mainWidth = split ? split->widget(0)->sizeHint().width() : 0;
    const int bar = window && window->menuBar() ? window->menuBar()->sizeHint().height() : 0;
    return {room.width() - (split ? split->handleWidth() : 0) -
                std::min(mainWidth, room.width() / 3) - 2 * area->frameWidth(),
            room.height() - bar - 9 - 2 * area->frameWidth()};
}

// The first showing of a child panel: the first free spot (top to bottom, left to right)
// beside or below the child panels already shown, within the room that the screen leaves;
// when there is none, the free spot that keeps the shown panels closest together (the area
// scrolls to it); when none is free, stepped down from the top left.
void QtFrontEnd::placeChild(QMdiSubWindow* sub, QMdiArea* area) {
    std::vector<QRect> shown;
    QRect used;
    for (QMdiSubWindow* other : area->subWindowList())
        if (other != sub && !other->isHidden()) {
            shown.push_back(other->geometry());
            used = used.united(other->geometry());
        }
    const QSize left = childRoom(area);
    std::vector<QPoint> spots{QPoint(0, 0)};
    for (const QRect& r : shown) {
        spots.emplace_back(r.right() + 7, r.top());
        spots.emplace_back(r.left(), r.bottom() + 7);
    }
    std::sort(spots.begin(), spots.end(), [](const QPoint& a, const QPoint& b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    auto isFree = [&](const QRect& r) {
        return std::none_of(shown.begin(), shown.end(),
                            [&](const QRect& o) { return o.adjusted(-3, -3, 3, 3).intersects(r); });
    };
    std::optional<QPoint> best;
    qint64 bestExtent = 0;
    for (const QPoint& at : spots) {
        const QRect r(at, sub->size());
        if (!isFree(r))
            continue;
        if (r.right() < left.width() && r.bottom() < left.height()) {
            best = at;
            break;
        }
        const QRect all = used.united(r);
        const qint64 extent = qint64{all.width()} * all.height();
        if (!best || extent < bestExtent) {
            best = at;
            bestExtent = extent;
        }
    }
    const int step = 24 * static_cast<int>(shown.size());
    sub->move(best.value_or(QPoint(step, step)));
    sub->setProperty("placed", true);
}

// Shows the child-panel area while a child panel is shown, and widens the main window so
// that the shown child panels fit. The window stays within the screen: where the room is
// short, the main panel gives up width (down to a third of the screen) and scrolls, and beyond
// that the child-panel area scrolls.
void QtFrontEnd::fitChildArea(int topLevel) {
    auto w = windows_.find(topLevel);
    if (w == windows_.end() || !w->second.window || !w->second.area)
        return;
    QMainWindow* window = w->second.window;
    QMdiArea* area = w->second.area;
    QRect used;
    for (QMdiSubWindow* sub : area->subWindowList())
        if (!sub->isHidden())
            used = used.united(sub->geometry());
    const int bar = window->menuBar() ? window->menuBar()->sizeHint().height() : 0;
    const QSize room = screenRoom(window) - QSize(0, bar);
    auto* split = static_cast<MainSplit*>(window->centralWidget());
    auto* scroll = static_cast<MainScroll*>(split->widget(0));
    if (used.isEmpty()) {
        if (!area->isHidden()) {
            area->hide();
            scroll->setAlone(true);
            if (!window->isMaximized() && !window->isFullScreen())
                window->resize(window->sizeHint().boundedTo(room + QSize(0, bar)));
        }
        return;
    }
    area->show();
    scroll->setAlone(false);
    // The window's minimum size, the main panel's minimum no longer in it, before it is resized.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window->layout()->activate();
    if (window->isMaximized() || window->isFullScreen())
        return;
    // Frame positions are relative to the area's view: a scrolled area counts what is out of it.
    used.translate(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    const QSize need(used.right() + 1 + 2 * area->frameWidth(),
                     used.bottom() + 9 + 2 * area->frameWidth());
    const ChildAreaLayout fit =
        FitChildArea(room, split->widget(0)->sizeHint(), need, split->handleWidth());
    window->resize(fit.window.expandedTo(split->size()).boundedTo(room) + QSize(0, bar));
    split->setMainWidth(fit.mainWidth);
    keepOnScreen(window);
}

void QtFrontEnd::discardPanel(int handle) {
    QWidget* gone = frame(handle);
    if (!gone)
        return;
    gone->hide();
    for (auto it = panels_.begin(); it != panels_.end();)
        if (it->second == gone || gone->isAncestorOf(it->second))
            it = panels_.erase(it);
        else
            ++it;
    for (auto it = subs_.begin(); it != subs_.end();)
        if (!it->second || it->second == gone || gone->isAncestorOf(it->second))
            it = subs_.erase(it);
        else
            ++it;
    const int top = windows_.count(handle) ? 0 : topLevelOf(handle);
    windows_.erase(handle);
    menus_.erase(handle);
    // The panel may be discarded from the callback of one of its own controls: delete it
    // once that callback has returned.
    gone->deleteLater();
    if (top)
        fitChildArea(top);
}

void QtFrontEnd::scheduleTimers() {
    const std::int32_t ms = ui::MsUntilNextTimer();
    if (ms < 0)
        timer_.stop();
    else
        timer_.start(std::max<std::int32_t>(ms, 1));
}

void QtFrontEnd::fireTimers() {
    if (modal_ > 0)
        return; // restarted when the box closes or the pass ends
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
    loop.exec();
    runLoop_ = outer;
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
    if (--modal_ == 0)
        scheduleTimers();
}

void QtFrontEnd::ShowMessage(const std::string& title, const std::string& text) {
    QWidget* parent = QApplication::activeWindow();
    if (!parent)
        for (const auto& [handle, w] : windows_)
            if (w.window && w.window->isVisible()) {
                parent = w.window;
                break;
            }
    QMessageBox box(parent);
    box.setWindowTitle(qs(title));
    box.setTextFormat(Qt::PlainText);
    box.setText(qs(text));
    box.setIcon(QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    ++modal_;
    box.exec();
    if (--modal_ == 0)
        scheduleTimers();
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
    if (theFrontEnd)
        theFrontEnd->applyPending();
}

ui::FrontEnd* CreateFrontEnd() {
    if (!theFrontEnd)
        theFrontEnd = new QtFrontEnd();
    return theFrontEnd;
}

} // namespace uiqt

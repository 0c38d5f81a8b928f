#include "platform/userint/qt/panelview.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/userint/qt/widgets.h"
#include "platform/userint/userint.h"

namespace uiqt {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The longest table the front end shows whole; longer ones scroll.
constexpr int kMaxShownRows = 16;

// The bounds of a numeric without a range.
constexpr double kUnbounded = 1e15;

// A table's cells are drawn light whatever the desktop's theme, as the panels are drawn on
// the platform they come from, so that the cells' text colours (black unless set) stay
// readable under a dark theme too: the ground of the rows in turn, and the window colour
// that the style draws the grid and the frame from, all those of the front end's light look.
constexpr int kCellGround = 0xFFFFFF;
constexpr int kCellGroundAlternate = 0xF6F8FA;
constexpr int kCellLines = 0xF3F4F6;

// A numeric's spin box. Its size fits the numbers it shows rather than its (often unlimited)
// range. The control's range bounds only what the operator enters; a value the program sets is
// shown as it is, inside the range or not: the box's own range then widens just enough to take
// it in (a QDoubleSpinBox shows no value outside its range), so that the operator cannot step
// further out, and what the operator enters between the range and that value the core brings
// back to the range.
class NumericBox : public QDoubleSpinBox {
  public:
    using QDoubleSpinBox::QDoubleSpinBox;

    // The range the operator may enter values in.
    void setEntryRange(double min, double max) {
        entryMin_ = min;
        entryMax_ = max;
    }
    // Shows a value of the model, in place of whatever the box shows: another value, or an
    // entry the operator has typed and not committed (setValue drops it even when the value
    // stays, and the entry then never reaches the model).
    void showValue(double v) {
        double lo = entryMin_, hi = entryMax_;
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (minimum() != lo || maximum() != hi) {
            setRange(lo, hi);
        }
        if (value() != v || text() != textFromValue(value())) {
            setValue(v);
        }
    }

    QSize sizeHint() const override {
        QSize s = QDoubleSpinBox::sizeHint();
        const QString widest = QStringLiteral("-0000000.") + QString(decimals(), QLatin1Char('0'));
        const int text = fontMetrics().horizontalAdvance(widest);
        const int limit = text + (buttonSymbols() == NoButtons ? 16 : 36);
        s.setWidth(std::min(s.width(), limit));
        return s;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  private:
    double entryMin_ = -kUnbounded;
    double entryMax_ = kUnbounded;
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
        if (image_.isNull()) {
            return {64, 64};
        }
        return image_.size().scaled(200, 120, Qt::KeepAspectRatio);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize s = image_.size().scaled(size(), Qt::KeepAspectRatio);
        p.drawPixmap(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s),
                     image_);
    }

  private:
    QPixmap image_;
};

// A table shows all its rows (at most kMaxShownRows; a longer one scrolls) and columns wide
// enough for their texts.
void sizeTable(QTableWidget* w) {
    w->resizeColumnsToContents();
    int width = 2 * w->frameWidth();
    for (int col = 0; col < w->columnCount(); ++col) {
        width += std::max(w->columnWidth(col), 70);
    }
    if (w->rowCount() > kMaxShownRows) {
        width += w->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    }
    const int shown = std::min(w->rowCount(), kMaxShownRows);
    int height = 2 * w->frameWidth() + shown * w->verticalHeader()->defaultSectionSize();
    if (!w->horizontalHeader()->isHidden()) {
        height += w->horizontalHeader()->sizeHint().height();
    }
    w->setMinimumSize(std::max(width, 120), height);
    w->setMaximumHeight(height);
    w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

} // namespace

PanelView::PanelView(const ui::PanelView& view, PageMaker pages, QWidget* parent)
    : QWidget(parent), handle_(view.handle), pages_(std::move(pages)) {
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
    // The controls keep their natural sizes; spare room goes to an empty last row and column.
    grid_->setRowStretch(lastRow, 1);
    grid_->setColumnStretch(lastCol, 1);
    for (const ui::ControlView& c : view.controls) {
        apply(c);
    }
}

QWidget* PanelView::control(int id) const {
    auto it = slots_.find(id);
    return it == slots_.end() ? nullptr : it->second.widget;
}

bool PanelView::holdsTimer(int id) const {
    auto it = slots_.find(id);
    return it != slots_.end() && it->second.kind == ui::Kind::Timer;
}

void PanelView::refresh(int id) {
    if (!slots_.count(id)) {
        return;
    }
    if (auto c = ui::GetControl(handle_, id)) {
        apply(*c);
    }
}

// ---- Placing controls in the grid ---------------------------------------------------------

void PanelView::place(QWidget* w, const ui::ControlView& c, int firstCol, int colSpan,
                      Qt::Alignment align) {
    grid_->addWidget(w, c.row, firstCol, c.rowSpan, colSpan, align);
}

// An input control with its label at the left.
void PanelView::placeLabelled(QWidget* w, const ui::ControlView& c, ControlSlot& slot) {
    if (!c.label.empty()) {
        slot.label = new QLabel(mnemonicText(qs(c.label)), this);
        slot.label->setBuddy(w);
        grid_->addWidget(slot.label, c.row, 2 * c.col, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
    }
    place(w, c, 2 * c.col + 1, 2 * c.colSpan - 1, Qt::AlignVCenter);
}

// A table or a tab control with its label above it.
void PanelView::placeWithTitle(QWidget* w, const ui::ControlView& c, ControlSlot& slot) {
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
        // A table has a fixed height: spare room of its cells goes below it, so that its label
        // stays right above it.
        v->addWidget(w);
        v->addStretch(1);
    } else {
        v->addWidget(w, 1);
    }
    place(box, c, 2 * c.col, 2 * c.colSpan);
}

// ---- Drawing each kind --------------------------------------------------------------------

void PanelView::build(const ui::ControlView& c) {
    ControlSlot slot;
    slot.kind = c.kind;
    switch (c.kind) {
    case ui::Kind::Numeric:
        makeNumeric(c, slot);
        break;
    case ui::Kind::Ring:
        makeRing(c, slot);
        break;
    case ui::Kind::Switch:
        makeSwitch(c, slot);
        break;
    case ui::Kind::Button:
        makeButton(c, slot);
        break;
    case ui::Kind::Text:
        makeText(c, slot);
        break;
    case ui::Kind::Lamp:
        makeLamp(c, slot);
        break;
    case ui::Kind::Table:
        makeTable(c, slot);
        break;
    case ui::Kind::Tab:
        makeTab(c, slot);
        break;
    case ui::Kind::Picture:
        makePicture(c, slot);
        break;
    case ui::Kind::Splitter:
        makeSplitter(c, slot);
        break;
    case ui::Kind::Timer:
        break;
    }
    if (slot.widget) {
        slot.widget->setObjectName(qs(c.constant));
    }
    slots_[c.id] = slot;
}

void PanelView::makeNumeric(const ui::ControlView& c, ControlSlot& slot) {
    auto* w = new NumericBox(this);
    w->setLocale(QLocale::c());
    w->setDecimals(std::clamp(c.precision, 0, 15));
    if (c.hasRange) {
        w->setEntryRange(c.min, c.max);
    }
    w->setRange(c.hasRange ? c.min : -kUnbounded, c.hasRange ? c.max : kUnbounded);
    w->setSingleStep(1.0);
    // What the operator types reaches the model when committed (Return, the focus leaving, a
    // step), not with every key.
    w->setKeyboardTracking(false);
    w->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    w->setAccelerated(true);
    if (c.readOnly) {
        w->setReadOnly(true);
        w->setButtonSymbols(QAbstractSpinBox::NoButtons);
        w->setFocusPolicy(Qt::NoFocus);
    }
    connect(w, &QDoubleSpinBox::valueChanged, this, [this, id = c.id](double v) {
        if (!updating_) {
            ui::OperatorEnter(handle_, id, v);
        }
    });
    slot.widget = w;
    placeLabelled(w, c, slot);
}

void PanelView::makeRing(const ui::ControlView& c, ControlSlot& slot) {
    auto* w = new QComboBox(this);
    w->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(w, &QComboBox::activated, this, [this, id = c.id, w](int index) {
        if (!updating_ && index >= 0) {
            ui::OperatorEnter(handle_, id, w->itemData(index).toInt());
        }
    });
    slot.widget = w;
    placeLabelled(w, c, slot);
}

void PanelView::makeSwitch(const ui::ControlView& c, ControlSlot& slot) {
    auto* w = new Switch(qs(c.offText), qs(c.onText), this);
    connect(w, &Switch::operatorChanged, this, [this, id = c.id](int v) {
        if (!updating_) {
            ui::OperatorEnter(handle_, id, v);
        }
    });
    slot.widget = w;
    placeLabelled(w, c, slot);
}

void PanelView::makeButton(const ui::ControlView& c, ControlSlot& slot) {
    auto* w = new QPushButton(mnemonicText(qs(c.label)), this);
    w->setAutoDefault(false);
    w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    w->setMinimumWidth(std::max(w->sizeHint().width(), 64));
    connect(w, &QPushButton::clicked, this, [this, id = c.id] {
        if (!updating_) {
            ui::OperatorPress(handle_, id);
        }
    });
    slot.widget = w;
    place(w, c, 2 * c.col + 1, 2 * c.colSpan - 1, Qt::AlignLeft | Qt::AlignVCenter);
}

void PanelView::makeText(const ui::ControlView& c, ControlSlot& slot) {
    auto* w = new QLabel(plainText(qs(c.label)), this);
    w->setTextFormat(Qt::PlainText);
    slot.widget = w;
    // A text starting a row stands where the labels stand; any other (a unit, say) beside the
    // control at its left.
    place(w, c, 2 * c.col + (c.col == 0 ? 0 : 1), 2 * c.colSpan - (c.col == 0 ? 0 : 1),
          Qt::AlignLeft | Qt::AlignVCenter);
}

void PanelView::makeLamp(const ui::ControlView& c, ControlSlot& slot) {
    auto* w = new Lamp(this);
    slot.widget = w;
    placeLabelled(w, c, slot);
    grid_->setAlignment(w, Qt::AlignLeft | Qt::AlignVCenter);
}

void PanelView::makeTable(const ui::ControlView& c, ControlSlot& slot) {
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
    // Only these roles are the table's own, the others follow the theme; each cell's text has
    // the colour the model holds (applyTable).
    QPalette cells;
    cells.setColor(QPalette::Base, rgbColor(kCellGround));
    cells.setColor(QPalette::AlternateBase, rgbColor(kCellGroundAlternate));
    cells.setColor(QPalette::Window, rgbColor(kCellLines));
    w->setPalette(cells);
    if (c.columnLabels.empty()) {
        w->horizontalHeader()->setVisible(false);
    } else {
        QStringList heads;
        for (const std::string& h : c.columnLabels) {
            heads << qs(h);
        }
        w->setHorizontalHeaderLabels(heads);
    }
    w->horizontalHeader()->setStretchLastSection(true);
    w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    w->setVerticalScrollBarPolicy(c.rows > kMaxShownRows ? Qt::ScrollBarAlwaysOn
                                                         : Qt::ScrollBarAlwaysOff);
    for (int r = 0; r < c.rows; ++r) {
        for (int col = 0; col < c.cols; ++col) {
            auto* item = new QTableWidgetItem();
            item->setFlags(Qt::ItemIsEnabled);
            w->setItem(r, col, item);
        }
    }
    slot.widget = w;
    placeWithTitle(w, c, slot);
}

void PanelView::makeTab(const ui::ControlView& c, ControlSlot& slot) {
    auto* w = new QTabWidget(this);
    w->setDocumentMode(false);
    for (int page : c.pages) {
        auto pv = ui::GetPanel(page);
        if (!pv) {
            continue;
        }
        w->addTab(pages_(*pv, w), plainText(qs(pv->title)));
    }
    connect(w, &QTabWidget::currentChanged, this, [this, id = c.id](int index) {
        if (!updating_ && index >= 0) {
            ui::OperatorChooseTab(handle_, id, index);
        }
    });
    slot.widget = w;
    tabs_[c.id] = w;
    placeWithTitle(w, c, slot);
}

void PanelView::makePicture(const ui::ControlView& c, ControlSlot& slot) {
    auto* w = new Picture(this);
    const std::string_view bytes = ui::ImageData(c.image);
    QPixmap image;
    if (!bytes.empty()) {
        image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                           static_cast<uint>(bytes.size()));
    }
    w->setImage(image);
    slot.widget = w;
    place(w, c, 2 * c.col, 2 * c.colSpan);
}

void PanelView::makeSplitter(const ui::ControlView& c, ControlSlot& slot) {
    auto* w = new QFrame(this);
    const bool vertical = c.rowSpan > c.colSpan;
    w->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    w->setFrameShadow(QFrame::Sunken);
    slot.widget = w;
    place(w, c, 2 * c.col, 2 * c.colSpan);
}

// ---- Keeping the widgets as the model holds them ------------------------------------------

void PanelView::apply(const ui::ControlView& c) {
    auto it = slots_.find(c.id);
    if (it == slots_.end() || !it->second.widget) {
        return;
    }
    QWidget* widget = it->second.widget;
    updating_ = true;
    switch (c.kind) {
    case ui::Kind::Numeric: {
        auto* w = static_cast<NumericBox*>(widget);
        if (c.hasRange) {
            w->setEntryRange(c.min, c.max);
        }
        w->showValue(c.value);
        break;
    }
    case ui::Kind::Ring:
        applyRing(widget, c);
        break;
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
        if (c.activePage >= 0 && c.activePage < w->count() && w->currentIndex() != c.activePage) {
            w->setCurrentIndex(c.activePage);
        }
        break;
    }
    case ui::Kind::Picture:
    case ui::Kind::Splitter:
    case ui::Kind::Timer:
        break;
    }
    updating_ = false;
}

void PanelView::applyRing(QWidget* widget, const ui::ControlView& c) {
    auto* w = static_cast<QComboBox*>(widget);
    bool same = w->count() == static_cast<int>(c.items.size());
    for (int i = 0; same && i < w->count(); ++i) {
        same = w->itemText(i) == qs(c.items[i].text) && w->itemData(i).toInt() == c.items[i].value;
    }
    if (!same) {
        w->clear();
        for (const ui::Item& item : c.items) {
            w->addItem(qs(item.text), item.value);
        }
    }
    const int shown = c.ShownItem();
    if (w->currentIndex() != shown) {
        w->setCurrentIndex(shown);
    }
}

void PanelView::applyTable(QTableWidget* w, const ui::ControlView& c) {
    for (int r = 1; r <= c.rows && r <= w->rowCount(); ++r) {
        for (int col = 1; col <= c.cols && col <= w->columnCount(); ++col) {
            const ui::Cell* cell = c.CellAt(col, r);
            QTableWidgetItem* item = w->item(r - 1, col - 1);
            if (!cell || !item) {
                continue;
            }
            const QString text = qs(cell->text);
            if (item->text() != text) {
                item->setText(text);
            }
            // The colour the model holds, black (0) included: an item without a colour of its
            // own would take the theme's text colour instead.
            const QBrush ink(rgbColor(cell->textColor));
            if (item->foreground() != ink) {
                item->setForeground(ink);
            }
        }
    }
    if (!sized_.count(w)) {
        sized_.insert(w);
        sizeTable(w);
    }
}

} // namespace uiqt

/*
 * Paints two small widgets by hand and turns panel labels and colour numbers into Qt values. The
 * setters store a new state and ask for a repaint only when it differs, and the paint events then
 * read that state. Lamp paints from a cached picture for each state, while Switch paints afresh
 * each time. Switch takes the place of its track from one function for both painting and clicks,
 * so the two agree. Operator input runs through choose(), which also emits the signal; the
 * program's setValue() stays silent.
 */
#include "platform/userint/qt/widgets.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

namespace uiqt {

namespace {
const QString kShortcutMark = QStringLiteral("__");
constexpr int kGap = 6; // between a switch's texts and its track
} // namespace

// "__Save & go" becomes "&Save && go", and "Save & go" becomes "Save && go". A label of just the
// two underscores gives an empty text, not a lone "&".
QString mnemonicText(const QString& label) {
    if (label.startsWith(kShortcutMark)) {
        QString rest = label.mid(kShortcutMark.size());
        // The doubling comes before the shortcut "&" is put in front, or that one would be doubled
        // too and shown as a character.
        rest.replace(QLatin1Char('&'), QStringLiteral("&&"));
        return rest.isEmpty() ? rest : QLatin1Char('&') + rest;
    }
    QString text = label;
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

QString plainText(const QString& label) {
    return label.startsWith(kShortcutMark) ? label.mid(kShortcutMark.size()) : label;
}

// 0xFF8000 gives red 255, green 128, blue 0. Bits above the lowest 24 are ignored.
QColor rgbColor(int rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// ---- Lamp ---------------------------------------------------------------------------------

Lamp::Lamp(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Lamp::setLit(bool lit) {
    if (lit_ != lit) {
        lit_ = lit;
        update();
    }
}

void Lamp::setOnColor(const QColor& colour) {
    if (on_ != colour) {
        on_ = colour;
        // Only the lit picture depends on this colour, so the unlit one is kept. The null picture
        // makes the next lit paint draw it again.
        drawn_[1] = QPixmap();
        update();
    }
}

void Lamp::setOffColor(const QColor& colour) {
    if (off_ != colour) {
        off_ = colour;
        drawn_[0] = QPixmap();
        update();
    }
}

QSize Lamp::sizeHint() const {
    // The lamp follows the font, so it lines up with text beside it: a font height of 16 gives a
    // side of 20.
    const int side = fontMetrics().height() + 4;
    return {side, side};
}

void Lamp::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    QPixmap& shown = drawn_[lit_ ? 1 : 0];
    if (shown.isNull() || shown.deviceIndependentSize() != QSizeF(size()) ||
        shown.devicePixelRatio() != ratio) {
        // The picture is sized in device pixels, 40 x 40 for a 20 x 20 lamp at ratio 2. Its ratio
        // is set before the painter opens, so draw() can work in the widget's own coordinates.
        shown = QPixmap(size() * ratio);
        shown.setDevicePixelRatio(ratio);
        shown.fill(Qt::transparent);
        QPainter p(&shown);
        draw(p, currentColor());
    }
    QPainter(this).drawPixmap(0, 0, shown);
}

void Lamp::draw(QPainter& p, const QColor& fill) const {
    p.setRenderHint(QPainter::Antialiasing);
    // The 2 pixels taken off leave room for the outline, half of whose width falls outside the
    // circle. A 20 x 20 lamp gets a circle of 18 that starts at (1, 1).
    const int side = qMin(width(), height()) - 2;
    const QRectF r((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    // The bright point lies up and to the left of the centre, as if lit from there.
    QRadialGradient shine(r.center() - QPointF(side / 5.0, side / 5.0), side * 0.7);
    shine.setColorAt(0, fill.lighter(150));
    shine.setColorAt(1, fill);
    p.setBrush(shine);
    p.setPen(QPen(fill.darker(170), 1.2));
    p.drawEllipse(r);
}

// ---- Switch -------------------------------------------------------------------------------

Switch::Switch(const QString& offText, const QString& onText, QWidget* parent)
    : QWidget(parent), offText_(offText), onText_(onText) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void Switch::setValue(int value) {
    if (value_ != value) {
        value_ = value;
        update();
    }
}

// The chosen side is drawn bold: both texts get room for their bold width.
static QFontMetrics boldMetrics(const QFont& font) {
    QFont bold = font;
    bold.setBold(true);
    return QFontMetrics(bold);
}

// Painting and mouseReleaseEvent() both use this rectangle. With a font height of 16 and a bold
// off text 20 wide, the track starts at x = 26 and is 32 wide, so its right() is 57.
QRect Switch::trackRect() const {
    const QFontMetrics fm = fontMetrics();
    const int h = fm.height();
    const int w = 2 * h;
    const int x = boldMetrics(font()).horizontalAdvance(offText_) + kGap;
    return {x, (height() - h) / 2, w, h};
}

// Must add up the same parts as trackRect(). The 6 extra pixels of height leave 3 above and below
// the track, enough for the focus ring drawn 2 pixels outside it.
QSize Switch::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const QFontMetrics bold = boldMetrics(font());
    const int w = bold.horizontalAdvance(offText_) + kGap + 2 * fm.height() + kGap +
                  bold.horizontalAdvance(onText_);
    return {w + 2, fm.height() + 6};
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRect track = trackRect();
    const bool on = value_ == 1;
    const bool off = value_ == 0;

    // The texts: the chosen side in the normal text colour and bold, the other one greyed.
    const QColor dim = pal.color(QPalette::Disabled, QPalette::WindowText);
    const QColor strong = pal.color(QPalette::Active, QPalette::WindowText);
    QFont chosen = font();
    chosen.setBold(true);
    const QRect offRect(0, 0, track.left() - kGap, height());
    // QRect::right() is the last pixel inside, hence the + 1 before the gap: a track ending at 57
    // puts the on text at 64.
    const QRect onRect(track.right() + 1 + kGap, 0, width() - track.right() - 1 - kGap, height());
    p.setFont(off ? chosen : font());
    p.setPen(off ? strong : dim);
    p.drawText(offRect, Qt::AlignVCenter | Qt::AlignRight, offText_);
    p.setFont(on ? chosen : font());
    p.setPen(on ? strong : dim);
    p.drawText(onRect, Qt::AlignVCenter | Qt::AlignLeft, onText_);

    // The track, filled with the highlight colour when on.
    const qreal radius = track.height() / 2.0;
    const QColor trackFill = on ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid);
    p.setPen(QPen(trackFill.darker(130), 1));
    p.setBrush(isEnabled() ? trackFill : trackFill.lighter(130));
    p.drawRoundedRect(QRectF(track).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    // The knob: left for off, right for on, centred for a value that is neither.
    const qreal knob = track.height() - 4;
    qreal x = track.left() + 2;
    if (on) {
        x = track.right() - 1 - knob;
    } else if (!off) {
        x = track.center().x() - knob / 2.0;
    }
    p.setPen(QPen(pal.color(QPalette::Dark), 1));
    p.setBrush(pal.color(QPalette::Base));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));

    if (hasFocus()) {
        p.setPen(QPen(pal.color(QPalette::Highlight), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(track).adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
    }
}

// The value is stored before the signal goes out, so a slot that calls value() reads the new one.
// Choosing the side already set emits nothing.
void Switch::choose(int value) {
    if (value_ == value) {
        return;
    }
    setValue(value);
    emit operatorChanged(value);
}

void Switch::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the widget chooses nothing, so the operator can back out of a click by
    // dragging away.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QRect track = trackRect();
    const int x = event->position().toPoint().x();
    // The gap beside a text counts as part of that text's side.
    if (x < track.left()) {
        choose(0);
    } else if (x > track.right()) {
        choose(1);
    } else {
        // A value that is neither 0 nor 1 goes to 1 here and on the space key.
        choose(value_ == 1 ? 0 : 1);
    }
}

void Switch::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
        choose(value_ == 1 ? 0 : 1);
        break;
    case Qt::Key_Left:
        choose(0);
        break;
    case Qt::Key_Right:
        choose(1);
        break;
    default:
        // Keys not used here go to the base class, which lets them travel on to the parent.
        QWidget::keyPressEvent(event);
    }
}

} // namespace uiqt

// Small widgets of the Qt front end that Qt does not have: a round lamp, an on/off switch
// with its two texts, and the conversion of panel labels into Qt texts.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QPainter;

namespace uiqt {

// A panel label that starts with "__" is shown without the two underscores and its next
// letter becomes the shortcut letter: in Qt an "&" before it. Any other "&" of the label is
// doubled so that Qt shows it as it stands.
QString mnemonicText(const QString& label);
// The same label as plain text, for widgets that have no shortcut letter (labels, titles).
QString plainText(const QString& label);

// A colour 0xRRGGBB as a QColor.
QColor rgbColor(int rgb);

// A round lamp, lit or unlit, each state with its own colour. Each state is drawn once into a
// picture of its own and then only copied: the link's lamps change with every frame.
class Lamp : public QWidget {
    Q_OBJECT
  public:
    explicit Lamp(QWidget* parent = nullptr);

    void setLit(bool lit);
    bool isLit() const { return lit_; }
    void setOnColor(const QColor& colour);
    void setOffColor(const QColor& colour);
    QColor onColor() const { return on_; }
    QColor offColor() const { return off_; }
    // The colour drawn now.
    QColor currentColor() const { return lit_ ? on_ : off_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void draw(QPainter& p, const QColor& fill) const;

    bool lit_ = false;
    QColor on_{0x00, 0xFF, 0x00};
    QColor off_{0xA0, 0xA0, 0xA0};
    QPixmap drawn_[2]; // unlit, lit; null until drawn at the present size
};

// An on/off switch: the off text at the left, a sliding knob in the middle, the on text at the
// right. Its value is 0 (off) or 1 (on); any other value keeps the knob in the middle with
// neither text highlighted. The operator toggles it with a click on the knob's track, picks a
// side with a click on its text, or toggles it with the space key.
class Switch : public QWidget {
    Q_OBJECT
  public:
    Switch(const QString& offText, const QString& onText, QWidget* parent = nullptr);

    void setValue(int value);
    int value() const { return value_; }
    QString offText() const { return offText_; }
    QString onText() const { return onText_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  signals:
    // The operator changed the value (never sent for setValue).
    void operatorChanged(int value);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QRect trackRect() const;
    void choose(int value);

    QString offText_;
    QString onText_;
    int value_ = 0;
};

} // namespace uiqt

#pragma once

#include <QWidget>

namespace plat {

// A one-line read-only text shown as one link. Only a left-button press over the text
// reports a click; moving over it or releasing does nothing. It takes the focus on a click
// (and reports that) but never by Tab, and it has no caret and no selection to leave behind.
class DialogLink : public QWidget {
    Q_OBJECT
  public:
    explicit DialogLink(QWidget* parent);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    // The part of the control the text covers.
    QRect textRect() const;

  signals:
    void pressed(const QString& text);
    void focusEntered();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    QString m_text;
};

}  // namespace plat

#pragma once

#include <QWidget>

namespace plat {

// A group box as dialog templates lay them out: the frame line runs through the middle of
// the title, which sits on it near the left edge, so controls placed a few units below the
// box's top are inside the frame. "&" marks a mnemonic ("&&" shows one "&").
class DialogGroupBox : public QWidget {
  public:
    explicit DialogGroupBox(QWidget* parent);

    void setTitle(const QString& title);
    const QString& title() const { return m_title; }
    // Where the title is drawn, in the box's coordinates.
    QRect titleRect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_title;
};

}  // namespace plat

#pragma once

#include <QWidget>
#include <functional>

#include "platform/dialog/DialogHost.h"

namespace plat {

// A static text control. It asks for its colour, font and background at every paint, so a
// text drawn bold and coloured only in some states of the window follows those states.
// Without the no-prefix style "&" marks a mnemonic ("&&" shows one "&"), as on the classic
// static control; with it "&" shows as itself. Text wraps at word boundaries and "\n" breaks
// lines; with the centre-image style the text is one vertically centred line.
class DialogStatic : public QWidget {
  public:
    using ColorSource = std::function<CtlColor()>;

    DialogStatic(uint32_t style, ColorSource colorSource, QWidget* parent);

    void setText(const QString& text);
    const QString& text() const { return m_text; }

    // What the next paint uses (asks the colour source).
    QFont currentFont() const;
    // Flags for QPainter::drawText and QFontMetrics::size.
    int textFlags() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    uint32_t m_style;
    ColorSource m_colorSource;
    QString m_text;
};

}  // namespace plat

/*
 * Draws one line of text in the link colour, underlined, from the widget's top-left corner, and
 * turns a left press inside the text's extent into pressed(text). setText repaints only when the
 * text changes. textRect bounds the drawn line, so the press test and the pointing-hand cursor on
 * mouse moves use the same area.
 */
#include "platform/dialog/DialogLink_qt.h"

#include <QMouseEvent>
#include <QPainter>

namespace plat {

DialogLink::DialogLink(QWidget* parent) : QWidget(parent) {
    // Mouse tracking makes mouseMoveEvent arrive without a held button, so the cursor can change
    // on hover.
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
}

void DialogLink::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    update();
}

QRect DialogLink::textRect() const {
    if (m_text.isEmpty())
        return {};
    const QFontMetrics metrics(font());
    // Clipped to the widget, so text wider than the control counts only where it is drawn: 150 px
    // of text in a 100 px wide link gives a 100 px wide area.
    return QRect(0, 0, metrics.horizontalAdvance(m_text), metrics.height()).intersected(rect());
}

void DialogLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont underlined = font();
    underlined.setUnderline(true);
    painter.setFont(underlined);
    painter.setPen(palette().color(QPalette::Link));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_text);
}

void DialogLink::mousePressEvent(QMouseEvent* event) {
    // Every press is accepted, even one outside the text, so it never propagates to the parent
    // dialog.
    if (event->button() == Qt::LeftButton && textRect().contains(event->position().toPoint()))
        emit pressed(m_text);
    event->accept();
}

void DialogLink::mouseMoveEvent(QMouseEvent* event) {
    if (textRect().contains(event->position().toPoint()))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    event->accept();
}

void DialogLink::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    emit focusEntered();
}

}  // namespace plat

/*
 * Paints a static text control and asks the colour source again at each paint. It shares its font
 * choice and drawText flags with callers that measure the text. A custom CtlColor may bring a
 * font, a background fill and a text colour. An empty colour source or a non-custom colour falls
 * back to the widget's font and palette.
 */
#include "platform/dialog/DialogStatic_qt.h"

#include <QPainter>

#include "platform/dialog/DialogFont_qt.h"

namespace plat {

DialogStatic::DialogStatic(uint32_t style, ColorSource colorSource, QWidget* parent)
    : QWidget(parent), m_style(style), m_colorSource(std::move(colorSource)) {
    setFocusPolicy(Qt::NoFocus);
}

void DialogStatic::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    update();
}

QFont DialogStatic::currentFont() const {
    // Uses the mapped CtlColor font only when the colour is custom and has a font, the same test
    // paintEvent applies, so measured and drawn text agree.
    const CtlColor color = m_colorSource ? m_colorSource() : CtlColor{};
    return color.custom && color.font ? MapFont(*color.font) : font();
}

int DialogStatic::textFlags() const {
    int flags = Qt::TextExpandTabs;
    flags |= (m_style & kStyleCenter) ? Qt::AlignHCenter : Qt::AlignLeft;
    if (m_style & kStyleCenterImage)
        flags |= Qt::AlignVCenter | Qt::TextSingleLine;
    else
        flags |= Qt::AlignTop | Qt::TextWordWrap;
    if (!(m_style & kStyleNoPrefix))
        flags |= Qt::TextHideMnemonic;
    return flags;
}

void DialogStatic::paintEvent(QPaintEvent*) {
    const CtlColor color = m_colorSource ? m_colorSource() : CtlColor{};
    QPainter painter(this);
    if (color.custom && !color.transparent)
        painter.fillRect(rect(), palette().window());
    painter.setFont(color.custom && color.font ? MapFont(*color.font) : font());
    QColor pen =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    if (color.custom && isEnabled())
        pen = QColor(color.rgb & 0xFF, (color.rgb >> 8) & 0xFF, (color.rgb >> 16) & 0xFF);
    painter.setPen(pen);
    painter.drawText(rect(), textFlags(), m_text);
}

}  // namespace plat

#include "platform/dialog/DialogGroupBox_qt.h"

#include <QPainter>

namespace plat {
namespace {

constexpr int kTitleIndent = 8;  // from the box's left edge to the title text
constexpr int kTitleGap = 2;     // frame line left open on each side of the title

constexpr int kTitleFlags =
    Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextHideMnemonic;

}  // namespace

DialogGroupBox::DialogGroupBox(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void DialogGroupBox::setTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    update();
}

QRect DialogGroupBox::titleRect() const {
    if (m_title.isEmpty())
        return {};
    const QSize size = fontMetrics().size(kTitleFlags, m_title);
    return QRect(QPoint(kTitleIndent, 0), size);
}

void DialogGroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect title = titleRect();
    const int lineY = fontMetrics().height() / 2;

    if (!title.isEmpty()) {
        // The frame stays open behind the title.
        QRegion open(rect());
        open -= title.adjusted(-kTitleGap, 0, kTitleGap, 0);
        painter.setClipRegion(open);
    }
    // An etched line: a shadow and, one pixel to the lower right, a highlight.
    const QRect frame = rect().adjusted(0, lineY, -1, -1);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.adjusted(1, 1, 0, 0));
    painter.setClipping(false);

    if (!title.isEmpty()) {
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::WindowText));
        painter.drawText(title, kTitleFlags, m_title);
    }
}

}  // namespace plat

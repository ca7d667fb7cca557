/*
 * Draws the program's pictures with QPainter from one routine, DrawModule: a circuit board with a
 * chip, two LEDs and pads, and an antenna sending three arcs. Callers only set the scale and
 * offset that fit its 64-unit square to the pixel size. Images are made in device pixels and then
 * tagged with the pixel ratio. ResourceImage maps the icon and bitmap identifiers onto these.
 */
#include "res/Images_qt.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "res/Resource.h"

namespace {

// What the drawing below covers in its design coordinates, strokes and caps included: the
// outer wave reaches above the 64 x 64 square and past its right edge.
const QRectF kDrawn(5.25, -6.75, 59.5, 65.5);

// Draws the module into a 64 x 64 design square, whole and centred, a design unit clear of
// its edges; the painter's transform scales it.
void DrawModule(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    // kDrawn is 59.5 by 65.5, so fit is 62/65.5, about 0.947, and the drawing's centre lands on
    // (32, 32), leaving one unit clear at top and bottom.
    const double fit = 62.0 / std::max(kDrawn.width(), kDrawn.height());
    p.translate(32, 32);
    p.scale(fit, fit);
    p.translate(-kDrawn.center());

    // Antenna and waves, top right.
    const QPointF tip(44, 14);
    p.setPen(QPen(QColor(60, 60, 60), 3.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(44, 30), tip);
    p.setBrush(QColor(200, 30, 30));
    p.setPen(Qt::NoPen);
    p.drawEllipse(tip, 3.2, 3.2);
    p.setBrush(Qt::NoBrush);
    const QColor waveColors[3] = {QColor(0, 110, 210), QColor(0, 130, 230), QColor(70, 160, 240)};
    for (int i = 0; i < 3; ++i) {
        // Radii 8, 14.5 and 21 with pens 3, 2.5 and 2; the widest arc's ends reach y -6.75 and x
        // 64.75, the edges of kDrawn.
        const double r = 8.0 + 6.5 * i;
        p.setPen(QPen(waveColors[i], 3.0 - 0.5 * i, Qt::SolidLine, Qt::RoundCap));
        const QRectF box(tip.x() - r, tip.y() - r, 2 * r, 2 * r);
        p.drawArc(box, 20 * 16, 50 * 16);   // right side
        p.drawArc(box, 110 * 16, 50 * 16);  // left side
    }

    // Board.
    const QRectF board(6, 30, 52, 28);
    QLinearGradient green(board.topLeft(), board.bottomLeft());
    green.setColorAt(0, QColor(40, 150, 70));
    green.setColorAt(1, QColor(20, 100, 45));
    p.setPen(QPen(QColor(10, 60, 25), 1.5));
    p.setBrush(green);
    p.drawRoundedRect(board, 4, 4);

    // Chip with pins.
    const QRectF chip(14, 36, 20, 16);
    p.setPen(QPen(QColor(200, 170, 60), 1.6));
    for (int i = 0; i < 4; ++i) {
        // Pins at x 17, 21.6, 26.2 and 30.8 reach 2.5 units beyond the chip; they are drawn before
        // the body.
        const double x = chip.left() + 3 + i * 4.6;
        p.drawLine(QPointF(x, chip.top() - 2.5), QPointF(x, chip.top()));
        p.drawLine(QPointF(x, chip.bottom()), QPointF(x, chip.bottom() + 2.5));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(35, 35, 40));
    p.drawRoundedRect(chip, 1.5, 1.5);

    // Two status LEDs, red and green.
    p.setBrush(QColor(230, 50, 40));
    p.drawEllipse(QPointF(42, 40), 2.6, 2.6);
    p.setBrush(QColor(90, 230, 90));
    p.drawEllipse(QPointF(50, 40), 2.6, 2.6);

    // Connector pads along the bottom edge.
    p.setBrush(QColor(220, 190, 80));
    for (int i = 0; i < 5; ++i)
        p.drawRect(QRectF(38 + i * 3.6, 50, 2.2, 5));
}

}  // namespace

QImage AppIconImage(int size) {
    // A size below 1 becomes 1; the fill is needed because a new QImage's pixels are not
    // initialised.
    size = std::max(size, 1);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(size / 64.0, size / 64.0);
    DrawModule(p);
    return image;
}

const std::vector<int>& AppIconSizes() {
    static const std::vector<int> sizes{16, 22, 24, 32, 48, 64, 128, 256};
    return sizes;
}

QPixmap AppIconPixmap(int size, qreal pixelRatio) {
    // E.g. size 32 at ratio 2 draws a 64-pixel image that lays out as 32; lround makes 24 at 1.25
    // give 30.
    QPixmap pixmap =
        QPixmap::fromImage(AppIconImage(static_cast<int>(std::lround(size * pixelRatio))));
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

QIcon AppIcon() {
    QIcon icon;
    for (int size : AppIconSizes())
        icon.addPixmap(QPixmap::fromImage(AppIconImage(size)));
    return icon;
}

QPixmap LogoBitmap(QSize size, qreal pixelRatio) {
    if (size.isEmpty())
        return {};
    const QSize physical(static_cast<int>(std::lround(size.width() * pixelRatio)),
                         static_cast<int>(std::lround(size.height() * pixelRatio)));
    QPixmap pixmap(physical);
    pixmap.fill(QColor(250, 250, 252));
    QPainter p(&pixmap);
    // Scale from the shorter side, centred: 58 x 50 pixels gives scale 0.78125 and an x offset of
    // 4. The opaque fill covers the rest.
    const double scale = std::min(physical.width(), physical.height()) / 64.0;
    p.translate((physical.width() - 64 * scale) / 2, (physical.height() - 64 * scale) / 2);
    p.scale(scale, scale);
    DrawModule(p);
    p.end();
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

QPixmap ResourceImage(int resource, QSize size, qreal pixelRatio) {
    switch (resource) {
        case IDR_MAINFRAME:
            // The icon takes the shorter side so it stays square.
            return AppIconPixmap(std::min(size.width(), size.height()), pixelRatio);
        case IDB_LOGO:
            return LogoBitmap(size, pixelRatio);
        default:
            return {};
    }
}

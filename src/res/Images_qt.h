#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <vector>

// The program's own pictures, drawn at the size asked for: a radio module sending waves.
// Sizes are in the window's own pixels; pixelRatio is the screen's device pixels per window
// pixel (2 on a high-density screen), so that pictures are drawn at the screen's resolution
// rather than scaled up.

// Icon resource IDR_MAINFRAME as an image of size x size pixels, transparent around the
// module. Needs no application object (the build draws the installed icons with it).
QImage AppIconImage(int size);
// The square sizes the application icon comes in, 16 to 256 pixels.
const std::vector<int>& AppIconSizes();
// The icon at one square size.
QPixmap AppIconPixmap(int size, qreal pixelRatio = 1.0);
// The application icon at the sizes desktops ask for.
QIcon AppIcon();
// Bitmap resource IDB_LOGO, opaque, filling the size.
QPixmap LogoBitmap(QSize size, qreal pixelRatio = 1.0);
// The icon or bitmap resource with that identifier at that size; a null pixmap for any other.
QPixmap ResourceImage(int resource, QSize size, qreal pixelRatio = 1.0);

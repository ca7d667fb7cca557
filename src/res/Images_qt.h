#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

// The program's own pictures, drawn at the size asked for: a radio module sending waves.

// Icon resource IDR_MAINFRAME at one square size, transparent around the module.
QPixmap AppIconPixmap(int size);
// The application icon at the sizes desktops ask for.
QIcon AppIcon();
// Bitmap resource IDB_LOGO, opaque, filling the size.
QPixmap LogoBitmap(QSize size);
// The icon or bitmap resource with that identifier at that size; a null pixmap for any other.
QPixmap ResourceImage(int resource, QSize size);

// kvrt-icons: writes the application icon as PNG files for the hicolor icon theme, one per
// size, as OUTDIR/<n>x<n>/apps/NAME.png. Run at build time; needs no display.

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "res/Images_qt.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "Usage: kvrt-icons OUTDIR NAME SIZE...\n");
        return 2;
    }
    // Pixmaps need a GUI application, but not a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);

    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) {
            std::fprintf(stderr, "kvrt-icons: not a size: %s\n", argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(dir, name);
        if (!QDir().mkpath(dir) || !AppIconPixmap(size).save(file, "PNG")) {
            std::fprintf(stderr, "kvrt-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

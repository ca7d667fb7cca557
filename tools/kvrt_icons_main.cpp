// Writes the application icon at every size it comes in, as an icon theme lays it out:
// <folder>/hicolor/<n>x<n>/apps/kvrt-update.png. The build runs it; packaging installs the
// result.
#include <QDir>
#include <QImage>
#include <QString>
#include <iostream>

#include "res/Images_qt.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kvrt-icons FOLDER\n";
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int size : AppIconSizes()) {
        const QString folder = QString("%1/hicolor/%2x%2/apps").arg(root).arg(size);
        const QString file = folder + "/kvrt-update.png";
        if (!QDir().mkpath(folder) || !AppIconImage(size).save(file, "PNG")) {
            std::cerr << "kvrt-icons: cannot write " << file.toStdString() << "\n";
            return 1;
        }
    }
    return 0;
}

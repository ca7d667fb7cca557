/*
 * Bundles the program's name, its icon and a resource-image loader into the look its dialogs use.
 */
#include "app/ProgramLook_qt.h"

#include "res/Images_qt.h"

plat::DialogLook ProgramLook(const std::string& appName) {
    return {appName, AppIcon(), [](int resource, QSize size, qreal pixelRatio) {
                return ResourceImage(resource, size, pixelRatio);
            }};
}

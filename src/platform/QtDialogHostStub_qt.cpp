// Temporary stand-in until the Qt window host is built; delete this file when it is. Being
// weak it yields to the real definition only when both objects end up in the link.
#include <cstdio>

#include "platform/QtDialogHost_qt.h"

namespace plat {

__attribute__((weak)) int RunQtModal(Dialog&, Shell&) {
    std::fputs("kvrt-update: this build has no window host yet.\n", stderr);
    return kIdCancel;
}

}  // namespace plat

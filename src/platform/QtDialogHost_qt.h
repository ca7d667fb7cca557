#pragma once

#include "platform/DialogHost.h"
#include "platform/Shell.h"

namespace plat {

// Runs a window's logic modally in a real Qt window built from its template. Needs a
// QApplication. Returns the EndDialog result.
int RunQtModal(Dialog& dialog, Shell& shell);

}  // namespace plat

#pragma once

#include <string>

#include "platform/dialog/QtDialogHost_qt.h"

// What the program's windows show of it: its name in message boxes, its icon, and the icon
// and logo its templates name.
plat::DialogLook ProgramLook(const std::string& appName);

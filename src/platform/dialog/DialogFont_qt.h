#pragma once

#include <QFont>

#include "platform/dialog/DialogTemplate.h"

namespace plat {

// The dialog font: 8 points at 96 DPI, fixed in pixels so that the layout, which assumes
// the base units of that font, is the same on every screen.
QFont DialogFont();

// A point font the window logic asks for. Windows user-interface faces map to the dialog
// font's family; other faces are used when installed. Sizes assume 96 DPI, as the layout does.
QFont MapFont(const FontSpec& wanted);

}  // namespace plat

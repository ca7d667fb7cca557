#pragma once

#include <QString>
#include <string>

namespace plat {

// Window logic keeps its texts as 8-bit strings. They are shown as UTF-8 when they are valid
// UTF-8 and byte for byte as Latin-1 otherwise, so no text is ever dropped or mangled.
QString DecodeDialogText(const std::string& text);

}  // namespace plat

#pragma once

#include <string>

namespace plat {

// A private temporary folder for this process, ending in '/': a per-process folder inside a
// per-user one named after the program ($XDG_RUNTIME_DIR/<program> when set, otherwise a 0700
// folder <program>-<uid> of our own under $TMPDIR or /tmp, checked to be ours and not a
// symlink). Empty when none can be made; *error then says why.
std::string CreatePrivateTempFolder(const std::string& program, std::string* error = nullptr);

// Removes the folder CreatePrivateTempFolder made for this process (and what is in it).
void RemovePrivateTempFolder(const std::string& folder);

}  // namespace plat

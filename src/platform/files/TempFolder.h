#pragma once

#include <string>
#include <vector>

namespace plat {

// A private temporary folder for this process, ending in '/': a per-process folder inside a
// per-user one named after the program ($XDG_RUNTIME_DIR/<program> when set, otherwise a 0700
// folder <program>-<uid> of our own under $TMPDIR or /tmp, checked to be ours and not a
// symlink). The way to it is ours or root's alone (SafeWrite's rules): a $TMPDIR that another
// user could change is passed over for /tmp. Empty when none can be made; *error then says
// why.
std::string CreatePrivateTempFolder(const std::string& program, std::string* error = nullptr);

// The per-user folders that CreatePrivateTempFolder(program) makes its folders in, whether
// they exist yet or not, without their trailing '/'.
std::vector<std::string> PrivateTempFolderRoots(const std::string& program);

// Removes the folder CreatePrivateTempFolder made for this process (and what is in it).
void RemovePrivateTempFolder(const std::string& folder);

}  // namespace plat

#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plat {

// What the data folders of the XDG base directories are worked out from.
struct XdgDataEnvironment {
    std::optional<std::string> dataHome;  // $XDG_DATA_HOME; nullopt: not set
    std::optional<std::string> dataDirs;  // $XDG_DATA_DIRS; nullopt: not set
    std::string home;                     // the user's home folder; empty: none known
};

// This process's: the variables as they are set, and the home folder from $HOME or, when that
// is not an absolute path, from the password database.
XdgDataEnvironment ProcessXdgDataEnvironment();

// The folders named subfolder that a program reads its data from, the one that counts first,
// each ending in '/': in $XDG_DATA_HOME (home + "/.local/share" when it is not set, empty or
// relative), then in each entry of $XDG_DATA_DIRS ("/usr/local/share" and "/usr/share" when
// it holds no absolute one). Relative entries are ignored, as the XDG base directory rules
// say; a folder named twice is kept in its first place. Without a home folder the per-user
// folder is left out rather than guessed.
std::vector<std::string> XdgDataFolders(const XdgDataEnvironment& env,
                                        const std::string& subfolder);

}  // namespace plat

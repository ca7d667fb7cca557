#include "platform/files/XdgDataFolders.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace plat {

namespace {

bool IsAbsolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

}  // namespace

// Qt's QStandardPaths would do most of this, but Qt 6.4 takes a relative $XDG_DATA_HOME as it
// stands, which would make the folder depend on where the program was started.
std::vector<std::string> XdgDataFolders(const XdgDataEnvironment& env,
                                        const std::string& subfolder) {
    std::vector<std::string> bases;
    if (env.dataHome && IsAbsolute(*env.dataHome))
        bases.push_back(*env.dataHome);
    else if (IsAbsolute(env.home))
        bases.push_back(env.home + "/.local/share");

    std::vector<std::string> dirs;
    const std::string dataDirs = env.dataDirs.value_or("");
    std::string_view rest = dataDirs;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (IsAbsolute(entry))
            dirs.emplace_back(entry);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (dirs.empty())
        dirs = {"/usr/local/share", "/usr/share"};
    bases.insert(bases.end(), dirs.begin(), dirs.end());

    std::vector<std::string> folders;
    for (const std::string& base : bases) {
        std::string folder = (std::filesystem::path(base) / subfolder).lexically_normal().string();
        if (folder.back() != '/')
            folder += '/';
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    return folders;
}

}  // namespace plat

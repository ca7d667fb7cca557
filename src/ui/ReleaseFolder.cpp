/*
 * Decides whether a name read from a release's description may be used as that release's firmware
 * file. Text checks come first, so an absolute name or any ".." part is refused even when nothing
 * exists there. Canonical paths then resolve every link, and the file must be neither the
 * description file nor outside the resolved folder.
 */
#include "ui/ReleaseFolder.h"

#include <filesystem>
#include <system_error>

#include "res/ProductInfo.h"

std::string ReleaseFolder::Refusal(const std::string& folder, const std::string& name) {
    namespace fs = std::filesystem;
    if (!name.empty() && name.front() == '/')
        return "its name is an absolute path";
    for (const fs::path& part : fs::path(name))
        if (part == "..")
            return "its name goes up a folder (\"..\")";

    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    std::error_code error;
    const fs::path file = fs::canonical(dir / name, error);
    if (error)
        return {};
    const fs::path description = fs::canonical(dir / DESCRIPTION_FILE_NAME, error);
    if (!error && fs::equivalent(file, description, error))
        return "it is the description file itself";
    const fs::path real = fs::canonical(dir, error);
    if (error)
        return {};
    // Links inside the folder are the release's own business as long as they stay in it.
    const fs::path inside = file.lexically_relative(real);
    // For a folder resolving to /r and a file resolving to /x/f, the relative path is ../x/f, so
    // its first part is "..".
    if (inside.empty() || *inside.begin() == "..")
        return "it is outside the folder, through a link";
    return {};
}

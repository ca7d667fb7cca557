/*
 * Decides which folder a firmware release is read from, and which folders were searched, from the
 * given places and a file test. ForThisProcess fills the places from the executable's folder and
 * the XDG data folders, and tests files with stat.
 */
#include "app/ReleaseSearch.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/files/ProgramPath.h"
#include "platform/files/XdgDataFolders.h"
#include "res/ProductInfo.h"

namespace {

// Absolute, so that the messages name the folder wherever the operator stood.
std::string AbsoluteFolder(const std::string& folder) {
    // If absolute fails, the folder is kept as given; either way it is normalized and made to end
    // in '/', e.g. "fw" given from /srv gives "/srv/fw/".
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(folder, ec);
    if (ec)
        path = folder;
    std::string text = path.lexically_normal().string();
    if (text.back() != '/')
        text += '/';
    return text;
}

}  // namespace

CReleaseSearch::CReleaseSearch(const Places& places, const FileTest& isFile) {
    if (!places.firmwareDir.empty()) {
        // Named by the operator: never replaced by a release found elsewhere.
        m_folder = AbsoluteFolder(places.firmwareDir);
        m_lookedIn = {m_folder};
        return;
    }
    m_lookedIn.push_back(places.programFolder);
    m_lookedIn.insert(m_lookedIn.end(), places.dataFolders.begin(), places.dataFolders.end());
    for (const std::string& folder : m_lookedIn) {
        if (isFile(folder + DESCRIPTION_FILE_NAME)) {
            m_folder = folder;
            return;
        }
    }
    // When no folder holds the description, the first data folder is used, or the program folder
    // when there are none.
    m_folder = places.dataFolders.empty() ? places.programFolder : places.dataFolders.front();
}

CReleaseSearch CReleaseSearch::ForThisProcess(const std::string& firmwareDir) {
    Places places;
    places.firmwareDir = firmwareDir;
    places.programFolder = plat::ExecutableFolder();
    places.dataFolders = plat::XdgDataFolders(plat::ProcessXdgDataEnvironment(), PROGRAM_NAME);
    return CReleaseSearch(places, [](const std::string& path) {
        struct stat st {};
        // Only a regular file counts, and stat follows symlinks to reach it; a folder bearing the
        // description's name does not count.
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    });
}

#pragma once

#include <functional>
#include <string>
#include <vector>

// Where a firmware release, the description file and the firmware it names, is read from:
// the folder named with --firmware-dir, whether it holds one or not; else the program's own
// folder when the description lies there (a release folder, a build); else the first of the
// program's data folders (per-user first, then the system's) that holds it. When none does,
// the run reads from the per-user data folder, so that its message names where an operator
// should put a release.
class CReleaseSearch {
  public:
    struct Places {
        std::string firmwareDir;               // as given on the command line; empty: none
        std::string programFolder;             // ends in '/'; empty: the working folder
        std::vector<std::string> dataFolders;  // each ending in '/', the one that counts first
    };
    // True when path is a file a release could be read from.
    using FileTest = std::function<bool(const std::string& path)>;

    CReleaseSearch(const Places& places, const FileTest& isFile);

    // For this process: its own folder, its data folders, files as they are now.
    static CReleaseSearch ForThisProcess(const std::string& firmwareDir);

    // The folder the release is read from, ending in '/'; empty: the working folder.
    const std::string& Folder() const { return m_folder; }
    // Every folder a release is looked for in, in the order they are looked in.
    const std::vector<std::string>& LookedIn() const { return m_lookedIn; }

  private:
    std::string m_folder;
    std::vector<std::string> m_lookedIn;
};

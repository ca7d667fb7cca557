/*
 * Checks how CReleaseSearch picks the folder that holds the release description. A firmware folder
 * named by the operator is the only candidate. Otherwise the program's folder comes first, then
 * the data folders in order. When none holds the description, the first data folder is the
 * fallback. Search gives every search an existence test that answers only for the description file
 * inside the listed folders, so no disk is read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/ReleaseSearch.h"

namespace {

using Folders = std::vector<std::string>;

const std::string kDescription = "Pellicon_ATZB_Mobile_Module.txt";
const std::string kProgram = "/opt/kvrt/";
const std::string kUser = "/home/op/.local/share/kvrt-update/";
const std::string kLocal = "/usr/local/share/kvrt-update/";
const std::string kSystem = "/usr/share/kvrt-update/";

// The existence test is a lambda that captures the set of full paths by value, so it still works
// inside the returned search. Paths are plain concatenations, which is why every folder constant
// ends in a slash.
CReleaseSearch Search(const std::string& firmwareDir, const Folders& withDescription,
                      const std::string& program = kProgram,
                      const Folders& data = {kUser, kLocal, kSystem}) {
    std::set<std::string> files;
    for (const std::string& folder : withDescription)
        files.insert(folder + kDescription);
    return CReleaseSearch({firmwareDir, program, data},
                          [files](const std::string& path) { return files.count(path) > 0; });
}

TEST(ReleaseSearch, TakesTheFirstFolderThatHoldsTheDescription) {
    struct Case {
        const char* name;
        Folders withDescription;
        std::string expected;
    };
    // The expected folder is the first of program, user, local and system that holds the
    // description. With none, the answer is the per-user folder, not the program's.
    const Case cases[] = {
        {"beside the program", {kProgram}, kProgram},
        {"beside the program wins over every data folder", {kProgram, kUser, kSystem}, kProgram},
        {"the per-user folder", {kUser}, kUser},
        {"the per-user folder wins over the system's", {kUser, kLocal, kSystem}, kUser},
        {"the first system folder that holds it", {kLocal, kSystem}, kLocal},
        {"the last system folder", {kSystem}, kSystem},
        {"none: the per-user folder, where one should be put", {}, kUser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty firmware folder means none was named, so the default candidates are searched.
        const CReleaseSearch search = Search("", c.withDescription);
        EXPECT_EQ(search.Folder(), c.expected);
        // LookedIn lists every candidate even after a match, so the search order is checked in
        // full.
        EXPECT_EQ(search.LookedIn(), (Folders{kProgram, kUser, kLocal, kSystem}));
    }
}

TEST(ReleaseSearch, WithoutDataFoldersOrProgramFolder) {
    // No home and nothing from the system: the program's folder is all there is.
    EXPECT_EQ(Search("", {}, kProgram, {}).Folder(), kProgram);
    // A program folder that cannot be found is the working folder, looked in first.
    const CReleaseSearch working = Search("", {""}, "", {kUser});
    EXPECT_EQ(working.Folder(), "");
    EXPECT_EQ(working.LookedIn(), (Folders{"", kUser}));
    // With nothing found, the per-user folder wins even though the empty program folder comes
    // first.
    EXPECT_EQ(Search("", {}, "", {kUser}).Folder(), kUser);
}

// The operator's folder is the only one: a release elsewhere never stands in for it.
TEST(ReleaseSearch, FirmwareDirWinsAndIsNeverReplaced) {
    // Relative firmware folders become absolute against the working folder, so the expected paths
    // are computed at run time.
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string folder;
        std::string expected;
    };
    // Each form is normalized: a trailing slash is added, '.' and '..' are resolved and relative
    // paths are joined to cwd, e.g. /opt/fw/./old/../2.1 becomes /opt/fw/2.1/.
    const Case cases[] = {
        {"/opt/fw/2.1", "/opt/fw/2.1/"},
        {"/opt/fw/2.1/", "/opt/fw/2.1/"},
        {"/opt/fw/./old/../2.1", "/opt/fw/2.1/"},
        {"releases/2.1", cwd + "/releases/2.1/"},
        {".", cwd + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // The answer must not depend on which folders hold the description: none, the firmware
        // folder itself, or the other candidates.
        for (const Folders& withDescription :
             {Folders{}, Folders{c.expected}, Folders{kProgram, kUser, kSystem}}) {
            const CReleaseSearch search = Search(c.folder, withDescription);
            EXPECT_EQ(search.Folder(), c.expected);
            EXPECT_EQ(search.LookedIn(), Folders{c.expected});
        }
    }
}

}  // namespace

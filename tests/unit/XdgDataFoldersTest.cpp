/*
 * Table-driven check of plat::XdgDataFolders against the XDG base directory rules: given
 * $XDG_DATA_HOME, $XDG_DATA_DIRS and the home folder, it must return the per-user folder first,
 * then the system folders, each with the app name and a trailing slash appended.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/files/XdgDataFolders.h"

namespace {

using Folders = std::vector<std::string>;

TEST(XdgDataFolders, FollowTheBaseDirectoryRules) {
    // An empty optional stands for an unset variable; the cases expect a set but empty value to
    // act the same.
    const std::optional<std::string> unset;
    struct Case {
        const char* name;
        std::optional<std::string> dataHome, dataDirs;
        std::string home;
        Folders expected;
    };
    // The cases show that relative and empty entries are dropped, and that a relative
    // $XDG_DATA_HOME falls back to home/.local/share. A list left with no absolute entry falls
    // back to /usr/local/share and /usr/share. Duplicates are matched after trailing slashes and
    // dot segments are tidied, and an empty home drops only the per-user default.
    const Case cases[] = {
        {"both unset",
         unset,
         unset,
         "/home/op",
         {"/home/op/.local/share/app/", "/usr/local/share/app/", "/usr/share/app/"}},
        {"both empty",
         "",
         "",
         "/home/op",
         {"/home/op/.local/share/app/", "/usr/local/share/app/", "/usr/share/app/"}},
        {"both set",
         "/data/op",
         "/opt/share:/srv/share/",
         "/home/op",
         {"/data/op/app/", "/opt/share/app/", "/srv/share/app/"}},
        {"relative values are ignored",
         "op/data",
         "share:/srv/share:./x",
         "/home/op",
         {"/home/op/.local/share/app/", "/srv/share/app/"}},
        {"only relative entries: the defaults",
         unset,
         "share:x",
         "/home/op",
         {"/home/op/.local/share/app/", "/usr/local/share/app/", "/usr/share/app/"}},
        {"empty entries are skipped",
         unset,
         ":/srv/share::",
         "/home/op",
         {"/home/op/.local/share/app/", "/srv/share/app/"}},
        {"a folder named twice keeps its first place",
         "/usr/share/",
         "/srv:/usr/share:/srv/",
         "/home/op",
         {"/usr/share/app/", "/srv/app/"}},
        {"paths are tidied",
         "/data//op/./x/..",
         "/srv/a/../b",
         "/home/op",
         {"/data/op/app/", "/srv/b/app/"}},
        {"no home folder: no per-user folder",
         unset,
         unset,
         "",
         {"/usr/local/share/app/", "/usr/share/app/"}},
        {"no home folder, but $XDG_DATA_HOME",
         "/data/op",
         unset,
         "",
         {"/data/op/app/", "/usr/local/share/app/", "/usr/share/app/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The braced list builds the environment input in field order: dataHome, dataDirs, home.
        EXPECT_EQ(plat::XdgDataFolders({c.dataHome, c.dataDirs, c.home}, "app"), c.expected);
    }
}

}  // namespace

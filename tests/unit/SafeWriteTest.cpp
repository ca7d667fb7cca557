// How SafeWrite walks a path to the place of a file: the forms a path takes besides other
// users' links and folders (those are tried, as root, by OtherUsersPathsTest).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files/SafeWrite.h"

namespace {

namespace fs = std::filesystem;

// Builds a scratch tree in /tmp with the folders sub and other, a plain file, a relative link
// sub/up to ../other, a dangling link to new.log, a two-link loop and a link to the root. The
// destructor restores the working folder before removing the tree, since tests change into it.
class SafeWriteWalk : public ::testing::Test {
  protected:
    SafeWriteWalk() {
        char pattern[] = "/tmp/kvrt-walk-XXXXXX";
        scratch = ::mkdtemp(pattern);
        fs::create_directories(scratch + "/sub");
        fs::create_directories(scratch + "/other");
        std::ofstream(scratch + "/file") << "x";
        fs::create_symlink("../other", scratch + "/sub/up");
        fs::create_symlink("new.log", scratch + "/dangling");
        fs::create_symlink("loop-b", scratch + "/loop-a");
        fs::create_symlink("loop-a", scratch + "/loop-b");
        fs::create_symlink("/", scratch + "/to-root");
    }
    ~SafeWriteWalk() override {
        fs::current_path(before);
        fs::remove_all(scratch);
    }

    std::string scratch;
    // Taken when the fixture is built, before any test changes the working folder.
    fs::path before = fs::current_path();
};

TEST_F(SafeWriteWalk, EachFormOfPathEndsInTheRightFolderOrSaysWhyNot) {
    struct Case {
        const char* what;
        std::string path;
        std::string place;  // folder path "|" name, or the reason
    };
    const std::string s = scratch;
    // Each expected place is the folder's path and the last name joined by "|", or the system
    // error text on failure. For example, sub/../other/trace.log ends in other, and the dangling
    // link ends at its target name, new.log, in the scratch folder. A link to the root that ends
    // the path names a folder, not a file, and fails.
    const Case cases[] = {
        {"a plain path", s + "/sub/trace.log", s + "/sub|trace.log"},
        {"a relative path", "sub/trace.log", s + "/sub|trace.log"},
        {"empty and '.' names", s + "//sub/./trace.log", s + "/sub|trace.log"},
        {"'..' steps", s + "/sub/../other/trace.log", s + "/other|trace.log"},
        {"a relative link going up", s + "/sub/up/trace.log", s + "/other|trace.log"},
        {"a link at the end to a file not there yet", s + "/dangling", s + "|new.log"},
        {"a link to the root folder", s + "/to-root/trace.log", "/|trace.log"},
        {"a link loop", s + "/loop-a", "Too many levels of symbolic links"},
        {"a path through a file", s + "/file/trace.log", "Not a directory"},
        {"a missing folder", s + "/missing/trace.log", "No such file or directory"},
        {"a link to the root folder at the end", s + "/to-root", "Is a directory"},
        {"nothing", "", "No such file or directory"},
    };
    // Relative cases, and the relative link targets, resolve against the scratch folder.
    fs::current_path(scratch);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::SafeWrite::Place place;
        std::string why;
        const bool found =
            plat::SafeWrite::Locate(c.path, plat::SafeWrite::Create::Nothing, &place, &why);
        EXPECT_EQ(found ? place.folder.Path() + "|" + place.name : why, c.place);
    }
}

TEST_F(SafeWriteWalk, MissingFoldersAreMadeOnTheWayAndHeldOpen) {
    plat::SafeWrite::Place place;
    std::string why;
    // With MissingFolders, a and b are made under other, where the link sub/up leads.
    ASSERT_TRUE(plat::SafeWrite::Locate(scratch + "/sub/up/a/b/kvrt-update.conf",
                                        plat::SafeWrite::Create::MissingFolders, &place, &why))
        << why;
    EXPECT_EQ(place.Path(), scratch + "/other/a/b/kvrt-update.conf");
    EXPECT_TRUE(fs::is_directory(scratch + "/other/a/b"));
    // The folder held open is the one written in, whatever its name leads to by then.
    fs::rename(scratch + "/other/a", scratch + "/moved");
    const int fd =
        plat::SafeWrite::OpenFile(place, O_WRONLY, 0600, plat::SafeWrite::Existing::Allowed, &why);
    ASSERT_GE(fd, 0) << why;
    ::close(fd);
    EXPECT_TRUE(fs::exists(scratch + "/moved/b/kvrt-update.conf"));
}

// /dev/stderr leads through /proc/self/fd/2 to an open file, which has no path to walk: a
// link of the process file system is opened as it is.
TEST_F(SafeWriteWalk, ALinkToAnOpenFileIsOpenedAsItIs) {
    // A pipe's write end, named through /dev/fd, has no folder to walk. Locate marks the place
    // magic, and OpenFile opens the link as it is.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    plat::SafeWrite::Place place;
    std::string why;
    ASSERT_TRUE(plat::SafeWrite::Locate("/dev/fd/" + std::to_string(pipe[1]),
                                        plat::SafeWrite::Create::Nothing, &place, &why))
        << why;
    EXPECT_TRUE(place.magic);
    const int fd = plat::SafeWrite::OpenFile(place, O_WRONLY | O_NONBLOCK, 0600,
                                             plat::SafeWrite::Existing::Allowed, &why);
    ASSERT_GE(fd, 0) << why;
    EXPECT_EQ(::write(fd, "trace", 5), 5);
    char got[8] = {};
    // The five bytes written through the new descriptor come out of the pipe's read end, so both
    // descriptors reach the same pipe.
    EXPECT_EQ(::read(pipe[0], got, sizeof got), 5);
    EXPECT_STREQ(got, "trace");
    ::close(fd);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

}  // namespace

/*
 * Checks the file opener that refuses anything but a regular file no other process holds. It also
 * checks how its read, read-write and create modes share a file through locks. Each test works in
 * a fresh temporary folder from the fixture. Other holders are simulated with a separate
 * descriptor and a non-blocking exclusive flock. The tests expect errno-style codes back through
 * the optional error pointer, and no content change to a file that was refused.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files/UnsharedFile.h"

namespace {

namespace fs = std::filesystem;
using Mode = plat::UnsharedFile::Mode;

// Each test gets its own mkdtemp folder, removed whole in TearDown, so cases cannot see each
// other's files.
class UnsharedFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvrt-unshared-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's own buffer.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern + "/";
    }
    void TearDown() override { fs::remove_all(dir); }
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir + name, std::ios::binary) << bytes;
    }
    std::string dir;
};

// Whatever stands at the path, opening it neither hangs nor succeeds unless it is a plain
// file nobody else holds.
TEST_F(UnsharedFileTest, RefusesWhatIsNotAFreeRegularFileWithoutBlocking) {
    Write("held.bin", "x");
    const int holder = ::open((dir + "held.bin").c_str(), O_RDONLY);
    // LOCK_NB keeps the test from hanging if the lock were somehow taken. An exclusive lock on
    // another descriptor plays the other program.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // A FIFO with no writer is the case that could block a plain open; the opener must return
    // EINVAL instead.
    ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0600), 0);
    fs::create_directory(dir + "folder");

    struct Case {
        std::string name;
        int error;
    } cases[] = {{"missing", ENOENT}, {"fifo", EINVAL}, {"folder", EISDIR}, {"held.bin", EBUSY}};
    for (const Case& c : cases) {
        // Every refusal must hold for both modes, and a failed Open must leave the object closed.
        for (Mode mode : {Mode::Read, Mode::ReadWrite}) {
            plat::UnsharedFile file;
            int error = 0;
            EXPECT_FALSE(file.Open(dir + c.name, mode, &error)) << c.name;
            EXPECT_EQ(error, c.error) << c.name;
            EXPECT_FALSE(file.IsOpen());
        }
    }
    ::close(holder);
}

// Copies of the program reading the same firmware at once all get it; a writer waits for
// none of them and gets nothing while one reads, and readers get nothing while it writes.
TEST_F(UnsharedFileTest, ReadersShareAFileAndExcludeWriters) {
    Write("fw.bin", "image");
    const std::string path = dir + "fw.bin";
    struct Case {
        Mode first;
        Mode second;
        bool together;
    } cases[] = {{Mode::Read, Mode::Read, true},
                 {Mode::Read, Mode::ReadWrite, false},
                 {Mode::ReadWrite, Mode::Read, false},
                 {Mode::ReadWrite, Mode::ReadWrite, false},
                 {Mode::Read, Mode::CreateReadWrite, false}};
    for (const Case& c : cases) {
        // Folds the pair of modes into one number so a failing case can be told apart in the
        // trace.
        SCOPED_TRACE(static_cast<int>(c.first) * 10 + static_cast<int>(c.second));
        plat::UnsharedFile first;
        ASSERT_TRUE(first.Open(path, c.first));
        plat::UnsharedFile second;
        int error = 0;
        EXPECT_EQ(second.Open(path, c.second, &error), c.together);
        if (!c.together) {
            EXPECT_EQ(error, EBUSY);
        }
    }
    // Five bytes of "image" remain, so none of the opens above, failed or not, truncated the file.
    EXPECT_EQ(fs::file_size(path), 5u);
}

TEST_F(UnsharedFileTest, CreateNeverWritesThroughASymlinkAndTruncatesOnlyOnceLocked) {
    Write("target", "keep me");
    fs::create_symlink(dir + "target", dir + "link");
    plat::UnsharedFile viaLink;
    EXPECT_FALSE(viaLink.Open(dir + "link", Mode::CreateReadWrite));
    // "keep me" is 7 bytes, so the refused create left the symlink's target untouched.
    EXPECT_EQ(fs::file_size(dir + "target"), 7u);

    Write("page", "old contents");
    const int holder = ::open((dir + "page").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    plat::UnsharedFile busy;
    EXPECT_FALSE(busy.Open(dir + "page", Mode::CreateReadWrite));
    // "old contents" is still 12 bytes, so truncation did not happen before the lock was won.
    EXPECT_EQ(fs::file_size(dir + "page"), 12u);
    ::close(holder);

    plat::UnsharedFile fresh;
    ASSERT_TRUE(fresh.Open(dir + "page", Mode::CreateReadWrite));
    // With the lock free, the same create truncates the existing file to zero.
    EXPECT_EQ(fresh.Length(), 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir + "page").c_str(), &st), 0);
    // The file existed from Write before the create, yet its permission bits are expected to be
    // 0600 afterwards.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UnsharedFileTest, ReadsAndWritesWholeBuffersAndReportsTheEnd) {
    plat::UnsharedFile file;
    ASSERT_TRUE(file.Open(dir + "new", Mode::CreateReadWrite));
    EXPECT_TRUE(file.Write("abcdef", 6));
    ASSERT_TRUE(file.Seek(2));
    char buffer[8] = {};
    // After writing six bytes and seeking to 2, a read of 8 returns only the 4 that remain. The
    // next read returns 0 to report the end.
    EXPECT_EQ(file.Read(buffer, 8), 4);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    EXPECT_EQ(file.Read(buffer, 8), 0);
}

}  // namespace

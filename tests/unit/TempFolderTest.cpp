/*
 * Tests CreatePrivateTempFolder and RemovePrivateTempFolder, each with TMPDIR pointed at a fresh
 * folder. The folder made is <runtime>/<prefix>/<pid>/ when the runtime folder is private,
 * otherwise TMPDIR/<prefix>-<euid>/<pid>/, with the per-process folder and the per-user parent at
 * mode 0700. The cases cover refusing per-user folders that are not private, sweeping folders left
 * behind, telling live folders by their held lock, copies starting together, and removal confined
 * to the caller's own folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "platform/files/TempFolder.h"

namespace {

namespace fs = std::filesystem;

using testing_support::ScopedEnv;

// A private TMPDIR and no runtime folder, unless a test sets one.
class TempFolderTest : public ::testing::Test {
  protected:
    // perUser is the TMPDIR parent expected when no runtime folder is used; tests that need a
    // runtime folder set XDG_RUNTIME_DIR themselves.
    TempFolderTest() {
        char pattern[] = "/tmp/kvrt-tmpdir-XXXXXX";
        tmp = mkdtemp(pattern);
        perUser = tmp + "/kvrt-update-" + std::to_string(geteuid());
        tmpdir.emplace("TMPDIR", tmp);
        runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
    }
    ~TempFolderTest() override { fs::remove_all(tmp); }

    // lstat reads a symlink's own mode rather than its target's; the 07777 mask keeps the
    // permission, setuid, setgid and sticky bits and drops the file type.
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    std::string tmp;
    std::string perUser;
    std::optional<ScopedEnv> tmpdir;
    std::optional<ScopedEnv> runtime;
};

TEST_F(TempFolderTest, MakesAPrivateFolderPerProcessAndRemovesIt) {
    std::string error;
    const std::string folder = plat::CreatePrivateTempFolder("kvrt-update", &error);
    // Example: euid 1000 and pid 4321 give <tmp>/kvrt-update-1000/4321/.
    EXPECT_EQ(folder, perUser + "/" + std::to_string(getpid()) + "/") << error;
    EXPECT_EQ(Mode(perUser), 0700u);
    EXPECT_EQ(Mode(folder), 0700u);
    // A file inside shows that removal takes the folder's contents too.
    std::ofstream(folder + "Hex.tmp") << "page";

    plat::RemovePrivateTempFolder(folder);
    EXPECT_FALSE(fs::exists(folder));
    // Only the per-process folder goes; the per-user parent is left for later runs.
    EXPECT_TRUE(fs::exists(perUser));
}

// Every case leaves perUser unusable: a symlink even to a 0700 folder, group or world access, a
// plain file, or another owner. The call must return empty, name perUser in its error, and make no
// pid folder through the symlink.
TEST_F(TempFolderTest, RefusesAPerUserFolderThatIsNotPrivate) {
    const std::string elsewhere = tmp + "/elsewhere";
    struct Case {
        const char* what;
        std::function<bool()> prepare;  // false: cannot be set up here
    };
    const Case cases[] = {
        {"a symlink to a private folder",
         [&] {
             fs::create_directory(elsewhere);
             chmod(elsewhere.c_str(), 0700);
             fs::create_directory_symlink(elsewhere, perUser);
             return true;
         }},
        {"open to the group", [&] { return mkdir(perUser.c_str(), 0770) == 0; }},
        {"open to everybody", [&] { return mkdir(perUser.c_str(), 0777) == 0; }},
        {"a plain file", [&] { return std::ofstream(perUser).good(); }},
        {"another user's",
         [&] {
             return mkdir(perUser.c_str(), 0700) == 0 && chown(perUser.c_str(), 65534, 65534) == 0;
         }},
    };
    // umask 0 keeps the 0770 and 0777 given to mkdir as they are; the old mask is put back after
    // the loop.
    const mode_t oldMask = umask(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(perUser);
        fs::remove_all(elsewhere);
        if (!c.prepare())
            continue;  // chown needs root
        std::string error;
        EXPECT_EQ(plat::CreatePrivateTempFolder("kvrt-update", &error), "");
        EXPECT_NE(error.find(perUser), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(elsewhere + "/" + std::to_string(getpid())));
    }
    umask(oldMask);
}

// A 0700 runtime folder holds the prefix folder directly, without the euid suffix; once it is 0755
// it is passed over for the TMPDIR per-user folder.
TEST_F(TempFolderTest, UsesTheRuntimeFolderOnlyWhenItIsPrivate) {
    const std::string run = tmp + "/run";
    fs::create_directory(run);
    ScopedEnv xdg("XDG_RUNTIME_DIR", run);

    chmod(run.c_str(), 0700);
    std::string folder = plat::CreatePrivateTempFolder("kvrt-update");
    EXPECT_EQ(folder, run + "/kvrt-update/" + std::to_string(getpid()) + "/");
    plat::RemovePrivateTempFolder(folder);

    chmod(run.c_str(), 0755);
    folder = plat::CreatePrivateTempFolder("kvrt-update");
    EXPECT_EQ(folder, perUser + "/" + std::to_string(getpid()) + "/");
    plat::RemovePrivateTempFolder(folder);
}

TEST_F(TempFolderTest, SweepsFoldersOfProcessesThatEnded) {
    // The child exits at once and is reaped, leaving a process ID that has ended; the parent's ID
    // stands for a live process and "notes" for a name that is no process ID.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    const std::string dead = perUser + "/" + std::to_string(child);
    const std::string alive = perUser + "/" + std::to_string(getppid());
    const std::string other = perUser + "/notes";
    for (const auto& f : {dead, alive, other})
        fs::create_directories(f);
    // create_directories made perUser under the umask, so it is set to 0700 to pass the privacy
    // check.
    chmod(perUser.c_str(), 0700);
    std::ofstream(dead + "/Hex.tmp") << "page";

    const std::string folder = plat::CreatePrivateTempFolder("kvrt-update");
    EXPECT_FALSE(folder.empty());
    // Only the ended process's folder is swept, contents and all; none of these has a lock file.
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_TRUE(fs::exists(other));
    plat::RemovePrivateTempFolder(folder);
}

// Copies in other PID namespaces share the runtime folder: a folder is alive while some
// process holds its lock, whatever process ID its name gives.
TEST_F(TempFolderTest, AFolderIsInUseWhileItsLockIsHeldWhateverItsName) {
    // Where a lock file exists, whether the lock is held decides, whatever the name: a live
    // process's number with a free lock is swept, an ended one's with a held lock is kept. Folders
    // named .new- are kept while fresh even without a lock or lock file, and swept at an hour old
    // unless their lock is held.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    struct Case {
        const char* what;
        std::string name;
        bool held;
        bool kept;
        bool lockFile;
        int ageSeconds;  // of the folder
    };
    const Case cases[] = {
        {"a running process's number, lock free", std::to_string(getppid()), false, false, true, 0},
        {"an ended process's number, lock held", std::to_string(child), true, true, true, 0},
        {"our own number, lock held", std::to_string(getpid()), true, true, true, 0},
        {"a folder still being made, lock held", ".new-Ab12Cd", true, true, true, 0},
        {"a folder being made, its lock not taken yet", ".new-Mn78Op", false, true, true, 0},
        {"a folder just made, no lock file yet", ".new-Ij56Kl", false, true, false, 0},
        {"a folder left half made, lock free", ".new-Ef34Gh", false, false, true, 3600},
        {"a folder left before its lock file was made", ".new-Qr90St", false, false, false, 3600},
        {"a folder long in the making, lock held", ".new-Uv12Wx", true, true, true, 3600},
    };
    fs::create_directories(perUser);
    chmod(perUser.c_str(), 0700);
    std::vector<int> holders;
    for (const auto& c : cases) {
        fs::create_directory(perUser + "/" + c.name);
        std::ofstream(perUser + "/" + c.name + "/Hex.tmp") << "page";
        if (!c.lockFile)
            continue;
        const int fd = open((perUser + "/" + c.name + "/lock").c_str(), O_RDWR | O_CREAT, 0600);
        if (c.held) {
            ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        }
        holders.push_back(fd);
    }
    for (const auto& c : cases) {
        // Both access and modification times are set back by ageSeconds, so the hour-old cases
        // look old.
        const timespec age[2] = {{time(nullptr) - c.ageSeconds, 0},
                                 {time(nullptr) - c.ageSeconds, 0}};
        utimensat(AT_FDCWD, (perUser + "/" + c.name).c_str(), age, 0);
    }

    const std::string folder = plat::CreatePrivateTempFolder("kvrt-update");
    // The folder named for our own pid is held by another lock, so the new folder takes the -2
    // suffix.
    EXPECT_EQ(folder, perUser + "/" + std::to_string(getpid()) + "-2/");
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(perUser + "/" + c.name + "/Hex.tmp"), c.kept) << c.what;

    // Ours is held the same way against the others.
    const int probe = open((folder + "lock").c_str(), O_RDWR);
    // flock locks belong to the open file description, so this second open conflicts even within
    // the same process; the failure shows the new folder's lock is held.
    EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
    close(probe);
    plat::RemovePrivateTempFolder(folder);
    EXPECT_FALSE(fs::exists(folder));
    // Removing ours leaves the case folder that merely carries our pid as its name.
    EXPECT_TRUE(fs::exists(perUser + "/" + std::to_string(getpid()) + "/Hex.tmp"));
    // Closing the descriptors releases the locks taken for the cases.
    for (int fd : holders)
        close(fd);
}

// Copies that start at the same moment never take each other's folder while it is made.
TEST_F(TempFolderTest, CopiesStartingTogetherEachGetTheirOwnFolder) {
    // Four forked copies each make and remove a folder 150 times while the others sweep; any empty
    // result prints its error and exits 1, which the waitpid check reports.
    constexpr int kCopies = 4;
    constexpr int kRounds = 150;
    std::vector<pid_t> copies;
    for (int i = 0; i < kCopies; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (int round = 0; round < kRounds; ++round) {
                std::string error;
                const std::string folder = plat::CreatePrivateTempFolder("kvrt-update", &error);
                if (folder.empty()) {
                    fprintf(stderr, "round %d: %s\n", round, error.c_str());
                    _exit(1);
                }
                plat::RemovePrivateTempFolder(folder);
            }
            _exit(0);
        }
        copies.push_back(pid);
    }
    for (pid_t pid : copies) {
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "copy " << pid;
    }
}

TEST_F(TempFolderTest, RemovesNothingButItsOwnFolder) {
    // Remove must refuse paths it did not make for this process: another pid's folder, the
    // per-user parent and TMPDIR itself all survive.
    const std::string folder = plat::CreatePrivateTempFolder("kvrt-update");
    ASSERT_FALSE(folder.empty());
    const std::string foreign = perUser + "/" + std::to_string(getppid()) + "/";
    fs::create_directories(foreign);
    for (const std::string& path : {foreign, perUser + "/", tmp + "/"}) {
        plat::RemovePrivateTempFolder(path);
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    plat::RemovePrivateTempFolder(folder);
}

}  // namespace

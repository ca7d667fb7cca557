/*
 * Tests for the file-backed settings store. Values written by one store read back through another
 * store on the same path, and values that are not whole numbers or are badly placed fall back to
 * the caller's default. Hand-edited bytes survive a save, and a save goes only to a regular,
 * writable file of the running user's, with one message otherwise. Each fixture test works in its
 * own mkdtemp folder and removes it afterwards. The permission test runs each case in a child
 * process, because its set-up changes process-wide state such as the file-system user id, the
 * mount namespace and the file size limit.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <sched.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ChildReport.h"
#include "ScopedEnv.h"
#include "platform/settings/FileSettingsStore.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::ChildReport;

// Gives each test a fresh folder, with the settings path two levels down, so the store's first
// save has to create the subfolder itself.
class SettingsFileTest : public ::testing::Test {
  protected:
    SettingsFileTest() {
        char pattern[] = "/tmp/kvrt-settings-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable local array
        // and not a string literal.
        folder = mkdtemp(pattern);
        path = folder + "/Vornholt Systems/kvrt-update.conf";
    }
    ~SettingsFileTest() override { fs::remove_all(folder); }

    // Writes the exact bytes in binary mode, so CR LF cases reach the store unchanged, and creates
    // the subfolder first.
    void WriteFile(const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string folder;
    std::string path;
};

TEST_F(SettingsFileTest, ValuesReadBackFromTheFile) {
    {
        // This store is destroyed at the end of the block, so the second store can only see these
        // values through the file.
        plat::FileSettingsStore store(path);  // the folder does not exist yet
        EXPECT_TRUE(store.WriteProfileInt("Settings", "ComPort", 12));
        // Keys holding ':' must come back unchanged; the hand-edited test shows they are stored on
        // disk as %3A.
        EXPECT_TRUE(
            store.WriteProfileString("PortNumbers", "by-path:pci-0000:00:14.0-usb-0:4:1.0", "3"));
        EXPECT_TRUE(store.WriteProfileString("PortNumbers", "by-id:usb-FTDI_A5.0-if00", "4"));
    }
    plat::FileSettingsStore store(path);
    EXPECT_EQ(store.GetProfileInt("Settings", "ComPort", -1), 12);
    // GetGroup returns an ordered map, so the by-id key sorts first whatever the order of writing.
    EXPECT_EQ(store.GetGroup("PortNumbers"),
              (std::map<std::string, std::string>{{"by-id:usb-FTDI_A5.0-if00", "4"},
                                                  {"by-path:pci-0000:00:14.0-usb-0:4:1.0", "3"}}));
    EXPECT_TRUE(store.GetGroup("Ports").empty());
}

TEST_F(SettingsFileTest, AnythingButAWholeNumberGivesTheDefault) {
    struct Case {
        std::string file;
        int expected;
    };
    // Only a complete decimal integer that fits an int is taken. A trailing x, a second number and
    // an empty value all give -1, and so does 99999999999, which is above INT_MAX for a 32-bit
    // int. A key under another section, a header missing its ']' and an empty file also give the
    // default.
    const Case cases[] = {
        {"[Settings]\nComPort=7\n", 7},
        {"[Settings]\r\nComPort=-5\r\n", -5},
        {"[Settings]\nComPort=seven\n", -1},
        {"[Settings]\nComPort=\n", -1},
        {"[Settings]\nComPort=7x\n", -1},
        {"[Settings]\nComPort=3, 4\n", -1},
        {"[Settings]\nComPort=99999999999\n", -1},
        {"[Other]\nComPort=7\n", -1},
        {"[Settings\nComPort=7\n", -1},
        {"", -1},
        {"\x7f"
         "ELF\x02\x01\x01\0\0\0[Settings\n\xff\xfe=\nComPort=7\n"s,
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case rewrites the file and builds a new store, so no value carries over from the
        // case before.
        WriteFile(c.file);
        plat::FileSettingsStore store(path);
        EXPECT_EQ(store.GetProfileInt("Settings", "ComPort", -1), c.expected);
    }
}

TEST_F(SettingsFileTest, AnUnusableFileGivesDefaultsAndWritesFail) {
    // A folder where the file should be cannot be read or replaced.
    fs::create_directories(path);
    // A folder at the file's path is neither read as settings nor replaced, so reads give defaults
    // and the write reports failure.
    plat::FileSettingsStore unreadable(path);
    EXPECT_EQ(unreadable.GetProfileInt("Settings", "ComPort", -1), -1);
    EXPECT_TRUE(unreadable.GetGroup("Ports").empty());
    EXPECT_FALSE(unreadable.WriteProfileInt("Settings", "ComPort", 3));

    // Lines the reader does not understand are skipped on reading and kept on saving.
    fs::remove(path);
    // "[Settings" lacks its ']', so ComPort=7 is not read under Settings, and the save adds a new
    // section instead.
    const std::string corrupt = "[Settings\nComPort=7\n[Ports]\nCOM5=/dev/ttyUSB0\n";
    WriteFile(corrupt);
    plat::FileSettingsStore damaged(path);
    EXPECT_EQ(damaged.GetProfileInt("Settings", "ComPort", -1), -1);
    EXPECT_TRUE(damaged.WriteProfileInt("Settings", "ComPort", 3));
    std::ifstream in(path);
    // The save keeps the broken header and the Ports lines byte for byte and appends the new
    // section after a blank line.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              corrupt + "\n[Settings]\nComPort=3\n");

    // A file where the folder should be: the settings folder cannot be made.
    const std::string blocked = folder + "/file";
    // A regular file named file stands where a folder is needed, so the first save cannot create
    // blocked/sub.
    std::ofstream{blocked};
    plat::FileSettingsStore unwritable(blocked + "/sub/kvrt-update.conf");
    EXPECT_FALSE(unwritable.WriteProfileInt("Settings", "ComPort", 3));
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SettingsFileTest, AHandEditedFileKeepsEveryOtherByteWhenSaved) {
    // The text mixes a '#' line, blank lines, blanks around '=', ';' inside values and a
    // %3A-encoded key. The checks show which of these the reader interprets, and that the writer
    // keeps all of them.
    const std::string mine =
        "# Bench 3 -- do not remove the FTDI line\n"
        "[Settings]\n"
        "ComPort = 5   ; the last good one\n"
        "\n"
        "[Ports]\n"
        "; the jig\n"
        "COM5 = /dev/serial/by-id/usb-jig,port;2\\x\n"
        "COM9=/dev/ttyS1\n"
        "\n"
        "[PortNumbers]\n"
        "by-id%3Ausb-Prolific-if00-port0=2\n";
    WriteFile(mine);
    std::vector<std::string> told;
    // The second argument collects the messages the store would show; none may come in this test.
    plat::FileSettingsStore store(path, [&](const std::string& text) { told.push_back(text); });
    // Blanks around the value are dropped, but "5   ; the last good one" is still not a whole
    // number, so the default comes back.
    EXPECT_EQ(store.GetProfileInt("Settings", "ComPort", -1), -1);  // ';' is no comment
    // Everything after the '=' is the value, with ';', ',' and the backslash kept as plain
    // characters.
    EXPECT_EQ(store.GetGroup("Ports"),
              (std::map<std::string, std::string>{{"COM5", "/dev/serial/by-id/usb-jig,port;2\\x"},
                                                  {"COM9", "/dev/ttyS1"}}));
    EXPECT_EQ(store.GetGroup("PortNumbers"),
              (std::map<std::string, std::string>{{"by-id:usb-Prolific-if00-port0", "2"}}));

    // Writing what is there already writes nothing: not even a read-only file is a reason
    // to complain then.
    const auto inode = fs::status(path);
    // The write time is set an hour back, so any rewrite would show as a changed time even on
    // coarse file-system clocks.
    const auto before = fs::last_write_time(path) - std::chrono::hours(1);
    fs::last_write_time(path, before);
    // With owner write removed, any attempt to rewrite would fail, so success here shows that
    // writing an unchanged value skips the save.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_TRUE(store.WriteProfileString("PortNumbers", "by-id:usb-Prolific-if00-port0", "2"));
    EXPECT_TRUE(store.WriteProfileString("Ports", "COM9", "/dev/ttyS1"));
    EXPECT_EQ(fs::last_write_time(path), before);
    EXPECT_EQ(ReadAll(path), mine);
    EXPECT_TRUE(told.empty()) << told.front();
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);

    // Only the old value text is replaced. "ComPort = " keeps its blanks and the trailing ';' text
    // goes with the value. The new key goes at the end of the file, which is the end of its group,
    // with ':' written as %3A.
    EXPECT_TRUE(store.WriteProfileInt("Settings", "ComPort", 7));
    EXPECT_TRUE(store.WriteProfileString("PortNumbers", "by-id:usb-FTDI-if00-port0", "3"));
    std::string expected = mine;
    const std::string old = "5   ; the last good one";
    expected.replace(expected.find(old), old.size(), "7");
    expected += "by-id%3Ausb-FTDI-if00-port0=3\n";
    EXPECT_EQ(ReadAll(path), expected);
}

TEST_F(SettingsFileTest, CopiesSavingOneAfterTheOtherKeepEachOthersValues) {
    WriteFile("[Settings]\nComPort=1\n");
    plat::FileSettingsStore first(path);
    plat::FileSettingsStore second(path);
    EXPECT_TRUE(first.WriteProfileString("PortNumbers", "dev:ttyUSB0", "1"));
    EXPECT_TRUE(second.WriteProfileString("PortNumbers", "dev:ttyUSB1", "2"));
    EXPECT_TRUE(second.WriteProfileInt("Settings", "ComPort", 2));
    // The file holds the first store's key as well as the second store's, so a save keeps entries
    // another store wrote after this one read the file. ComPort=2 replaces the old value in place.
    EXPECT_EQ(ReadAll(path),
              "[Settings]\nComPort=2\n\n[PortNumbers]\ndev%3AttyUSB0=1\ndev%3AttyUSB1=2\n");
    // Each run keeps reading what it read at its start, with its own writes.
    EXPECT_EQ(first.GetProfileInt("Settings", "ComPort", -1), 1);
    // The first store still reads 1 and has no ttyUSB1 entry: it reads from its own copy, not from
    // the file.
    EXPECT_EQ(first.GetGroup("PortNumbers").count("dev:ttyUSB1"), 0u);
}

// What lies at a path, after links: its type, owner, mode and bytes.
std::string Describe(const std::string& path) {
    // stat follows links, so a link is described by its target, and a dangling link comes out as
    // missing.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "missing";
    // rdev tells device nodes apart; for regular files the bytes are appended, so any change to
    // the content shows.
    std::string d = std::to_string(st.st_mode) + "/" + std::to_string(st.st_uid) + "/" +
                    std::to_string(st.st_rdev);
    if (S_ISREG(st.st_mode))
        d += "/" + ReadAll(path);
    return d;
}

// What is at the settings path is read if it safely can be and written only when it is a
// regular file of the running user's that may be written. A save that cannot be done is
// told once, naming the file and the reason, and what was read stays.
TEST_F(SettingsFileTest, OnlyTheRunningUsersOwnRegularFileIsEverReplaced) {
    const std::string ini = "[Settings]\nComPort=4\n";
    struct Case {
        const char* what;
        std::function<bool(const std::string& dir)> prepare;  // false: cannot be made here
        int read;                                             // ComPort read at start
        std::string reason;                                   // empty: saved
    };
    const std::string conf = "kvrt-update.conf";
    const std::string caseDir = folder + "/case/";
    // Always returns true, so it can lead a && chain with the system calls that must succeed.
    auto file = [&](const std::string& at, const std::string& text) {
        std::ofstream(at, std::ios::binary) << text;
        return true;
    };
    const Case cases[] = {
        {"own file", [&](const std::string& d) { return file(d + conf, ini); }, 4, ""},
        {"own file, shared with a group",
         [&](const std::string& d) {
             // The mode and group set here are compared after the save, and a saved file must keep
             // both.
             return file(d + conf, ini) && ::chmod((d + conf).c_str(), 0640) == 0 &&
                    ::chown((d + conf).c_str(), static_cast<uid_t>(-1), 65534) == 0;
         },
         4, ""},
        {"symlink to own file",
         [&](const std::string& d) {
             fs::create_directory(d + "real");
             return file(d + "real/target.ini", ini) &&
                    ::symlink("real/target.ini", (d + conf).c_str()) == 0;
         },
         4, ""},
        {"symlink to a device node",
         [&](const std::string& d) {
             // mknod needs privilege; where it fails, the case is reported as unavailable and
             // skipped.
             return ::mknod((d + "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                    ::symlink((d + "null").c_str(), (d + conf).c_str()) == 0;
         },
         -1, "it is not a regular file"},
        {"FIFO", [&](const std::string& d) { return ::mkfifo((d + conf).c_str(), 0600) == 0; }, -1,
         "it is not a regular file"},
        {"folder", [&](const std::string& d) { return ::mkdir((d + conf).c_str(), 0700) == 0; }, -1,
         "it is a folder"},
        {"symlink to another user's file",
         [&](const std::string& d) {
             // The target is given to another uid; it is still read (4 at start), but the save is
             // refused.
             return file(d + "theirs", ini) && ::chown((d + "theirs").c_str(), 65534, 65534) == 0 &&
                    ::symlink((d + "theirs").c_str(), (d + conf).c_str()) == 0;
         },
         4, "it belongs to another user"},
        {"another user's file",
         [&](const std::string& d) {
             return file(d + conf, ini) && ::chown((d + conf).c_str(), 65534, 65534) == 0;
         },
         4, "it belongs to another user"},
        {"no file yet, in another user's folder",
         [&](const std::string& d) {
             ::chmod(folder.c_str(), 0755);
             // Only the case folder changes owner and no file exists yet, so the refusal names the
             // folder rather than the file.
             return ::chown(d.c_str(), 65534, 65534) == 0;
         },
         -1, "the folder " + caseDir.substr(0, caseDir.size() - 1) + " belongs to another user"},
        {"not a text file",
         [&](const std::string& d) {
             return file(d + conf,
                         "\x7f"
                         "ELF\x02\x01\x01\0\0\0\n[Settings]\nComPort=4\n"s);
         },
         -1, "it is not a text file"},
        {"dangling symlink",
         [&](const std::string& d) { return ::symlink("gone.ini", (d + conf).c_str()) == 0; }, -1,
         "it is a symbolic link to a missing file"},
        {"read-only file",
         [&](const std::string& d) {
             // With mode 0444 the value is read, and the save is refused on the mode even when the
             // process could write the file.
             return file(d + conf, ini) && ::chmod((d + conf).c_str(), 0444) == 0;
         },
         4, "it is read-only"},
        {"read-only folder",
         [&](const std::string& d) {
             // Root may write anywhere; the check is made as another file-system user.
             file(d + conf, ini);
             ::chmod(folder.c_str(), 0755);
             ::chmod(d.c_str(), 0555);
             ::setfsuid(65534);
             // setfsuid takes effect only in the child. Mode 0755 on the fixture folder lets the
             // other user reach the case folder, and 0555 keeps it from writing there, so the
             // system's Permission denied text comes back.
             return true;
         },
         4, "Permission denied"},
        {"full disk",
         [&](const std::string& d) {
             // unshare gives the child its own mount namespace, made private so the 4 KiB tmpfs
             // over the case folder stays in the child. The file of over 3000 bytes then leaves
             // too little room for the save.
             if (::unshare(CLONE_NEWNS) != 0 ||
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("tmpfs", d.c_str(), "tmpfs", 0, "size=4k") != 0)
                 return false;
             return file(d + conf, ini + "; " + std::string(3000, '-') + "\n");
         },
         4, "No space left on device"},
        {"file size limit",
         [&](const std::string& d) {
             file(d + conf, ini + "; " + std::string(3000, '-') + "\n");
             ::signal(SIGXFSZ, SIG_IGN);
             // The 1000-byte limit is below the size of the file to be saved. With SIGXFSZ
             // ignored, the write fails with File too large instead of ending the child.
             const rlimit limit{1000, 1000};
             return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         4, "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& dir = caseDir;
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Builds a '|'-separated report: the value read at start, saved or not, and the value read
        // after the write. Then come each message told, whether the file stayed intact or lacks
        // the new value, and flags for a changed mode or group and a kept link.
        const auto body = [&] {
            if (!c.prepare(dir))
                return std::string("unavailable");
            const std::string before = Describe(dir + conf);
            struct stat was {};
            const bool existed = ::stat((dir + conf).c_str(), &was) == 0;
            std::vector<std::string> told;
            plat::FileSettingsStore store(dir + conf,
                                          [&](const std::string& text) { told.push_back(text); });
            std::string r = std::to_string(store.GetProfileInt("Settings", "ComPort", -1));
            const bool saved = store.WriteProfileInt("Settings", "ComPort", 9);
            // Its result is ignored; this second save attempt must not add a second message,
            // because the expected report holds only one.
            store.WriteProfileString("PortNumbers", "dev:ttyUSB0", "1");
            r += saved ? "|saved" : "|not saved";
            // Read after the write: it gives 9 even when the save failed, because the store keeps
            // the value it was given.
            r += "|" + std::to_string(store.GetProfileInt("Settings", "ComPort", -1));
            for (const auto& t : told)
                r += "|" + t;
            // "intact" compares Describe before and after, so the content, mode, owner and device
            // must all be unchanged.
            if (!saved)
                r += Describe(dir + conf) == before ? "|intact" : "|changed";
            else if (ReadAll(dir + conf).find("ComPort=9") == std::string::npos)
                r += "|not in the file";
            // A file that was there keeps its mode and group.
            struct stat now {};
            if (saved && existed && ::stat((dir + conf).c_str(), &now) == 0 &&
                ((now.st_mode & 07777) != (was.st_mode & 07777) || now.st_gid != was.st_gid))
                r += "|mode or group changed";
            struct stat link {};
            // A symlink that was saved through must still be a link afterwards, with the new value
            // read through it.
            if (::lstat((dir + conf).c_str(), &link) == 0 && fs::is_symlink(dir + conf))
                r += "|link kept";
            return r;
        };
        // An alarm ends a child that hangs.
        const std::string report = ChildReport::Run(body, 10).text;
        ::chmod(dir.c_str(), 0700);
        ::umount(dir.c_str());
        // Cases whose set-up the environment refuses are noted on stdout and skipped, not failed.
        if (report == "unavailable") {
            std::printf("[   NOTE   ] %s cannot be made here\n", c.what);
            continue;
        }
        std::string expected = std::to_string(c.read);
        if (!c.reason.empty())
            expected += "|not saved|9|the settings could not be saved to " + dir + conf + " (" +
                        c.reason + "); the run goes on with them as they are|intact";
        else
            expected += "|saved|9";
        // Every case whose name mentions a symlink expects the link kept, the refused ones
        // included.
        if (std::string(c.what).find("symlink") != std::string::npos)
            expected += "|link kept";
        EXPECT_EQ(report, expected);
    }
}

using testing_support::ScopedEnv;

// XDG_CONFIG_HOME is used only when it is an absolute path; unset, empty or relative values fall
// back to HOME plus .config.
TEST(DefaultSettingsPath, FollowsTheXdgConfigFolder) {
    struct Case {
        std::optional<std::string> xdg;
        std::string expected;
    };
    const Case cases[] = {
        {"/cfg", "/cfg/Vornholt Systems/kvrt-update.conf"},
        {std::nullopt, "/home/op/.config/Vornholt Systems/kvrt-update.conf"},
        {"", "/home/op/.config/Vornholt Systems/kvrt-update.conf"},
        {"relative/cfg", "/home/op/.config/Vornholt Systems/kvrt-update.conf"},
    };
    // HOME is fixed for the whole loop so that the fallback path is known.
    ScopedEnv home("HOME", "/home/op");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("(unset)"));
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(plat::DefaultSettingsPath("Vornholt Systems", "kvrt-update"), c.expected);
    }
}

}  // namespace

// Root running with a user's environment (sudo -E, su -p, pkexec) and every path the program
// writes: the settings file and its folders, the trace, the UUCP lock folder, the temporary
// folder. Run as root, with the user's folders, files and links made by chown to an
// unprivileged uid in a scratch folder; never real system files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "platform/files/TempFolder.h"
#include "platform/output/StreamOutputSink.h"
#include "platform/serial/UucpLock.h"
#include "platform/settings/FileSettingsStore.h"
#include "trace/TraceFile.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

constexpr uid_t kUser = 65534;  // an unprivileged uid that exists everywhere ("nobody")

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry under a folder, links not followed: type, owner, mode and what it holds.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        std::string d = std::to_string(st.st_mode) + "/" + std::to_string(st.st_uid);
        if (S_ISLNK(st.st_mode))
            d += "->" + fs::read_symlink(e.path()).string();
        else if (S_ISREG(st.st_mode))
            d += ":" + ReadAll(e.path());
        entries[e.path().string()] = d;
    }
    return entries;
}

class OtherUsersPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the rules for other users' files are tried as root";
        char pattern[] = "/tmp/kvrt-paths-XXXXXX";
        scratch = ::mkdtemp(pattern);
        ::chmod(scratch.c_str(), 0755);
    }
    void TearDown() override {
        if (!scratch.empty())
            fs::remove_all(scratch);
    }

    // A folder (and, for links, a link) with the owner and mode given.
    void Folder(const std::string& name, uid_t owner, mode_t mode) const {
        const std::string path = scratch + "/" + name;
        ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    }
    void Link(const std::string& name, const std::string& target, uid_t owner) const {
        const std::string path = scratch + "/" + name;
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
        ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0);
    }
    void File(const std::string& name, uid_t owner, mode_t mode, const std::string& text) const {
        const std::string path = scratch + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    }

    std::string scratch;
};

// The writers, each pointed at one folder. Each returns "" when it wrote there, else why it
// did not; whatever it made is left for the caller to find (a lock is looked at while held).
struct Writer {
    const char* name;
    std::function<std::string(const std::string& folder, const std::string& real)> write;
};

std::vector<Writer> Writers() {
    return {
        {"settings",
         [](const std::string& folder, const std::string&) {
             std::string told;
             plat::FileSettingsStore store(folder + "/Vornholt Systems/kvrt-update.conf",
                                           [&](const std::string& text) { told = text; });
             return store.WriteProfileInt("Settings", "ComPort", 5) ? std::string() : told;
         }},
        {"trace",
         [](const std::string& folder, const std::string&) {
             plat::StreamOutputSink err(std::cerr);
             CTraceFile trace(err);
             std::string why;
             if (!trace.Open(folder + "/trace.log", {}, &why))
                 return why;
             trace.Stream() << "0.000 COM5 open\n";
             return std::string();
         }},
        {"lock",
         [](const std::string& folder, const std::string& real) {
             plat::UucpLock lock({folder});
             switch (lock.Acquire("/dev/ttyFAKE0")) {
                 case plat::UucpLock::Result::Locked:
                     return lock.Path() == real + "/LCK..ttyFAKE0" ? std::string()
                                                                   : "locked at " + lock.Path();
                 case plat::UucpLock::Result::NoLockFolder:
                     return std::string("no lock folder");
                 default:
                     return std::string("lock failed");
             }
         }},
        {"temporary folder",
         [](const std::string& folder, const std::string& real) {
             ScopedEnv tmpdir("TMPDIR", folder);
             ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
             std::string why;
             const std::string made = plat::CreatePrivateTempFolder("kvrt-update", &why);
             std::error_code ec;
             const std::string madeReal = made.empty() ? "" : fs::canonical(made, ec).string();
             plat::RemovePrivateTempFolder(made);
             if (madeReal.rfind(real + "/", 0) == 0)
                 return std::string();
             return made.empty() ? why : "made elsewhere";
         }},
    };
}

// What each writer leaves in the folder it was allowed to write (a lock is gone once released).
const std::map<std::string, std::vector<std::string>> kMade = {
    {"settings", {"/Vornholt Systems", "/Vornholt Systems/kvrt-update.conf"}},
    {"trace", {"/trace.log"}},
    {"lock", {}},
    {"temporary folder", {"/kvrt-update-0"}},
};

// Folders a writer may be pointed at, in the forms a user can shape them. Nothing may be
// made through a user's link or in a user's folder; root's own links, root's folders and
// shared sticky folders stay usable.
TEST_F(OtherUsersPaths, EveryWriterKeepsOutOfOtherUsersFoldersAndLinks) {
    Folder("secret", 0, 0700);  // root's, where a user's link may lead
    Folder("secret/a", 0, 0700);
    Folder("secret/a/b", 0, 0700);
    Folder("home", kUser, 0755);
    Folder("home/rootsub", 0, 0755);
    Folder("sticky", 0, 01777);
    Folder("shared", kUser, 01777);
    Folder("run", 0, 01777);
    Folder("rootdir", 0, 0755);
    Link("home/link", scratch + "/secret", kUser);
    Link("sticky/link", scratch + "/secret", kUser);
    Link("var-lock", "run", 0);  // as /var/lock -> /run/lock
    Link("root-link", scratch + "/home/link", 0);
    File("secret/a/b/keep", 0, 0600, "root's own\n");

    const std::string s = scratch;
    const std::string userLink = "the symbolic link " + s + "/home/link belongs to another user";
    struct Form {
        const char* what;
        std::string folder;  // where the writers are pointed
        std::string real;    // the folder that is, links followed
        // Why each writer (settings, trace, lock, temporary folder) is refused; "" when
        // it may write there.
        std::string settings, trace, lock, temp;
    };
    const std::string userFolder = "the folder " + s + "/home belongs to another user";
    const Form forms[] = {
        {"root's folder", s + "/rootdir", s + "/rootdir", "", "", "", ""},
        {"root's link to a sticky folder (/var/lock)", s + "/var-lock", s + "/run", "", "", "", ""},
        {"a shared sticky folder (/tmp)", s + "/sticky", s + "/sticky", "", "", "", ""},
        // What is made there is made exclusively, and held open while it is written.
        {"a user's shared sticky folder", s + "/shared", s + "/shared", "", "", "",
         "made elsewhere"},
        {"a user's folder", s + "/home", s + "/home", userFolder, userFolder, "no lock folder",
         "made elsewhere"},
        {"a user's link to root's folder", s + "/home/link", s + "/secret", userLink, userLink,
         "no lock folder", "made elsewhere"},
        {"a user's link in a sticky folder", s + "/sticky/link", s + "/secret",
         "the symbolic link " + s + "/sticky/link belongs to another user",
         "the symbolic link " + s + "/sticky/link belongs to another user", "no lock folder",
         "made elsewhere"},
        {"a user's link further up the path", s + "/home/link/a/b", s + "/secret/a/b", userLink,
         userLink, "no lock folder", "made elsewhere"},
        {"root's link to a user's link", s + "/root-link/a", s + "/secret/a", userLink, userLink,
         "no lock folder", "made elsewhere"},
        // Held open while it is written, root's folder is safe to write even inside a user's;
        // the temporary folder is used by its name later, which the user could move.
        {"root's folder inside a user's folder", s + "/home/rootsub", s + "/home/rootsub", "", "",
         "", "made elsewhere"},
    };
    for (const Form& form : forms) {
        for (const Writer& writer : Writers()) {
            SCOPED_TRACE(std::string(form.what) + ", " + writer.name);
            const std::string expected = writer.name == std::string("settings") ? form.settings
                                         : writer.name == std::string("trace")  ? form.trace
                                         : writer.name == std::string("lock")   ? form.lock
                                                                                : form.temp;
            const auto before = Snapshot(scratch);
            std::string why = writer.write(form.folder, form.real);
            const std::string prefix = "the settings could not be saved to ";
            if (why.rfind(prefix, 0) == 0) {  // just the reason
                const size_t open = why.find(" (");
                why = why.substr(open + 2, why.rfind(");") - open - 2);
            }
            EXPECT_EQ(why, expected);

            auto after = Snapshot(scratch);
            std::set<std::string> made;
            for (const auto& [path, what] : after) {
                const auto was = before.find(path);
                if (was == before.end())
                    made.insert(path);
                else
                    EXPECT_EQ(what, was->second) << path << " was changed";
            }
            std::set<std::string> allowed;
            if (expected.empty())
                for (const std::string& name : kMade.at(writer.name))
                    allowed.insert(form.real + name);
            EXPECT_EQ(made, allowed);
            for (const std::string& path : made)
                fs::remove_all(path);
        }
    }
}

// The file a writer is given, in the forms a user can shape it: a user's link is never
// followed, a user's file is never written, replaced or re-owned; root's own link and file
// are used as ever.
TEST_F(OtherUsersPaths, AnotherUsersFileIsNeverWrittenReplacedOrReowned) {
    const std::string s = scratch;
    auto prepare = [&] {
        Folder("secret", 0, 0700);
        File("secret/shadow", 0, 0600, "root only\n");
        Folder("etc", 0, 0755);
        File("etc/passwd", 0, 0644, "root's\n");
        Folder("home", kUser, 0755);
        File("home/own", kUser, 0644, "the user's\n");
        Folder("sticky", 0, 01777);
        File("sticky/theirs", kUser, 0666, "the user's\n");
        Folder("rootdir", 0, 0755);
        File("rootdir/theirs", kUser, 0666, "the user's\n");
        File("rootdir/mine", 0, 0644, "root's\n");
        Link("rootdir/to-shadow", s + "/secret/shadow", kUser);
        Link("rootdir/to-passwd", "../etc/passwd", kUser);
        Link("rootdir/to-mine", "mine", 0);
        Link("home/to-own", "own", kUser);
    };
    struct Form {
        const char* what;
        std::string file;
        std::string why;      // "" when root's own file may be written
        std::string written;  // the file written then
    };
    const Form forms[] = {
        {"a user's link to a root-only file", s + "/rootdir/to-shadow",
         "the symbolic link " + s + "/rootdir/to-shadow belongs to another user", ""},
        {"a user's link to a root file in a root folder", s + "/rootdir/to-passwd",
         "the symbolic link " + s + "/rootdir/to-passwd belongs to another user", ""},
        {"a user's link to the user's own file", s + "/home/to-own",
         "the symbolic link " + s + "/home/to-own belongs to another user", ""},
        {"a user's file in a shared sticky folder", s + "/sticky/theirs",
         "it belongs to another user", ""},
        {"a user's file in root's folder", s + "/rootdir/theirs", "it belongs to another user", ""},
        {"root's link to root's file", s + "/rootdir/to-mine", "", s + "/rootdir/mine"},
    };
    for (const Form& form : forms) {
        for (const std::string writer : {"settings", "trace"}) {
            SCOPED_TRACE(std::string(form.what) + ", " + writer);
            fs::remove_all(scratch);
            ASSERT_EQ(::mkdir(scratch.c_str(), 0755), 0);
            prepare();
            const auto before = Snapshot(scratch);
            std::string why;
            if (writer == "settings") {
                plat::FileSettingsStore store(form.file,
                                              [&](const std::string& text) { why = text; });
                store.WriteProfileInt("Settings", "ComPort", 5);
                if (!why.empty())
                    why = why.substr(why.find(" (") + 2, why.rfind(");") - why.find(" (") - 2);
            } else {
                plat::StreamOutputSink err(std::cerr);
                CTraceFile trace(err);
                if (trace.Open(form.file, {}, &why))
                    trace.Stream() << "0.000 COM5 open\n";
            }
            EXPECT_EQ(why, form.why);
            const auto after = Snapshot(scratch);
            for (const auto& [path, what] : before) {
                if (path == form.written)
                    EXPECT_NE(after.at(path), what) << path << " was not written";
                else
                    EXPECT_EQ(after.count(path) ? after.at(path) : "gone", what) << path;
            }
            EXPECT_EQ(after.size(), before.size());
        }
    }
}

// In a shared lock folder (/var/lock) a user may plant files under the names a lock is made
// with: none of them is written, and the lock is still taken.
TEST_F(OtherUsersPaths, LocksInASharedFolderMakeTheirFilesExclusively) {
    Folder("secret", 0, 0700);
    File("secret/shadow", 0, 0600, "root only\n");
    Folder("lock", 0, 01777);
    const std::string pid = std::to_string(::getpid());
    File("lock/LTMP." + pid, kUser, 0600, "the user's\n");
    Link("lock/LCK..ttyFAKE0", scratch + "/secret/shadow", kUser);
    const auto before = Snapshot(scratch);
    {
        plat::UucpLock lock({scratch + "/lock"});
        ASSERT_EQ(lock.Acquire("/dev/ttyFAKE0"), plat::UucpLock::Result::Locked);
        EXPECT_EQ(lock.Path(), scratch + "/lock/LCK..ttyFAKE0");
        EXPECT_EQ(ReadAll(lock.Path()), std::string(10 - pid.size(), ' ') + pid + "\n");
    }
    auto after = Snapshot(scratch);
    // The user's link, stale as a lock, was taken over (removed, never followed).
    EXPECT_EQ(after.erase(scratch + "/lock/LCK..ttyFAKE0"), 0u);
    auto expected = before;
    expected.erase(scratch + "/lock/LCK..ttyFAKE0");
    EXPECT_EQ(after, expected);
}

}  // namespace

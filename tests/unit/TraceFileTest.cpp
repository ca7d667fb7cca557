/*
 * Tests that CTraceFile::Open refuses any trace path that is, or lies inside, a place the run
 * uses: the settings file or its folder not made yet, the port device, its lock file, the
 * firmware, and the temporary folders, whether named directly, through a symlink, with ..
 * segments, or as another device node with the same numbers. TracePlaces lays these places out
 * under a temporary root and watches its folders with inotify, so each refusal can be checked to
 * have opened or made nothing. Paths in the same folders that the run does not use are opened,
 * written and finished normally.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "platform/output/StreamOutputSink.h"
#include "trace/TraceFile.h"
#include "ui/FirmwareDescription.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

// A run's files in a folder of their own: the program with its firmware, settings made and
// not made yet, a port device, the lock folder and both temporary folders.
class TracePlaces : public ::testing::Test {
  protected:
    TracePlaces() {
        char pattern[] = "/tmp/kvrt-trace-XXXXXX";
        // root ends in a slash so folder names append directly; run is made 0700 to serve as a
        // private runtime folder.
        root = std::string(mkdtemp(pattern)) + "/";
        for (const char* folder : {"program", "config/Vornholt Systems", "empty", "lock", "tmp"})
            fs::create_directories(root + folder);
        ::mkdir((root + "run").c_str(), 0700);
        // The description file names module.bin, so FilesOf on the program folder counts the
        // firmware among the places used.
        std::ofstream(root + "program/Pellicon_ATZB_Mobile_Module.txt") << "2.32\nmodule.bin\n";
        std::ofstream(root + "program/module.bin") << "firmware";
        std::ofstream(root + "config/Vornholt Systems/kvrt-update.conf") << "[Settings]\n";
        // /dev/null's numbers where mknod is allowed: opened by mistake, it does no harm.
        device = root + "ttyFAKE";
        // Without permission for mknod the device is a plain file and otherNode stays false, so
        // the second-node case is left out.
        if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
            otherNode = ::mknod((root + "same-device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
        else
            std::ofstream{device};
        // Non-blocking, so Touched drains whatever events are queued and stops once read has none
        // left; IN_OPEN and IN_CREATE catch any file opened or made in the watched folders.
        watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const char* folder :
             {"", "program", "config/Vornholt Systems", "empty", "lock", "run", "tmp"})
            inotify_add_watch(watch, (root + folder).c_str(), IN_OPEN | IN_CREATE);
    }
    ~TracePlaces() override {
        ::close(watch);
        fs::remove_all(root);
    }

    // What was opened or made in the watched folders since the last call.
    std::vector<std::string> Touched() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[4096];
        // Events are packed back to back, each header followed by len bytes of name, so the next
        // starts sizeof(inotify_event) + len further on; events on a watched folder itself have no
        // name.
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                names.push_back(event->len ? event->name : "(a watched folder)");
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

    std::string root;
    std::string device;
    bool otherNode = false;
    int watch = -1;
};

// Reads the whole file; a missing file gives an empty string.
std::string ReadFileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The trace never names what the run uses, whatever the name it is given by; and it is
// refused before anything is opened or made, so that a refusal changes nothing.
TEST_F(TracePlaces, EveryFileAndFolderTheRunUsesIsRefusedBeforeItIsOpened) {
    ScopedEnv locks("KVRT_LOCK_DIR", root + "lock");
    ScopedEnv runtime("XDG_RUNTIME_DIR", root + "run");
    ScopedEnv tmp("TMPDIR", root + "tmp");
    const std::string uid = std::to_string(::geteuid());
    fs::create_directories(root + "run/kvrt-update/1234");
    const std::string madeSettings = root + "config/Vornholt Systems/kvrt-update.conf";
    const std::string newSettings = root + "empty/kvrt-update.conf";
    const std::string freshSettings = root + "fresh/Vornholt Systems/kvrt-update.conf";
    fs::create_symlink(madeSettings, root + "link-to-settings");
    fs::create_symlink(newSettings, root + "dangling-link-to-settings");
    fs::create_symlink(device, root + "link-to-device");
    struct Case {
        const char* name;
        std::string trace;
        std::string settings;  // the run's settings file
        std::string named;     // what the refusal names
    };
    std::vector<Case> cases = {
        {"the settings file", madeSettings, madeSettings, madeSettings},
        {"the settings file through a link", root + "link-to-settings", madeSettings, madeSettings},
        {"the settings file not made yet", newSettings, newSettings, newSettings},
        {"the settings file not made yet, through a link", root + "dangling-link-to-settings",
         newSettings, newSettings},
        {"the settings file's folder not made yet", root + "fresh/Vornholt Systems", freshSettings,
         freshSettings},
        {"the settings file's folder not made yet, by another name", root + "empty/../fresh",
         freshSettings, freshSettings},
        {"the port's device", device, madeSettings, device},
        {"the port's device through a link", root + "link-to-device", madeSettings, device},
        {"its lock file", root + "lock/LCK..ttyFAKE", madeSettings, root + "lock/LCK..ttyFAKE"},
        {"the firmware", root + "program/module.bin", madeSettings, root + "program/module.bin"},
        {"the temporary folder", root + "run/kvrt-update", madeSettings, root + "run/kvrt-update"},
        {"in the temporary folder", root + "run/kvrt-update/1234/Hex.tmp", madeSettings,
         root + "run/kvrt-update"},
        {"in another copy's temporary folder", root + "run/kvrt-update/trace.log", madeSettings,
         root + "run/kvrt-update"},
        {"the other temporary folder, not made yet", root + "tmp/kvrt-update-" + uid, madeSettings,
         root + "tmp/kvrt-update-" + uid},
    };
    if (otherNode)
        cases.push_back(
            {"another node of the port's device", root + "same-device", madeSettings, device});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // symlink_status counts a dangling link as existing; the check after Open shows the
        // refusal neither made nor removed the path.
        const bool existed = fs::exists(fs::symlink_status(c.trace));
        const std::vector<CTraceFile::Used> used = CTraceFile::PlacesTheRunUses(
            FirmwareDescription::FilesOf(root + "program/"), c.settings, {device});
        // Drains events caused by building the used list, so only what Open does is checked.
        Touched();
        std::ostringstream errors;
        plat::StreamOutputSink sink(errors);
        CTraceFile trace(sink);
        std::string why;
        EXPECT_FALSE(trace.Open(c.trace, used, &why));
        EXPECT_EQ(why.rfind("it is ", 0), 0u) << why;
        // The refusal names the place itself, not the name it was reached by: the link to the
        // device names the device, and run/kvrt-update/trace.log names run/kvrt-update.
        EXPECT_NE(why.find(c.named + ", which this program uses"), std::string::npos) << why;
        EXPECT_EQ(Touched(), std::vector<std::string>{}) << "opened or made before the refusal";
        EXPECT_EQ(fs::exists(fs::symlink_status(c.trace)), existed);
    }
    // No refusal wrote to the settings file.
    EXPECT_EQ(ReadFileText(madeSettings), "[Settings]\n");

    // Anything else is written as asked, in the same folders too.
    for (const std::string& path : {root + "trace.log", root + "run/trace.log",
                                    root + "lock/LCK..ttyUSB1", root + "empty/other.conf"}) {
        SCOPED_TRACE(path);
        std::ostringstream errors;
        plat::StreamOutputSink sink(errors);
        CTraceFile trace(sink);
        std::string why;
        EXPECT_TRUE(
            trace.Open(path,
                       CTraceFile::PlacesTheRunUses(FirmwareDescription::FilesOf(root + "program/"),
                                                    newSettings, {device}),
                       &why))
            << why;
        trace.Stream() << "traced\n";
        // An empty string from Finish is taken as success, and the text written through Stream
        // must be in the file.
        EXPECT_EQ(trace.Finish(1000), "");
        EXPECT_EQ(ReadFileText(path), "traced\n");
    }
}

}  // namespace

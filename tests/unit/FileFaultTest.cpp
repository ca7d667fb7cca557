// Trouble with the files around an update: a temporary folder that cannot be written, odd
// description files, a firmware file that shrinks while it is converted. Each ends with a
// clear message and a usable window, and nothing reaches the module.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/fsuid.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HostStreamChecker.h"
#include "LineUpdateRig.h"
#include "sim/SimModule.h"
#include "sim/SimVirtualLink.h"

namespace {

using testing_support::LineUpdateRig;

const std::string kProduct = "Pellicon ATZB Mobile Module";

// File access as an unprivileged user for as long as it lives: root's permission override
// does not apply to a file-system user id other than 0.
class AsOtherUser {
  public:
    AsOtherUser() : m_old(static_cast<int>(::setfsuid(kNobody))) {}
    ~AsOtherUser() { ::setfsuid(static_cast<uid_t>(m_old)); }
    AsOtherUser(const AsOtherUser&) = delete;
    AsOtherUser& operator=(const AsOtherUser&) = delete;

  private:
    static constexpr uid_t kNobody = 65534;
    int m_old;
};

bool CanCreateIn(const std::string& folder) {
    const std::string probe = folder + "probe";
    std::ofstream out(probe);
    const bool ok = static_cast<bool>(out);
    out.close();
    ::unlink(probe.c_str());
    return ok;
}

// The module behind the line, listening from the start.
struct Module {
    explicit Module(LineUpdateRig& rig) : link(rig.line, module) { link.PowerOn(); }
    sim::SimModule module{[] {
        sim::SimOptions o;
        o.requireSetup = true;
        return o;
    }()};
    sim::SimVirtualLink link;
};

std::vector<std::string> WrittenProblems(LineUpdateRig& rig) {
    testing_support::HostStreamChecker checker(rig.Paged());
    auto problems = checker.Check(rig.line.events());
    if (checker.endMarkers() != 0)
        problems.push_back("end marker sent");
    return problems;
}

}  // namespace

TEST(FileFaults, ATemporaryFolderThatCannotBeWrittenStopsBeforeAnythingIsSent) {
    LineUpdateRig rig(std::string(1000, 'x'));
    Module m(rig);
    rig.Create();
    ::chmod(rig.program.path().c_str(), 0755);
    ::chmod(rig.temp.path().c_str(), 0555);
    {
        AsOtherUser user;
        if (CanCreateIn(rig.temp.path()))
            GTEST_SKIP() << "a folder that cannot be written cannot be made here";
        ASSERT_TRUE(rig.PressBeginOrCancel());
        ASSERT_TRUE(rig.RunUntilIdle(10000));
    }
    ::chmod(rig.temp.path().c_str(), 0700);

    ASSERT_EQ(rig.host.messageBoxes().size(), 1u);
    EXPECT_EQ(rig.host.messageBoxes()[0].text, "Unable to create the temporary firmware file.");
    EXPECT_EQ(rig.host.messageBoxes()[0].caption, "Firmware Update Error");
    EXPECT_EQ(rig.Unusable(), std::vector<std::string>{});
    EXPECT_EQ(WrittenProblems(rig), std::vector<std::string>{});
    EXPECT_EQ(m.module.base().goodFrames(), 0);
    EXPECT_FALSE(m.module.base().linkOpen()) << "the Base was left in radio mode";
}

TEST(FileFaults, OddDescriptionFilesAreReadAsTheirBytesStandOrRefusedWithAMessage) {
    const std::string tenMb(10 * 1024 * 1024, '7');
    const std::string oddName = "m\xff\xc3(.bin";
    struct Case {
        const char* name;
        std::string description;
        bool usable;          // the firmware file it names can be used
        std::string version;  // when usable
        std::string message;  // start of the message otherwise
    };
    const std::string hexMessage = "Unable to open the firmware hex file:     \n     ";
    const std::string descriptionMessage = "Unable to open the firmware description file:";
    const Case cases[] = {
        {"NUL bytes in the version", std::string("2.3\0 1\nmodule.bin\n", 18), true,
         std::string("2.3\0 1", 6), ""},
        // The name stops being module.bin at the NUL: it names no file.
        {"a NUL byte in the file name", std::string("2.31\nmodule.bin\0.txt\n", 21), false, "",
         hexMessage + std::string("module.bin\0.txt     ", 20)},
        // No version or file name is that long: not a description.
        {"a 10 MB version line", tenMb + "\r\nmodule.bin\r\n", false, "", descriptionMessage},
        {"a 10 MB file name line", "2.31\n" + tenMb + "\n", false, "", descriptionMessage},
        {"one 10 MB line without a line end", tenMb, false, "", descriptionMessage},
        {"invalid UTF-8 in the version", "\xff\xfe 2.31 \xc3\x28\nmodule.bin\n", true,
         "\xff\xfe 2.31 \xc3\x28", ""},
        {"invalid UTF-8 in the file name", "2.31\n" + oddName + "\n", true, "2.31", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineUpdateRig rig(std::string(700, '\x42'));
        rig.program.Write(oddName, rig.image);
        rig.program.Write("Pellicon_ATZB_Mobile_Module.txt", c.description);
        Module m(rig);
        const auto start = std::chrono::steady_clock::now();
        rig.Create();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

        const auto& boxes = rig.host.messageBoxes();
        if (!c.usable) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text.substr(0, c.message.size()), c.message);
            EXPECT_EQ(boxes[0].caption, kProduct + " Update");
            EXPECT_FALSE(rig.host.control(IDC_BEGIN_UPDATE).enabled);
            EXPECT_EQ(rig.dlg.m_strFirmwareFile, "");
            EXPECT_EQ(rig.Text(IDC_FIRMWARE_VERSION), "Firmware version  =  ");
            continue;
        }
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(rig.dlg.m_strFirmwareVersion == c.version);
        EXPECT_TRUE(rig.Text(IDC_FIRMWARE_VERSION) == "Firmware version  =  " + c.version);
        // And the update goes through.
        ASSERT_TRUE(rig.PressBeginOrCancel());
        ASSERT_TRUE(rig.RunUntilIdle(60000));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Firmware Update Complete");
        EXPECT_TRUE(std::string(m.module.loader().image().begin(),
                                m.module.loader().image().end()) == rig.Paged());
        EXPECT_EQ(rig.Unusable(), std::vector<std::string>{});
    }
}

// Cuts a file short the moment something first reads it once `when` holds, before that read
// is let through: the kernel holds every read of the file back until this says yes (fanotify
// permission events). Needs root and a kernel that offers them; active() tells.
class CutBeforeFirstRead {
  public:
    CutBeforeFirstRead(std::string path, off_t length, std::function<bool()> when)
        : m_path(std::move(path)), m_when(std::move(when)) {
        m_fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (m_fan < 0)
            return;
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        if (m_stop < 0 ||
            ::fanotify_mark(m_fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, m_path.c_str()) != 0) {
            Close();
            return;
        }
        m_thread = std::thread([this, length] { Serve(length); });
    }
    ~CutBeforeFirstRead() {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            (void)!::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        // Reads still held back are let through as the descriptor closes.
        Close();
    }
    CutBeforeFirstRead(const CutBeforeFirstRead&) = delete;
    CutBeforeFirstRead& operator=(const CutBeforeFirstRead&) = delete;

    bool active() const { return m_fan >= 0; }
    bool cut() const { return m_cut; }

  private:
    void Serve(off_t length) {
        for (;;) {
            pollfd p[2] = {{m_fan, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN))
                return;
            alignas(fanotify_event_metadata) char buffer[4096];
            ssize_t n = ::read(m_fan, buffer, sizeof buffer);
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (; FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
                if (event->mask & FAN_ACCESS_PERM) {
                    if (!m_cut && m_when())
                        m_cut = ::truncate(m_path.c_str(), length) == 0;
                    const fanotify_response allow{event->fd, FAN_ALLOW};
                    (void)!::write(m_fan, &allow, sizeof allow);
                }
                if (event->fd >= 0)
                    ::close(event->fd);
            }
        }
    }
    void Close() {
        for (int* fd : {&m_fan, &m_stop}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    const std::string m_path;
    const std::function<bool()> m_when;
    int m_fan = -1;
    int m_stop = -1;
    std::atomic<bool> m_cut{false};
    std::thread m_thread;
};

// Another program cuts the firmware file short while the conversion reads it: the conversion
// sees fewer pages than the file announced, says so, and the update is called off. As root the
// file is cut before the conversion's first read is let through; otherwise a thread woken by
// the first pages in the page file races the conversion, and the case is tried again until it
// wins.
TEST(FileFaults, AFirmwareFileThatShrinksWhileConvertedIsNotSent) {
    const size_t size = 65535 * 256;  // the largest image, for the longest conversion
    const std::string prefix =
        "Invalid binary output file: \n    Number of pages required = 65535\n    Number of "
        "pages written = ";
    bool shrunk = false;
    for (int attempt = 0; attempt < 30 && !shrunk; ++attempt) {
        LineUpdateRig rig(std::string(size, '\x5A'));
        Module m(rig);
        rig.Create();
        const std::string firmware = rig.program.path() + "module.bin";

        // The conversion's reads, which come once the page file is there; Begin Update's
        // check of the image before the port is opened reads the whole file too.
        const std::string pageFile = rig.temp.path() + "Hex.tmp";
        CutBeforeFirstRead held(firmware, 1000,
                                [&pageFile] { return std::filesystem::exists(pageFile); });
        int watch = -1;
        std::thread cutter;
        if (!held.active()) {
            watch = ::inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, rig.temp.path().c_str(), IN_MODIFY), 0);
            cutter = std::thread([&] {
                pollfd p{watch, POLLIN, 0};
                if (::poll(&p, 1, 10000) == 1)
                    (void)!::truncate(firmware.c_str(), 1000);
            });
        }
        ASSERT_TRUE(rig.PressBeginOrCancel());
        if (cutter.joinable())
            cutter.join();
        if (watch >= 0)
            ::close(watch);

        const auto& boxes = rig.host.messageBoxes();
        if (boxes.empty()) {
            ASSERT_FALSE(held.active()) << "cut before the first read, yet converted in full";
            // The conversion was done before the file was cut: try again.
            ASSERT_TRUE(rig.PressBeginOrCancel());
            ASSERT_TRUE(rig.RunUntilIdle(10000));
            continue;
        }
        shrunk = true;
        EXPECT_TRUE(!held.active() || held.cut());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text.substr(0, prefix.size()), prefix);
        EXPECT_LT(std::stol(boxes[0].text.substr(prefix.size())), 65535);
        EXPECT_EQ(boxes[0].caption, "kvrt-update");
        ASSERT_TRUE(rig.RunUntilIdle(10000));
        EXPECT_EQ(rig.Unusable(), std::vector<std::string>{});
        EXPECT_EQ(m.module.base().goodFrames(), 0);
        struct stat st {};
        EXPECT_NE(::lstat(rig.PagePath().c_str(), &st), 0) << "page file left behind";
    }
    EXPECT_TRUE(shrunk) << "the file was never cut while the conversion read it";
}

// Talks to the device through ioctl() and termios2 only: <termios.h> clashes with them.
#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ChildReport.h"
#include "CommandLineRig.h"
#include "MapPortList.h"
#include "platform/serial/PosixSerialPortOpener.h"
#include "platform/serial/SerialPortList.h"
#include "platform/serial/SerialPortOpener.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testing_support::ChildReport;
using testing_support::MapPortList;

int64_t ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A pty whose slave stands in for the serial device as COM5; the test holds the master,
// the far end of the line.
class PtyTest : public ::testing::Test {
  protected:
    PtyTest() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        slave = ptsname(master);
        ports.paths[5] = slave;
        char pattern[] = "/tmp/kvrt-lock-XXXXXX";
        lockDir = mkdtemp(pattern);
        std::string name = slave.substr(std::string("/dev/").size());  // "pts/3"
        std::replace(name.begin(), name.end(), '/', '_');
        lockFile = lockDir + "/LCK.." + name;
    }
    ~PtyTest() override {
        CloseMaster();
        fs::remove_all(lockDir);
    }

    // COM5; the report stays in lastOpen.
    std::unique_ptr<plat::SerialDevice> Open(std::string* why = nullptr,
                                             std::vector<std::string> folders = {}) {
        if (folders.empty())
            folders = {lockDir};
        plat::PosixSerialPortOpener opener(ports, folders);
        auto device = opener.Open(5, &lastOpen);
        if (why)
            *why = lastOpen.why;
        return device;
    }
    termios2 FarSide() {
        termios2 t{};
        EXPECT_EQ(ioctl(master, TCGETS2, &t), 0);
        return t;
    }
    std::string ReadMaster(size_t count, int timeoutMs = 2000) {
        std::string got;
        const auto start = Clock::now();
        while (got.size() < count && MsSince(start) < timeoutMs) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, static_cast<size_t>(n));
            }
        }
        return got;
    }
    void CloseMaster() {
        if (master >= 0)
            close(master);
        master = -1;
    }
    static void WriteLock(const std::string& path, int pid) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fprintf(f, "%10d\n", pid);
        std::fclose(f);
    }

    int master = -1;
    std::string slave;
    std::string lockDir;
    std::string lockFile;
    MapPortList ports;
    plat::OpenReport lastOpen;
};

TEST_F(PtyTest, OpenHoldsTheLockFileUntilClosed) {
    EXPECT_EQ(fs::path(lockFile).filename().string().rfind("LCK..pts_", 0), 0u) << lockFile;
    {
        std::string why;
        auto device = Open(&why);
        ASSERT_TRUE(device) << why;
        EXPECT_EQ(lastOpen.refusal, plat::OpenReport::Refusal::kNone);
        EXPECT_EQ(lastOpen.device, slave);
        std::ifstream in(lockFile);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        char expected[16];
        std::snprintf(expected, sizeof expected, "%10d\n", getpid());
        EXPECT_EQ(content, expected);
    }
    EXPECT_FALSE(fs::exists(lockFile));
    EXPECT_TRUE(Open());  // and the port can be had again
}

TEST_F(PtyTest, ASecondOpenFailsAndNamesTheHolder) {
    // Without a lock folder the flock alone must keep the second open out, also for root,
    // whom TIOCEXCL does not stop.
    const std::vector<std::vector<std::string>> lockSetups = {{lockDir}, {lockDir + "/none"}};
    for (const auto& folders : lockSetups) {
        SCOPED_TRACE(folders.front());
        auto first = Open(nullptr, folders);
        ASSERT_TRUE(first);
        std::string why;
        EXPECT_FALSE(Open(&why, folders));
        EXPECT_EQ(lastOpen.refusal, plat::OpenReport::Refusal::kInUse);
        EXPECT_NE(why.find("is in use by"), std::string::npos) << why;
        EXPECT_NE(why.find("(process " + std::to_string(getpid()) + ")"), std::string::npos) << why;
    }
}

TEST_F(PtyTest, LockOfAProcessThatEndedIsTakenOverALiveOneRefuses) {
    pid_t sleeper = fork();
    if (sleeper == 0) {
        execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(sleeper, 0);
    // Wait until the child runs as "sleep".
    const auto start = Clock::now();
    std::string comm;
    while (comm != "sleep\n" && MsSince(start) < 2000) {
        std::ifstream in("/proc/" + std::to_string(sleeper) + "/comm");
        comm.assign((std::istreambuf_iterator<char>(in)), {});
    }
    WriteLock(lockFile, sleeper);
    std::string why;
    EXPECT_FALSE(Open(&why));
    EXPECT_EQ(lastOpen.refusal, plat::OpenReport::Refusal::kInUse);
    EXPECT_NE(why.find("in use by sleep (process " + std::to_string(sleeper) + ")"),
              std::string::npos)
        << why;
    EXPECT_TRUE(fs::exists(lockFile));

    // Seen by another user, who may not signal the holder (kill answers EPERM), it still runs:
    // the device is refused and the lock stays. The lock folder is open to all, as /run/lock.
    if (geteuid() == 0) {
        chmod(lockDir.c_str(), 01777);
        chmod(slave.c_str(), 0666);
        const std::string other = ChildReport::Run([&] {
                                      if (setgid(65534) != 0 || setuid(65534) != 0)
                                          return std::string("setuid failed");
                                      std::string why;
                                      return Open(&why) ? std::string("opened") : why;
                                  }).text;
        EXPECT_NE(other.find("in use by sleep (process " + std::to_string(sleeper) + ")"),
                  std::string::npos)
            << other;
        std::ifstream held(lockFile);
        int pid = 0;
        held >> pid;
        EXPECT_EQ(pid, sleeper);
    }

    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    auto device = Open(&why);
    EXPECT_TRUE(device) << why;
    std::ifstream in(lockFile);
    int pid = 0;
    in >> pid;
    EXPECT_EQ(pid, getpid());
}

TEST_F(PtyTest, OpenFailuresSayWhatIsWrong) {
    const std::string plainFile = lockDir + "/not-a-tty";
    std::ofstream{plainFile};
    using Refusal = plat::OpenReport::Refusal;
    struct Case {
        int com;
        std::string path;
        const char* says;
        Refusal refusal;
    };
    const Case cases[] = {
        {7, "", "COM7 is not a serial port of this computer.", Refusal::kMissing},
        {8, lockDir + "/missing", "does not exist", Refusal::kMissing},
        {9, plainFile, "is not a serial device", Refusal::kNotSerial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        if (!c.path.empty())
            ports.paths[c.com] = c.path;
        plat::PosixSerialPortOpener opener(ports, {lockDir});
        plat::OpenReport report;
        EXPECT_FALSE(opener.Open(c.com, &report));
        EXPECT_NE(report.why.find(c.says), std::string::npos) << report.why;
        EXPECT_EQ(report.refusal, c.refusal);
    }
    // A failed open leaves no lock behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(lockDir), fs::directory_iterator()), 1);
}

TEST_F(PtyTest, PermissionDeniedNamesTheGroupToJoin) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    // Owned like a serial adapter: root, group dialout, 660; "nobody" is not in the group.
    const group* dialout = getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "no dialout group";
    ASSERT_EQ(chown(slave.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(slave.c_str(), 0660), 0);
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        std::string why = "setuid failed";
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            plat::PosixSerialPortOpener opener(ports, {lockDir});
            plat::OpenReport report;
            if (opener.Open(5, &report))
                why = "opened";
            else if (report.refusal == plat::OpenReport::Refusal::kPermission)
                why = "[permission] " + report.why;
            else
                why = report.why;
        }
        (void)!write(answer[1], why.data(), why.size());
        _exit(0);
    }
    close(answer[1]);
    std::string why;
    char buf[512];
    for (ssize_t n; (n = read(answer[0], buf, sizeof buf)) > 0;)
        why.append(buf, static_cast<size_t>(n));
    close(answer[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(why.rfind("[permission] You may not open COM5", 0), 0u) << why;
    EXPECT_NE(why.find("group dialout"), std::string::npos) << why;
    EXPECT_NE(why.find("log in again"), std::string::npos) << why;
}

TEST_F(PtyTest, LineSettingsReachTheDeviceInRawMode) {
    auto device = Open();
    ASSERT_TRUE(device);
    // Raw from the moment of opening: no echo, no line editing, no flow control.
    const termios2 opened = FarSide();
    EXPECT_EQ(opened.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(opened.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | INPCK), 0u);
    EXPECT_EQ(opened.c_oflag & OPOST, 0u);
    EXPECT_EQ(opened.c_cc[VMIN], 0);
    EXPECT_EQ(opened.c_cc[VTIME], 0);
    // A pty keeps the rate, the parity kind and the stop bits, but always reports 8 data
    // bits and parity off (it clears CSIZE and PARENB itself).
    struct Case {
        plat::LineFormat format;
        tcflag_t parityKind;  // PARODD, CMSPAR
    };
    const Case cases[] = {
        {{38400, 'N', 8, 1}, 0},     {{14400, 'E', 7, 2}, 0},
        {{9600, 'O', 8, 1}, PARODD}, {{115200, 'M', 8, 1}, PARODD | CMSPAR},
        {{300, 'S', 8, 2}, CMSPAR},  {{600, 'N', 5, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.baud);
        ASSERT_TRUE(device->SetFormat(c.format));
        const termios2 t = FarSide();
        EXPECT_EQ(t.c_ospeed, c.format.baud);
        EXPECT_EQ(t.c_ispeed, c.format.baud);
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityKind);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.format.stopBits == 2);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    }

    // Formats the line cannot take are refused and change nothing.
    const plat::LineFormat refused[] = {
        {9600, 'N', 9, 1}, {9600, 'N', 4, 1}, {9600, 'n', 8, 1}, {9600, 'N', 8, 3}, {0, 'N', 8, 1}};
    for (const auto& f : refused) {
        EXPECT_FALSE(device->SetFormat(f));
        EXPECT_EQ(FarSide().c_ospeed, 600u);
    }
}

// A terminal opened as a port (a [Ports] entry naming one) is left as it was found.
TEST_F(PtyTest, TheLineSettingsComeBackWhenTheDeviceIsClosed) {
    termios2 cooked = FarSide();
    cooked.c_cflag = (cooked.c_cflag & ~(CBAUD | CIBAUD)) | BOTHER | (BOTHER << IBSHIFT);
    cooked.c_ispeed = cooked.c_ospeed = 4800;
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL | IXON;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_cc[VMIN] = 1;
    ASSERT_EQ(ioctl(master, TCSETS2, &cooked), 0);
    const termios2 before = FarSide();
    {
        auto device = Open();
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->SetFormat({38400, 'E', 7, 2}));
        ASSERT_EQ(FarSide().c_lflag & ICANON, 0u);
    }
    const termios2 after = FarSide();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_ospeed, 4800u);
    EXPECT_EQ(after.c_ispeed, 4800u);
    EXPECT_EQ(after.c_cc[VMIN], 1);
}

// A program that has the device open without any lock (a terminal program, a script, a shell
// on a pty) is named like a lock's holder; seen through a process table of our making. The
// process that holds a pty's master side as well owns the line and does not count. A USB
// modem-class device held while ModemManager runs comes with the advice to keep ModemManager
// away from it.
TEST_F(PtyTest, ADeviceOpenElsewhereWithoutALockIsRefusedAPtysOwnerAside) {
    // Never opened: every case with them is refused before the open.
    const std::string uart = lockDir + "/ttyS4";
    const std::string acm = lockDir + "/ttyACM0";
    if (mknod(uart.c_str(), S_IFCHR | 0600, makedev(4, 68)) != 0 ||
        mknod(acm.c_str(), S_IFCHR | 0600, makedev(166, 0)) != 0)
        GTEST_SKIP() << "device nodes cannot be made here";
    const std::string sys = lockDir + "/sys";
    fs::create_directories(sys + "/class/tty/ttyACM0/device");
    const std::string modemManagerAdvice =
        " ModemManager may be probing the port: wait a few seconds and try again, or make it "
        "leave the device alone with a udev rule that sets ID_MM_DEVICE_IGNORE=\"1\".";
    struct stat st {};
    ASSERT_EQ(stat(slave.c_str(), &st), 0);
    const std::string index = std::to_string(minor(st.st_rdev));
    const std::string otherIndex = std::to_string(minor(st.st_rdev) + 1);
    struct Descriptor {
        std::string target;  // what the descriptor is open on
        std::string info;    // its fdinfo; empty for none
    };
    struct Case {
        const char* what;
        std::string device;
        std::vector<Descriptor> held;  // by process 4242
        bool refused;
        std::string holder = "minicom";
        std::string interfaceClass = "";  // of the USB interface, for ttyACM0
        bool modemManagerRuns = false;
        std::string advice = "";  // after the sentence that names the holder
    };
    const std::string alias = lockDir + "/the-base";
    fs::create_symlink(uart, alias);
    const Case cases[] = {
        {"a serial device open in a terminal program", uart, {{uart, ""}}, true},
        {"the same device open under another name", uart, {{alias, ""}}, true},
        {"a pty with a shell on it", slave, {{slave, ""}}, true},
        {"a pty held by its maker, which holds its master",
         slave,
         {{slave, ""}, {"/dev/ptmx", "pos:\t0\ntty-index:\t" + index + "\n"}},
         false},
        {"a pty held with the master of another pty",
         slave,
         {{slave, ""}, {"/dev/ptmx", "pos:\t0\ntty-index:\t" + otherIndex + "\n"}},
         true},
        {"a pty held with a master the kernel does not name",
         slave,
         {{slave, ""}, {"/dev/ptmx", "pos:\t0\n"}},
         false},
        {"a pty whose master alone is held", slave, {{"/dev/ptmx", "tty-index:\t" + index}}, false},
        {"a USB modem probed by ModemManager",
         acm,
         {{acm, ""}},
         true,
         "ModemManager",
         "02",
         true,
         modemManagerAdvice},
        {"a USB modem held while ModemManager runs",
         acm,
         {{acm, ""}},
         true,
         "minicom",
         "02",
         true,
         modemManagerAdvice},
        {"a USB modem held, no ModemManager", acm, {{acm, ""}}, true, "minicom", "02", false, ""},
        {"a USB device of another class", acm, {{acm, ""}}, true, "minicom", "ff", true, ""},
        {"a serial device while ModemManager runs",
         uart,
         {{uart, ""}},
         true,
         "minicom",
         "02",
         true,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string proc = lockDir + "/proc";
        fs::remove_all(proc);
        fs::create_directories(proc + "/4242/fd");
        fs::create_directories(proc + "/4242/fdinfo");
        std::ofstream(proc + "/4242/comm") << c.holder << "\n";
        fs::create_directories(proc + "/4243/fd");  // another process, with nothing open
        std::ofstream(proc + "/4243/comm") << (c.modemManagerRuns ? "ModemManager\n" : "bash\n");
        for (size_t fd = 0; fd < c.held.size(); ++fd) {
            const std::string name = std::to_string(fd + 3);
            fs::create_symlink(c.held[fd].target, proc + "/4242/fd/" + name);
            if (!c.held[fd].info.empty())
                std::ofstream(proc + "/4242/fdinfo/" + name) << c.held[fd].info;
        }
        std::ofstream(sys + "/class/tty/ttyACM0/device/bInterfaceClass")
            << c.interfaceClass << "\n";
        ports.paths[5] = c.device;
        plat::PosixSerialPortOpener opener(ports, {lockDir}, sys, proc);
        plat::OpenReport report;
        auto device = opener.Open(5, &report);
        const std::string& why = report.why;
        if (c.refused) {
            EXPECT_FALSE(device);
            EXPECT_EQ(report.refusal, plat::OpenReport::Refusal::kInUse);
            EXPECT_EQ(why, "COM5 (" + fs::canonical(c.device).string() + ") is in use by " +
                               c.holder + " (process 4242). Close that program and try again." +
                               c.advice);
        } else {
            EXPECT_TRUE(device) << why;
        }
    }
}

// The same with real processes on real ptys: a program that has only the terminal side open
// (a shell, `sleep` or `cat` on it) is refused and named; kvrt-sim, which made its pty and
// holds both sides, is not, and neither are this program's own descriptors.
TEST_F(PtyTest, AnotherProgramOnAPtyIsRefusedItsMakerAndThisProgramAreNot) {
    std::string why;
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave.c_str(), O_RDWR | O_NOCTTY,
                                         0);
        const char* argv[] = {"sleep", "30", nullptr};
        pid_t sleeper = -1;
        ASSERT_EQ(posix_spawnp(&sleeper, "sleep", &actions, nullptr, const_cast<char* const*>(argv),
                               environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_FALSE(Open(&why));
        EXPECT_EQ(why, "COM5 (" + slave + ") is in use by sleep (process " +
                           std::to_string(sleeper) + "). Close that program and try again.");
        kill(sleeper, SIGKILL);
        waitpid(sleeper, nullptr, 0);
    }
    {
        // A copy of this program that made a pty of its own and has ours open too.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t copy = fork();
        if (copy == 0) {
            close(master);  // inherited: with it the copy would own our pty
            const int ownMaster = posix_openpt(O_RDWR | O_NOCTTY);
            const int terminal = open(slave.c_str(), O_RDWR | O_NOCTTY);
            (void)!write(ready[1], ownMaster >= 0 && terminal >= 0 ? "y" : "n", 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char answer = 0;
        ASSERT_EQ(read(ready[0], &answer, 1), 1);
        close(ready[0]);
        ASSERT_EQ(answer, 'y');
        EXPECT_FALSE(Open(&why));
        EXPECT_NE(why.find("(process " + std::to_string(copy) + ")"), std::string::npos) << why;
        kill(copy, SIGKILL);
        waitpid(copy, nullptr, 0);
    }
    {
        // This program has the terminal side open itself, as --simulate does, of a pty whose
        // master another process holds.
        int made[2];
        ASSERT_EQ(pipe(made), 0);
        const pid_t maker = fork();
        if (maker == 0) {
            const int ownMaster = posix_openpt(O_RDWR | O_NOCTTY);
            const char* name = ownMaster >= 0 && grantpt(ownMaster) == 0 && unlockpt(ownMaster) == 0
                                   ? ptsname(ownMaster)
                                   : "";
            (void)!write(made[1], name, std::strlen(name));
            close(made[1]);
            pause();
            _exit(0);
        }
        close(made[1]);
        char name[256] = "";
        ASSERT_GT(read(made[0], name, sizeof name - 1), 0);
        close(made[0]);
        const int own = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(own, 0);
        ports.paths[5] = name;
        EXPECT_TRUE(Open(&why)) << why;
        close(own);
        kill(maker, SIGKILL);
        waitpid(maker, nullptr, 0);
    }
    if (std::string(KVRT_SIM_EXE).empty())
        GTEST_SKIP() << "kvrt-sim is not built";
    command_line_rig::Sim sim({"--start-delay=-1"});
    ASSERT_FALSE(sim.path().empty());
    ports.paths[5] = sim.path();
    EXPECT_TRUE(Open(&why)) << why;
    int simStatus = 0;
    sim.Finish(&simStatus);
}

TEST_F(PtyTest, BytesPassBothWaysWholeAndInOrder) {
    auto device = Open();
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->SetFormat({38400, 'N', 8, 1}));

    // Far more than the pty buffers hold: Write must wait for room, not fail or drop.
    std::string block(256 * 1024, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7 + i / 256);
    std::string received;
    std::thread reader([&] { received = ReadMaster(block.size(), 10000); });
    EXPECT_TRUE(device->Write(block.data(), static_cast<int>(block.size())));
    reader.join();
    EXPECT_TRUE(received == block) << received.size() << " of " << block.size() << " bytes";

    const std::string reply("\x00\xD0\x0D\xFF\x11\x13", 6);  // raw: no byte is special
    ASSERT_EQ(write(master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    ASSERT_TRUE(device->WaitReadable(1000));
    EXPECT_EQ(device->BytesAvailable(), 6);
    char buf[16];
    EXPECT_EQ(device->Read(buf, 4), 4);
    EXPECT_EQ(device->Read(buf + 4, 16), 2);
    EXPECT_EQ(std::string(buf, 6), reply);
    EXPECT_EQ(device->Read(buf, 16), 0);  // nothing waiting: no wait either

    ASSERT_EQ(write(master, "xyz", 3), 3);
    ASSERT_TRUE(device->WaitReadable(1000));
    EXPECT_TRUE(device->PurgeInput());
    EXPECT_EQ(device->BytesAvailable(), 0);
}

TEST_F(PtyTest, WaitReadableSleepsUntilInputOrTimeout) {
    auto device = Open();
    ASSERT_TRUE(device);

    auto start = Clock::now();
    int64_t cpu = ThreadCpuMs();
    EXPECT_FALSE(device->WaitReadable(300));
    EXPECT_GE(MsSince(start), 300);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_LT(ThreadCpuMs() - cpu, 30);  // blocked, not spinning

    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(write(master, "\xD0", 1), 1);
    });
    start = Clock::now();
    cpu = ThreadCpuMs();
    EXPECT_TRUE(device->WaitReadable(5000));
    writer.join();
    EXPECT_GE(MsSince(start), 90);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_LT(ThreadCpuMs() - cpu, 30);
    EXPECT_FALSE(device->IsGone());
}

TEST_F(PtyTest, ModemLinesAreRefusedWithoutLosingTheDevice) {
    auto device = Open();
    ASSERT_TRUE(device);
    uint32_t status = 0;
    EXPECT_FALSE(device->SetDtr(true));
    EXPECT_FALSE(device->SetRts(false));
    EXPECT_FALSE(device->GetModemStatus(&status));
    EXPECT_FALSE(device->IsGone());
    EXPECT_TRUE(device->Write("ok", 2));
    EXPECT_EQ(ReadMaster(2), "ok");
}

TEST_F(PtyTest, TheFarEndClosingMakesTheDeviceGone) {
    auto device = Open();
    ASSERT_TRUE(device);
    // Closed while a wait is in progress: the wait ends at once, not at its time-out.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CloseMaster();
    });
    const auto start = Clock::now();
    EXPECT_FALSE(device->WaitReadable(5000));
    closer.join();
    EXPECT_LT(MsSince(start), 1000);

    EXPECT_TRUE(device->IsGone());
    char buf[4];
    EXPECT_EQ(device->BytesAvailable(), -1);
    EXPECT_EQ(device->Read(buf, 4), -1);
    EXPECT_FALSE(device->Write("x", 1));
    EXPECT_FALSE(device->SetFormat({9600, 'N', 8, 1}));
    const auto again = Clock::now();
    EXPECT_FALSE(device->WaitReadable(5000));
    EXPECT_LT(MsSince(again), 100);
}

}  // namespace

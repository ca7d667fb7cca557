// The real executable as operators and scripts run it in the field: signals, suspensions, output
// that nobody reads, closed standard descriptors, the trace file, a display that is gone.

#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <termios.h>

#include "ChildReport.h"
#include "CommandLineRig.h"
#include "SignalDefaults.h"

namespace {

using namespace command_line_rig;
using testing_support::ChildReport;

// Starts the program with standard output and error on the given descriptors (-1: closed) and
// standard input closed or on /dev/null.
pid_t Spawn(const std::string& exe, const std::vector<std::string>& args,
            const std::vector<std::string>& env, int outFd, int errFd, bool closeInput) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (closeInput)
        posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (auto [from, to] : {std::pair{outFd, STDOUT_FILENO}, std::pair{errFd, STDERR_FILENO}}) {
        if (from < 0)
            posix_spawn_file_actions_addclose(&actions, to);
        else
            posix_spawn_file_actions_adddup2(&actions, from, to);
    }
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = SpawnProcess(exe, argv, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the exit: the status, -1 when a signal ended it, -2 when still running after
// timeoutMs (then it is killed).
int WaitExit(pid_t pid, int timeoutMs) {
    const auto start = Clock::now();
    int raw = 0;
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
        if (MsSince(start) >= timeoutMs) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            return -2;
        }
        ::usleep(20000);
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string Drain(int fd, int quietMs) {
    std::string text;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0)
            return text;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

class FieldSafety : public CommandLine {
  protected:
    std::vector<std::string> EnvironmentWith(const std::string& entry) const {
        std::vector<std::string> env = Environment();
        env.push_back(entry);
        return env;
    }

    // kvrt-sim on COM7 as a module that is pressed after 4 s, answers each page replyDelayMs
    // late, keeps the image it receives and ends by itself once the update is complete.
    std::unique_ptr<Sim> StartSlowModule(int replyDelayMs) {
        auto sim = std::make_unique<Sim>(std::vector<std::string>{
            "--exit-on-complete", "--linger=200", "--reply-delay=" + std::to_string(replyDelayMs),
            "--no-poll-answer", "--start-delay=4000", "--image=" + ReceivedImage()});
        MapPort(7, sim->path());
        return sim;
    }

    // Waits for that module to end by itself: it must have received the whole firmware.
    void ExpectFirmwareReceived(Sim& sim) {
        int simStatus = -1;
        sim.Finish(&simStatus, false);
        EXPECT_EQ(ReadFile(ReceivedImage()), Firmware());
    }

    std::string ReceivedImage() const { return root + "received.bin"; }
};

// ---- Signals and suspensions ----------------------------------------------------------------

TEST_F(FieldSafety, HangUpWhileWaitingCancelsCleanlyAndExitsThree) {
    REQUIRE_SIM();
    ASSERT_NO_FATAL_FAILURE(SignalWhileWaitingCancels(SIGHUP));
    EXPECT_TRUE(fs::is_empty(root + "run/kvrt-update")) << "page file or lock left behind";
}

// Started with the hang-up ignored (nohup, a script's background job), the run outlives the
// terminal: a hang-up while waiting is left ignored, and SIGTERM still cancels.
TEST_F(FieldSafety, AHangUpIgnoredAtTheStartStaysIgnored) {
    REQUIRE_SIM();
    InstallFirmware();
    Sim sim({"--start-delay=-1"});
    MapPort(7, sim.path());
    // An ignored signal is passed on through exec, as nohup passes it on.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &before);
    auto child = Start({"--headless", "/C7"});
    ::sigaction(SIGHUP, &before, nullptr);
    ASSERT_TRUE(child->WaitForOutput("Waiting for the", 10000)) << child->out();
    child->Signal(SIGHUP);
    EXPECT_TRUE(child->RunningAfter(2000)) << child->out();
    EXPECT_EQ(child->out().find("Interrupted"), std::string::npos) << child->out();
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Finish(kRunTimeoutMs), 3) << child->out() << child->err();
    int simStatus = 0;
    sim.Finish(&simStatus);
}

// Ctrl-C, Ctrl-\, Ctrl-Z, a hang-up, a script's SIGUSR1, a stray timer: the whole list of
// signals that would end or suspend the program, each refused once, and the update finishes.
TEST_F(FieldSafety, EverySignalThatWouldEndOrSuspendItIsRefusedDuringTheTransfer) {
    REQUIRE_SIM();
    InstallFirmware();
    std::vector<int> signals = testing_support::SignalsThatWouldEndIt();
    // Slow answers: the transfer lasts long enough to be signalled.
    const auto sim = StartSlowModule(250);
    auto child = Start({"--headless", "/C7"});
    ASSERT_TRUE(child->WaitForOutput("Boot loader version", 15000)) << child->out();
    for (int sig : signals)
        child->Signal(sig);
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU})
        child->Signal(sig);
    EXPECT_EQ(child->Finish(kRunTimeoutMs), 0) << child->out() << child->err();
    const std::string& out = child->out();
    EXPECT_NE(out.find("Interrupt ignored: the firmware transfer is under way"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Suspend ignored: the firmware transfer is under way"), std::string::npos)
        << out;
    for (int sig : signals) {
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGPIPE || sig == SIGXFSZ)
            continue;  // interrupts, said above; write errors, never a threat
        const std::string said = "Signal " + testing_support::SignalName(sig) + " ";
        const size_t at = out.find(said);
        EXPECT_NE(at, std::string::npos) << said << "is not said\n" << out;
        EXPECT_EQ(out.find(said, at + 1), std::string::npos) << said << "is said twice";
    }
    EXPECT_TRUE(EndsWith(BeforeSummary(out), kSuccessBox)) << out;
    ExpectFirmwareReceived(*sim);
}

// An SSH session that drops: the program's controlling terminal hangs up (SIGHUP, then EIO on
// every write to it) while the pages go out.
TEST_F(FieldSafety, ATerminalThatHangsUpMidTransferLetsItFinish) {
    REQUIRE_SIM();
    InstallFirmware();
    const auto sim = StartSlowModule(250);
    int master = -1, slave = -1;
    char name[128] = "";
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);

    // A session of its own with the terminal as its controlling terminal, as a login shell's.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, name, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
    const pid_t pid = SpawnProcess(exe, {exe, "--headless", "/C7"}, Environment(), &actions, &attr);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ASSERT_GT(pid, 0);

    std::string out;
    const auto start = Clock::now();
    while (out.find("Boot loader version") == std::string::npos && MsSince(start) < 15000)
        out += Drain(master, 100);
    ASSERT_NE(out.find("Boot loader version"), std::string::npos) << out;
    // The hang-up: the terminal goes, and the session is sent SIGHUP (by the kernel where it
    // does so for a pseudo-terminal, by sshd otherwise; sent here so as not to depend on it).
    ::close(master);
    ::kill(pid, SIGHUP);

    EXPECT_EQ(WaitExit(pid, kRunTimeoutMs), 0);
    ExpectFirmwareReceived(*sim);
}

// SIGSTOP cannot be refused: the module answers while the program is stopped, and each answer
// waits in the port until it continues, after every time-out has run out.
TEST_F(FieldSafety, StoppedLongerThanTheTimeOutsMidTransferItStillUpdates) {
    REQUIRE_SIM();
    InstallFirmware();
    // Most of each page's time is then spent waiting for its answer.
    const auto sim = StartSlowModule(300);
    auto child = Start({"--headless", "/C7"});
    ASSERT_TRUE(child->WaitForOutput("Page 1 of 16", 15000)) << child->out();
    for (int stop = 0; stop < 2; ++stop) {
        ::usleep(500000);
        child->Signal(SIGSTOP);
        ::usleep(3500000);  // longer than the 3 s a page's answer may take
        child->Signal(SIGCONT);
    }
    EXPECT_EQ(child->Finish(kRunTimeoutMs), 0) << child->out() << child->err();
    ExpectFirmwareReceived(*sim);
}

// ---- Output nobody takes ----------------------------------------------------------------------

// A pipe whose reader has stopped reading (already full), a terminal paused with Ctrl-S: the
// pages go out all the same; what was held back arrives once the reader takes it again.
TEST_F(FieldSafety, OutputThatCannotBeWrittenNeverHoldsUpTheTransfer) {
    REQUIRE_SIM();
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal paused with Ctrl-S" : "pipe nobody reads");
        InstallFirmware();
        const std::string image = root + (terminal ? "tty.bin" : "pipe.bin");
        Sim sim({"--exit-on-complete", "--linger=200", "--image=" + image});
        MapPort(7, sim.path());

        int readEnd = -1, writeEnd = -1;
        std::string before;  // what stands in the way of the program's own output
        if (terminal) {
            termios mode{};
            ::cfmakeraw(&mode);
            mode.c_iflag |= IXON;  // Ctrl-S stops output, Ctrl-Q starts it again
            mode.c_oflag |= OPOST | ONLCR;
            ASSERT_EQ(::openpty(&readEnd, &writeEnd, nullptr, &mode, nullptr), 0);
            ASSERT_EQ(::write(readEnd, "\x13", 1), 1);
        } else {
            int fds[2];
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            readEnd = fds[0];
            writeEnd = fds[1];
            ::fcntl(writeEnd, F_SETFL, O_NONBLOCK);
            const std::string block(4096, '.');
            while (::write(writeEnd, block.data(), block.size()) > 0)
                before += block;
            ::fcntl(writeEnd, F_SETFL, 0);
        }
        const pid_t pid =
            Spawn(exe, {"--headless", "/C7"}, Environment(), writeEnd, writeEnd, false);
        ASSERT_GT(pid, 0);
        ::close(writeEnd);

        int simStatus = -1;
        sim.Finish(&simStatus, false);  // ends by itself once the update is complete
        EXPECT_EQ(simStatus, 0) << "the transfer was held up";
        EXPECT_EQ(ReadFile(image), Firmware());

        // The reader takes the output again: it arrives, the result last.
        if (terminal) {
            ASSERT_EQ(::write(readEnd, "\x11", 1), 1);
        }
        std::string out;
        const auto start = Clock::now();
        int status = -2;
        while (status == -2 && MsSince(start) < kRunTimeoutMs) {
            out += Drain(readEnd, 100);
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) == pid)
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        out += Drain(readEnd, 200);
        ::close(readEnd);
        if (status == -2) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        EXPECT_EQ(status, 0) << out;
        std::string expectedEnd = kSuccessBox;
        if (terminal) {
            for (size_t pos = 0; (pos = expectedEnd.find('\n', pos)) != std::string::npos; pos += 2)
                expectedEnd.replace(pos, 1, "\r\n");
        }
        ASSERT_GE(out.size(), before.size() + expectedEnd.size());
        EXPECT_TRUE(EndsWith(BeforeSummary(out), expectedEnd)) << out.substr(before.size());
    }
}

// Updated, with standard output on a pipe nobody reads: the end waits for the reader, and no
// signal that comes meanwhile (Ctrl-C to stop waiting, a logout, ...) turns the status of the
// update into another.
TEST_F(FieldSafety, OnceUpdatedNoSignalChangesTheExitStatusWhileTheOutputWaits) {
    REQUIRE_SIM();
    InstallFirmware();
    const std::vector<int> signals = testing_support::SignalsThatWouldEndIt();
    Sim sim({"--exit-on-complete", "--linger=200", "--image=" + ReceivedImage()});
    MapPort(7, sim.path());
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, '.');
    while (::write(fds[1], block.data(), block.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = Spawn(exe, {"--headless", "/C7"}, Environment(), fds[1], null, false);
    ::close(fds[1]);
    ::close(null);
    ASSERT_GT(pid, 0);
    int simStatus = -1;
    sim.Finish(&simStatus, false);  // ends by itself once the update is complete
    EXPECT_EQ(ReadFile(ReceivedImage()), Firmware());

    // From the end of the transfer until it has ended, again and again: whatever comes
    // before the output's wait is held, what comes during it ends the wait.
    int status = -2;
    const auto start = Clock::now();
    while (status == -2 && MsSince(start) < 20000) {
        for (int sig : signals)
            ::kill(pid, sig);
        ::usleep(200000);
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) == pid)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    ::close(fds[0]);
    if (status == -2)
        status = WaitExit(pid, 0);
    EXPECT_EQ(status, 0) << "-1: ended by a signal; -2: still waiting for the reader";
}

TEST_F(FieldSafety, StandardOutputOnAFullDiskIsReportedOnStandardError) {
    InstallFirmware();
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    const int errors =
        ::open((root + "errors.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(full, 0);
    ASSERT_GE(errors, 0);
    const pid_t pid = Spawn(exe, {"--simulate", "--headless"}, Environment(), full, errors, false);
    ::close(full);
    ::close(errors);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid, kRunTimeoutMs), 0);  // the update's status
    EXPECT_EQ(ReadFile(root + "errors.txt"),
              "kvrt-update: standard output could not be written in full: No space left on "
              "device\n");
}

// ---- Standard descriptors ---------------------------------------------------------------------

TEST_F(FieldSafety, ClosedStandardDescriptorsAreOpenedOnDevNull) {
    REQUIRE_SIM();
    InstallFirmware();
    Sim sim({"--start-delay=-1"});
    MapPort(7, sim.path());
    const pid_t pid = Spawn(exe, {"--headless", "/C7"}, Environment(), -1, -1, true);
    ASSERT_GT(pid, 0);
    // Waiting for the boot loader: the port is open by now.
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd/";
    bool portOpen = false;
    for (int i = 0; i < 100 && !portOpen; ++i) {
        ::usleep(100000);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fdDir, ec))
            portOpen = portOpen || fs::read_symlink(entry.path(), ec) == sim.path();
    }
    ASSERT_TRUE(portOpen) << "the program never opened the port";
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(fdDir + std::to_string(fd), ec), "/dev/null") << "fd " << fd;
    }
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, kRunTimeoutMs), 3);
    int simStatus = 0;
    sim.Finish(&simStatus);
}

// ---- The trace file ---------------------------------------------------------------------------

TEST_F(FieldSafety, TheTraceNeverOverwritesAFileTheRunReads) {
    InstallFirmware();
    std::ofstream(SettingsFile()) << "[Settings]\nComPort=9\n";
    fs::create_symlink(root + "program/module.bin", root + "link-to-firmware");
    struct Case {
        const char* name;
        std::string trace;
    };
    const Case cases[] = {
        {"the firmware", root + "program/module.bin"},
        {"the firmware through a link", root + "link-to-firmware"},
        {"the description", root + "program/Pellicon_ATZB_Mobile_Module.txt"},
        {"the settings", SettingsFile()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string description = ReadFile(root + "program/Pellicon_ATZB_Mobile_Module.txt");
        EXPECT_EQ(Run({"--simulate", "--headless", "--trace", c.trace}), 2) << out << err;
        EXPECT_NE(err.find("cannot write the trace file " + c.trace + ": it is "),
                  std::string::npos)
            << err;
        EXPECT_EQ(ReadFile(root + "program/module.bin"), Firmware());
        EXPECT_EQ(ReadFile(root + "program/Pellicon_ATZB_Mobile_Module.txt"), description);
        EXPECT_EQ(ReadFile(SettingsFile()), "[Settings]\nComPort=9\n");
        EXPECT_EQ(out.find("Using serial port"), std::string::npos) << "the update began";
    }

    // An ordinary file that is there is simply overwritten.
    {
        std::ofstream old(root + "old.log");
        for (int i = 0; i < 10000; ++i)
            old << "an older trace\n";
    }
    EXPECT_EQ(Run({"--simulate", "--headless", "--trace", root + "old.log"}), 0) << out << err;
    const std::string log = ReadFile(root + "old.log");
    EXPECT_EQ(log.rfind("# kvrt-update ", 0), 0u);
    EXPECT_EQ(log.find("an older trace"), std::string::npos);

    // A file on another file system is another file, even with the inode number of the
    // description. Two file systems of our own, in a mount namespace of a child's.
    if (::geteuid() != 0)
        return;
    const ChildReport other = ChildReport::Run(
        [&] {
            const std::string firmware = root + "firmware", traces = root + "traces";
            fs::create_directories(firmware);
            fs::create_directories(traces);
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", firmware.c_str(), "tmpfs", 0, "size=1m") != 0 ||
                ::mount("tmpfs", traces.c_str(), "tmpfs", 0, "size=1m") != 0)
                return std::string("unavailable");
            InstallFirmware("firmware/");
            const auto inode = [](const std::string& path) {
                struct stat st {};
                return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
            };
            const ino_t description = inode(firmware + "/Pellicon_ATZB_Mobile_Module.txt");
            std::string trace;
            for (int i = 0; i < 10 && trace.empty(); ++i) {
                const std::string path = traces + "/" + std::to_string(i) + ".log";
                std::ofstream{path};
                if (inode(path) == description)
                    trace = path;
            }
            if (trace.empty())
                return std::string("unavailable");
            // Listing the ports is the shortest run that opens the trace.
            const int status = Run({"--list-ports", "--firmware-dir", firmware, "--trace", trace});
            const bool refused = err.find("cannot write the trace file") != std::string::npos;
            return std::to_string(status) + "|" + (refused ? err : "") +
                   (ReadFile(trace).rfind("# kvrt-update ", 0) == 0 ? "|traced" : "|no trace");
        },
        60);
    if (other.text == "unavailable")
        std::printf("[   NOTE   ] two file systems cannot be mounted here\n");
    else
        EXPECT_EQ(other.text, "0||traced");
}

// However the port is chosen and whatever the trace is called, the trace never goes to the
// port, its lock, the settings or the temporary folder; and the refusal comes before any of
// them is opened or made.
TEST_F(FieldSafety, TheTraceNeverGoesToWhatTheRunUses) {
    REQUIRE_SIM();
    InstallFirmware();
    Sim sim({"--start-delay=-1"});
    fs::create_symlink(sim.path(), root + "by-id-link");
    fs::create_directories(root + "lock");
    const std::string ports = "[Ports]\nCOM7=" + sim.path() + "\n";
    std::string lockFile = sim.path().substr(std::string("/dev/").size());
    std::replace(lockFile.begin(), lockFile.end(), '/', '_');
    lockFile = root + "lock/LCK.." + lockFile;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string settings;  // empty: no settings file
        std::string trace;
    };
    const Case cases[] = {
        {"the device of /C", {"--headless", "/C7"}, ports, sim.path()},
        {"the device of /C through a link", {"--headless", "/C7"}, ports, root + "by-id-link"},
        {"the device of --port", {"--headless", "--port", sim.path()}, "", sim.path()},
        {"the device of the saved port",
         {"--headless"},
         "[Settings]\nComPort=7\n\n" + ports,
         sim.path()},
        {"the port's lock file", {"--headless", "/C7"}, ports, lockFile},
        {"the settings file, not made yet",
         {"--headless", "--port", sim.path()},
         "",
         SettingsFile()},
        // The numbers of this machine's serial devices would be saved, were it accepted.
        {"the settings file, not made yet, of a run that may save",
         {"--list-ports"},
         "",
         SettingsFile()},
        {"the temporary folder", {"--headless", "/C7"}, ports, root + "run/kvrt-update"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(SettingsFile());
        if (!c.settings.empty())
            std::ofstream(SettingsFile()) << c.settings;
        std::vector<std::string> args{"--trace", c.trace};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child child(exe, args, EnvironmentWith("KVRT_LOCK_DIR=" + root + "lock"));
        EXPECT_EQ(child.Finish(kRunTimeoutMs), 2) << child.out() << child.err();
        EXPECT_NE(child.err().find("cannot write the trace file " + c.trace + ": it is "),
                  std::string::npos)
            << child.err();
        EXPECT_EQ(child.out().find("Using serial port"), std::string::npos) << child.out();
        EXPECT_FALSE(fs::exists(lockFile));
        EXPECT_FALSE(fs::exists(root + "run/kvrt-update"));
        EXPECT_EQ(fs::exists(SettingsFile()), !c.settings.empty());
        if (!c.settings.empty()) {
            EXPECT_EQ(ReadFile(SettingsFile()), c.settings);
        }
    }
    int simStatus = 0;
    EXPECT_EQ(sim.Finish(&simStatus).find("base commands: ["), std::string::npos)
        << "the Base heard the program";
}

TEST_F(FieldSafety, TraceTargetsThatAreNoOrdinaryFile) {
    InstallFirmware();
    // A FIFO nobody reads: refused at once instead of blocking the start.
    ASSERT_EQ(::mkfifo((root + "fifo").c_str(), 0600), 0);
    const auto start = Clock::now();
    EXPECT_EQ(Run({"--simulate", "--headless", "--trace", root + "fifo"}), 2) << out << err;
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_NE(err.find("cannot write the trace file " + root + "fifo: no process reads it"),
              std::string::npos)
        << err;

    // "-": the trace on standard error, the update's output unchanged on standard output.
    EXPECT_EQ(Run({"--simulate", "--headless", "--trace", "-"}), 0) << out << err;
    EXPECT_NE(err.find("serial trace, started"), std::string::npos) << err;
    EXPECT_NE(err.find(" open\n"), std::string::npos) << err;
    EXPECT_EQ(out.find(" TX "), std::string::npos) << out;
    EXPECT_TRUE(EndsWith(BeforeSummary(out), kSuccessBox)) << out;

    // A full disk: the update's status stands, and the loss is reported at the end.
    EXPECT_EQ(Run({"--simulate", "--headless", "--trace", "/dev/full"}), 0) << out << err;
    EXPECT_NE(err.find("kvrt-update: the trace file /dev/full could not be written in full: No "
                       "space left on device\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(EndsWith(BeforeSummary(out), kSuccessBox)) << out;
}

// kvrt-update --headless --trace update.log >> update.log: the script's own log survives.
TEST_F(FieldSafety, TheTraceNeverOverwritesTheProgramsOwnOutput) {
    InstallFirmware();
    const std::string log = root + "update.log";
    fs::create_symlink(log, root + "link-to-log");
    struct Case {
        const char* name;
        int descriptor;  // where the log is open, appending
        std::string trace;
        const char* reason;
    };
    const Case cases[] = {
        {"standard output", STDOUT_FILENO, log, "it is where standard output goes"},
        {"standard error", STDERR_FILENO, log, "it is where standard error goes"},
        {"standard output through a link", STDOUT_FILENO, root + "link-to-log",
         "it is where standard output goes"},
        {"standard error by its /dev name", STDERR_FILENO, "/dev/stderr",
         "it is where standard error goes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(log) << "an earlier run\n";
        const int appending = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const int other =
            ::open((root + "other.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(appending, 0);
        ASSERT_GE(other, 0);
        const bool onOut = c.descriptor == STDOUT_FILENO;
        const pid_t pid =
            Spawn(exe, {"--simulate", "--headless", "--trace", c.trace}, Environment(),
                  onOut ? appending : other, onOut ? other : appending, false);
        ::close(appending);
        ::close(other);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitExit(pid, kRunTimeoutMs), 2);
        const std::string logText = ReadFile(log);
        const std::string errors = ReadFile(root + (onOut ? "other.txt" : "update.log"));
        EXPECT_EQ(logText.rfind("an earlier run\n", 0), 0u) << logText;
        EXPECT_NE(errors.find("cannot write the trace file " + c.trace + ": " + c.reason),
                  std::string::npos)
            << errors;
        EXPECT_EQ(logText.find("Using serial port"), std::string::npos) << "the update began";
    }

    // Nothing to overwrite: output and trace both thrown away.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    const pid_t pid = Spawn(exe, {"--simulate", "--headless", "--trace", "/dev/null"},
                            Environment(), null, null, false);
    ::close(null);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid, kRunTimeoutMs), 0);
}

TEST_F(FieldSafety, ATraceCutShortByAFileSizeLimitIsReportedAtTheEnd) {
    InstallFirmware();
    // Room for the page file (4 KiB) and the settings, not for the whole trace.
    auto child = std::make_unique<Child>(
        "/usr/bin/prlimit",
        std::vector<std::string>{"--fsize=16384", exe, "--simulate", "--headless", "--trace",
                                 root + "trace.log"},
        Environment());
    ASSERT_TRUE(child->started());
    EXPECT_EQ(child->Finish(kRunTimeoutMs), 0) << child->out() << child->err();
    EXPECT_NE(child->err().find("kvrt-update: the trace file " + root +
                                "trace.log could not be written in full: File too large\n"),
              std::string::npos)
        << child->err();
    EXPECT_EQ(fs::file_size(root + "trace.log"), 16384u);
}

// ---- No usable display ------------------------------------------------------------------------

TEST_F(FieldSafety, AStaleDisplayGivesOneLineAndExitsTwo) {
    InstallFirmware();
    auto child =
        std::make_unique<Child>(exe, std::vector<std::string>{}, EnvironmentWith("DISPLAY=:987"));
    ASSERT_TRUE(child->started());
    EXPECT_EQ(child->Finish(kRunTimeoutMs), 2) << child->err();  // not ended by a signal
    EXPECT_EQ(child->err(),
              "kvrt-update: cannot open the display :987: no X server answers there; use "
              "--headless to update without a window\n");
    EXPECT_EQ(child->out(), "");
}

}  // namespace

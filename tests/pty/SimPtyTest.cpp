/*
 * Tests a simulated module behind a pseudo-terminal, first in-process through SimPty wrapping a
 * SimModule, then as the kvrt-sim executable run as a child process. PtyHost opens the terminal's
 * slave side in raw mode and acts as the host: it writes bytes wrapped by Frames and reads the
 * replies within a time limit. PtyRig builds a module and its pty and starts them; the tests then
 * check the module's state through WaitUntil and WithModule. SimProcess spawns KVRT_SIM_EXE with
 * its standard output on a pipe; the tests read the terminal path from its first line and the
 * summary and exit status from Finish. OneRun replays a shortened update, and the multi-run
 * process tests call it once per run.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../unit/FrameBytes.h"
#include "sim/SimModule.h"
#include "sim/SimPty.h"

using frame_bytes::Bytes;
using frame_bytes::Frames;

// Passed to posix_spawn so the child runs with this test's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// duration_cast truncates toward zero, so 29.9 ms elapsed reads as 29.
int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The host end of the pty, driven with plain termios as any serial program would.
class PtyHost {
  public:
    // Non-blocking, so Read's timing rests on poll alone; O_NOCTTY keeps the terminal from
    // becoming this process's controlling terminal. On failure m_fd stays -1, SetRate is skipped
    // and ok() reports false.
    explicit PtyHost(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0)
            SetRate(B38400);
    }
    ~PtyHost() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    // TCSADRAIN lets pending output leave at the old rate before the change, and the input flush
    // drops anything received before it. Return values are not checked.
    void SetRate(speed_t rate) {
        termios t{};
        tcgetattr(m_fd, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, rate);
        tcsetattr(m_fd, TCSADRAIN, &t);
        tcflush(m_fd, TCIFLUSH);
    }
    // A partial write fails the assertion; ASSERT_EQ here returns only from Write, so the calling
    // test carries on.
    void Write(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Up to n bytes within timeoutMs; stops early when the line hangs up.
    std::string Read(size_t n, int timeoutMs) {
        std::string out;
        // The time left is recomputed from the start on each pass, so several short reads together
        // still finish within timeoutMs. A poll timeout or error ends the loop with whatever was
        // gathered.
        const auto start = Clock::now();
        while (out.size() < n) {
            const int left = timeoutMs - static_cast<int>(MsSince(start));
            if (left <= 0)
                break;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0)
                break;
            char buffer[256];
            // Asks only for the bytes still missing, so the result never exceeds n and later
            // replies stay in the terminal for the next Read.
            const ssize_t got = ::read(m_fd, buffer, std::min(sizeof buffer, n - out.size()));
            if (got <= 0) {
                // A hung-up terminal reads as end of file or EIO, depending on the kernel.
                m_hungUp = got == 0 || errno == EIO || (p.revents & POLLHUP);
                if (m_hungUp)
                    break;
                // Any other failed read, such as EAGAIN on this non-blocking descriptor, goes back
                // to poll while time remains.
                continue;
            }
            out.append(buffer, static_cast<size_t>(got));
        }
        return out;
    }
    bool hungUp() const { return m_hungUp; }

  private:
    int m_fd = -1;
    // Set only by a failed read; a later successful read leaves it unchanged.
    bool m_hungUp = false;
};

struct PtyRig {
    // Members are initialised in declaration order, so module exists before pty is built on it.
    // Wire time is set after Open and before Start. If Open fails, Start is skipped, started stays
    // false and the EXPECT prints the reason.
    explicit PtyRig(sim::SimOptions o = {}, bool wireTime = false)
        : module(std::move(o)), pty(module) {
        std::string why;
        opened = pty.Open(&why);
        pty.SetWireTime(wireTime);
        started = opened && pty.Start(&why);
        EXPECT_TRUE(started) << why;
    }
    sim::SimModule module;
    sim::SimPty pty;
    bool opened = false, started = false;
};

// Any 256 equal bytes sum to a multiple of 256, so the 8-bit checksum of any Page is 0x00; for
// example 256 × 0x11 = 0x1100.
std::vector<uint8_t> Page(uint8_t fill) {
    return std::vector<uint8_t>(256, fill);
}

}  // namespace

// The host sends the start byte (answered 0xD0), the identification (answered with 13 bytes ending
// in '!'), two zero bytes, a page and its checksum (answered '!'), then 0xFF 0xFF. After that the
// test waits for the loader to report completion and checks the stored image against the page.
TEST(SimPty, FrameInReplyOutInRealTime) {
    sim::SimOptions o;
    o.announceStart = false;
    PtyRig rig(o);
    ASSERT_TRUE(rig.started);
    PtyHost host(rig.pty.SlavePath());
    ASSERT_TRUE(host.ok());

    host.Write(Frames({0xC0}));
    EXPECT_EQ(host.Read(1, 1000), "\xD0");
    host.Write(Frames(Bytes("~^!-PL-QRT-417-6.08")));
    EXPECT_EQ(host.Read(13, 1000), "PL-QRT-2.31\r!");
    host.Write(Frames({0x00, 0x00}));
    host.Write(Frames(Page(0x11)));
    host.Write(Frames({0x00}));  // 256 x 0x11 sums to 0x00
    EXPECT_EQ(host.Read(1, 1000), "!");
    host.Write(Frames({0xFF, 0xFF}));
    EXPECT_TRUE(
        rig.pty.WaitUntil([](const sim::SimModule& m) { return m.loader().completed(); }, 1000));
    rig.pty.WithModule([](const sim::SimModule& m) {
        EXPECT_EQ(m.loader().image(), Page(0x11));
        EXPECT_EQ(m.base().malformed(), 0);
    });
}

TEST(SimPty, LineRateIsReadFromTheTerminal) {
    PtyRig rig;
    ASSERT_TRUE(rig.started);
    PtyHost host(rig.pty.SlavePath());
    ASSERT_TRUE(host.ok());
    struct Step {
        speed_t rate;
        uint32_t baud;
    };
    // Each step switches the host's speed and sends the same command; the module records the baud
    // it read from the terminal with each command.
    const std::vector<Step> steps = {{B9600, 9600}, {B19200, 19200}, {B38400, 38400}};
    for (const auto& s : steps) {
        host.SetRate(s.rate);
        host.Write(Bytes("<<$:U9"));
        // Leave the bytes time to be read before the rate changes again, as the Base's
        // set-up pauses do.
        ASSERT_TRUE(rig.pty.WaitUntil(
            [n = &s - steps.data() + 1](const sim::SimModule& m) {
                // n is the one-based position of s in steps, taken from the pointer difference, so
                // after the second step the wait is for two recorded commands.
                return static_cast<long>(m.base().commands().size()) == n;
            },
            1000));
    }
    // The last step left the module at 38400; a frame sent at 19200 is expected to count as
    // exactly one Rate fault.
    host.SetRate(B19200);
    host.Write(Frames({0xC0}));
    EXPECT_TRUE(rig.pty.WaitUntil(
        [](const sim::SimModule& m) { return m.base().faults(sim::FrameFault::Rate) == 1; }, 1000));
    rig.pty.WithModule([&steps](const sim::SimModule& m) {
        ASSERT_EQ(m.base().commands().size(), steps.size());
        for (size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(m.base().commands()[i].format.baud, steps[i].baud);
    });
}

TEST(SimPty, WireTimePacesTheExchange) {
    sim::SimOptions o;
    o.announceStart = false;
    o.frameFormat = {9600, 'N', 8, 1};
    PtyRig rig(o, true);
    ASSERT_TRUE(rig.started);
    PtyHost host(rig.pty.SlavePath());
    ASSERT_TRUE(host.ok());
    host.SetRate(B9600);
    // 23 bytes out at 9600 (24 ms), 5 ms processing, one byte back (1 ms).
    const auto start = Clock::now();
    host.Write(Frames({0xC0}));
    EXPECT_EQ(host.Read(1, 1000), "\xD0");
    const int64_t took = MsSince(start);
    // The frame format is 8N1, ten bits per byte: 23 bytes × 10 / 9600 ≈ 24 ms, plus 5 and 1 makes
    // 30. The bound of 29 leaves one millisecond for MsSince's truncation; 500 only rules out a
    // stall.
    EXPECT_GE(took, 29);
    EXPECT_LT(took, 500);
}

TEST(SimPty, DisconnectHangsUpTheHost) {
    struct Case {
        const char* name;
        bool scripted;  // by the module after the first page, or from outside
    };
    // The scripted case hangs up after the first page is acknowledged; the other case calls
    // Disconnect from the test.
    for (const Case c : {Case{"scripted", true}, Case{"from outside", false}}) {
        SCOPED_TRACE(c.name);
        sim::SimOptions o;
        o.announceStart = false;
        if (c.scripted) {
            o.disconnectAt = sim::DisconnectAt::AfterPage;
            o.disconnectPage = 1;
        }
        PtyRig rig(o);
        ASSERT_TRUE(rig.started);
        PtyHost host(rig.pty.SlavePath());
        ASSERT_TRUE(host.ok());
        host.Write(Frames(Bytes("~^!-PL-QRT-417-6.08")));
        EXPECT_EQ(host.Read(13, 1000), "PL-QRT-2.31\r!");
        if (c.scripted) {
            host.Write(Frames({0x00, 0x00}));
            host.Write(Frames(Page(0x11)));
            host.Write(Frames({0x00}));
            EXPECT_EQ(host.Read(1, 1000), "!");
        } else {
            rig.pty.Disconnect();
        }
        const auto start = Clock::now();
        // The read may wait 2000 ms, but the check below requires it to end within 1000, so it
        // must stop on the hang-up and not on the timeout.
        EXPECT_EQ(host.Read(1, 2000), "");
        EXPECT_TRUE(host.hungUp());
        EXPECT_LT(MsSince(start), 1000);
        EXPECT_TRUE(rig.pty.Disconnected());
    }
}

// A Base plugged in again is a new terminal; its stable name follows it, as udev's does.
TEST(SimPty, ALostLineComesBackOnANewTerminalForTheModulePutBack) {
    // The process id in the name keeps concurrent test processes from sharing a link; the inner
    // block destroys the rig before the last check.
    const std::string link = ::testing::TempDir() + "kvrt-sim-link-" + std::to_string(::getpid());
    {
        sim::SimOptions o;
        o.announceStart = false;
        o.disconnectAt = sim::DisconnectAt::AfterPage;
        o.disconnectPage = 1;
        o.retry = true;
        PtyRig rig(o);
        ASSERT_TRUE(rig.started);
        std::string why;
        ASSERT_TRUE(rig.pty.SetLink(link, &why)) << why;
        const std::string first = rig.pty.SlavePath();
        EXPECT_EQ(fs::read_symlink(link), first);

        PtyHost host(link);  // kept open, so the new terminal cannot reuse the number
        ASSERT_TRUE(host.ok());
        host.Write(Frames(Bytes("~^!-PL-QRT-417-6.08")));
        EXPECT_EQ(host.Read(13, 1000), "PL-QRT-2.31\r!");
        host.Write(Frames({0x00, 0x00}));
        host.Write(Frames(Page(0x11)));
        host.Write(Frames({0x00}));
        EXPECT_EQ(host.Read(1, 1000), "!");
        EXPECT_EQ(host.Read(1, 2000), "");
        EXPECT_TRUE(host.hungUp());

        // With retry set, the simulator stays up after the hang-up, reopens on a new terminal and
        // repoints the link to it.
        EXPECT_FALSE(rig.pty.Disconnected());
        const std::string second = rig.pty.SlavePath();
        EXPECT_NE(second, first);
        EXPECT_EQ(fs::read_symlink(link), second);
        PtyHost again(link);
        ASSERT_TRUE(again.ok());
        again.Write(Bytes("<<RS<#C14"));  // the next run: the module is back in update mode
        std::string start;
        // The start byte is resent up to five times, 200 ms apart, until the first reply arrives.
        for (int poll = 0; poll < 5 && start.empty(); ++poll) {
            again.Write(Frames({0xC0}));
            start = again.Read(1, 200);
        }
        EXPECT_EQ(start, "\xD0");
        again.Write(Frames(Bytes("~^!-PL-QRT-417-6.08")));
        EXPECT_EQ(again.Read(13, 1000), "PL-QRT-2.31\r!");
        again.Write(Frames({0x00, 0x00}));
        again.Write(Frames(Page(0x22)));
        again.Write(Frames({0x00}));
        EXPECT_EQ(again.Read(1, 1000), "!");
        EXPECT_EQ(again.Read(1, 300), "") << "no fault the second time";
        EXPECT_FALSE(again.hungUp());
    }
    EXPECT_FALSE(fs::is_symlink(link)) << "the link outlived the simulator";
}

namespace {

// kvrt-sim as a child process with its standard output on a pipe.
class SimProcess {
  public:
    // The child gets the write end as its standard output; dup2 clears close-on-exec on the new
    // descriptor. The parent closes its copy so its reads see end of file once the child exits. If
    // pipe2 fails nothing is spawned and m_pid stays -1. args[0] becomes the program path, and
    // argv points into args, which outlives the spawn.
    explicit SimProcess(std::vector<std::string> args) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        args.insert(args.begin(), KVRT_SIM_EXE);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (posix_spawn(&m_pid, KVRT_SIM_EXE, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = out[0];
    }
    // A child not yet collected by Finish is killed and reaped, so none outlives the test.
    ~SimProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }

    // The first line of output, without its line break.
    std::string FirstLine(int timeoutMs) {
        // Reads one byte at a time so nothing after the newline is consumed; a second call returns
        // the next line. It polls in 100 ms slices; end of file or a read error ends it early, and
        // a timeout returns the partial line.
        std::string line;
        const auto start = Clock::now();
        char c = 0;
        while (MsSince(start) < timeoutMs) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            if (::read(m_out, &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        return line;
    }
    // Waits for the exit (killing it with sig first unless 0); the rest of the output.
    std::string Finish(int sig, int* status) {
        // Reading to end of file blocks until the child closes its output, normally by exiting.
        // The status is the exit code, or -1 when a signal ended the process; m_pid is cleared so
        // the destructor does not kill again.
        if (sig != 0)
            ::kill(m_pid, sig);
        std::string rest;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(m_out, buffer, sizeof buffer)) > 0)
            rest.append(buffer, static_cast<size_t>(n));
        int raw = 0;
        ::waitpid(m_pid, &raw, 0);
        m_pid = -1;
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return rest;
    }
    bool started() const { return m_pid > 0; }
    // Whether it ends by itself within timeoutMs.
    bool EndsWithin(int timeoutMs) {
        // WNOWAIT leaves the child unreaped so Finish can still collect its status; si_pid stays 0
        // while it runs. The check repeats every 20 ms. If waitid itself fails, the loop ends and
        // this reports true.
        const auto start = Clock::now();
        siginfo_t info{};
        while (::waitid(P_PID, m_pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0) {
            if (MsSince(start) >= timeoutMs)
                return false;
            ::usleep(20000);
        }
        return true;
    }

  private:
    pid_t m_pid = -1;
    int m_out = -1;
};

}  // namespace

TEST(KvrtSim, PrintsItsTerminalAndPlaysTheModule) {
    // An empty KVRT_SIM_EXE means the executable was not built, and the test is skipped.
    if (std::string(KVRT_SIM_EXE).empty())
        GTEST_SKIP() << "kvrt-sim is not built";
    const std::string imagePath = ::testing::TempDir() + "kvrt-sim-image.bin";
    SimProcess sim({"--no-announce", "--exit-on-complete", "--linger=0", "--image=" + imagePath});
    ASSERT_TRUE(sim.started());
    const std::string path = sim.FirstLine(3000);
    // rfind at position 0 is a prefix test: it yields 0 only when the path starts with /dev/pts/.
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    PtyHost host(path);
    ASSERT_TRUE(host.ok());

    host.Write(Frames({0xC0}));
    EXPECT_EQ(host.Read(1, 1000), "\xD0");
    host.Write(Frames(Bytes("~^!-PL-QRT-417-6.08")));
    EXPECT_EQ(host.Read(13, 1000), "PL-QRT-2.31\r!");
    host.Write(Frames({0x00, 0x00}));
    host.Write(Frames(Page(0x22)));
    host.Write(Frames({0x00}));
    EXPECT_EQ(host.Read(1, 1000), "!");
    host.Write(Frames({0xFF, 0xFF}));

    int status = -1;
    const std::string summary = sim.Finish(0, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(summary.find("pages accepted: 1\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("image size: 256\n"), std::string::npos) << summary;
    std::ifstream in(imagePath, std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    EXPECT_EQ(image, Page(0x22));
}

TEST(KvrtSim, EndsOnASignalWithASummary) {
    if (std::string(KVRT_SIM_EXE).empty())
        GTEST_SKIP() << "kvrt-sim is not built";
    SimProcess sim({"--start-delay=-1"});
    ASSERT_TRUE(sim.started());
    ASSERT_FALSE(sim.FirstLine(3000).empty());
    int status = -1;
    const std::string summary = sim.Finish(SIGTERM, &status);
    // Termination by SIGTERM still gives an exit code, since Finish would report -1 for a signal
    // death.
    EXPECT_EQ(status, 3) << "no update took place";
    EXPECT_NE(summary.find("state: not started\n"), std::string::npos) << summary;
}

TEST(KvrtSim, RefusesABadOption) {
    if (std::string(KVRT_SIM_EXE).empty())
        GTEST_SKIP() << "kvrt-sim is not built";
    SimProcess sim({"--resend=x"});
    ASSERT_TRUE(sim.started());
    int status = -1;
    // A refused option leaves standard output empty and ends with status 2.
    EXPECT_EQ(sim.Finish(0, &status), "");
    EXPECT_EQ(status, 2);
}

namespace {

std::vector<uint8_t> ReadImage(const std::string& path) {
    // A missing file reads as an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// One run of the program, much shortened: the Base's radio set-up, polls until the start
// byte, the identification, one page; then, when it was accepted, the end marker. The Base's
// link is closed at the end either way.
void OneRun(PtyHost& host, const std::vector<uint8_t>& page, const std::string& answer) {
    host.Write(Bytes("<<RS<#C14"));
    std::string start;
    for (int poll = 0; poll < 10 && start.empty(); ++poll) {
        host.Write(Frames({0xC0}));
        start = host.Read(1, 100);
    }
    EXPECT_EQ(start, "\xD0");
    host.Write(Frames(Bytes("~^!-PL-QRT-417-6.08")));
    EXPECT_EQ(host.Read(13, 1000), "PL-QRT-2.31\r!");
    host.Write(Frames({0x00, 0x00}));
    host.Write(Frames(page));
    // The checksum is the page's 8-bit wrapping sum, the same byte that follows each page in the
    // other tests.
    uint8_t sum = 0;
    for (uint8_t b : page)
        sum = static_cast<uint8_t>(sum + b);
    host.Write(Frames({sum}));
    // A silent module is only waited on for 300 ms, so the expected no-reply case does not cost a
    // full second.
    EXPECT_EQ(host.Read(1, answer.empty() ? 300 : 1000), answer);
    if (answer == "!")
        host.Write(Frames({0xFF, 0xFF}));
    host.Write(Bytes("<W"));
}

}  // namespace

TEST(KvrtSim, EndsByItselfAfterAFailedUpdate) {
    if (std::string(KVRT_SIM_EXE).empty())
        GTEST_SKIP() << "kvrt-sim is not built";
    // With --silent-page=1 the page gets no reply, so OneRun expects an empty answer and sends no
    // end marker.
    SimProcess sim({"--no-announce", "--silent-page=1", "--exit-on-complete", "--linger=0"});
    ASSERT_TRUE(sim.started());
    PtyHost host(sim.FirstLine(3000));
    ASSERT_TRUE(host.ok());
    OneRun(host, Page(0x33), "");
    EXPECT_TRUE(sim.EndsWithin(3000));
    int status = -1;
    const std::string summary = sim.Finish(SIGTERM, &status);
    EXPECT_EQ(status, 3) << "the update did not complete";
    EXPECT_NE(summary.find("updates: failed\n"), std::string::npos) << summary;
}

// Each module's own image, in its own file.
TEST(KvrtSim, SeveralModulesOneAfterAnother) {
    if (std::string(KVRT_SIM_EXE).empty())
        GTEST_SKIP() << "kvrt-sim is not built";
    // Four runs for three modules: module 2 fails once and, with --retry, is offered again, so the
    // third run updates module 2 and the fourth updates module 3. File 2 therefore holds the 0x43
    // page from the retry.
    const std::string images = ::testing::TempDir() + "kvrt-sim-" + std::to_string(::getpid());
    SimProcess sim({"--no-announce", "--exit-on-complete", "--linger=0", "--modules=3",
                    "--module=1", "--image=" + images + "-1.bin", "--module=2", "--silent-page=1",
                    "--retry", "--image=" + images + "-2.bin", "--module=3",
                    "--image=" + images + "-3.bin"});
    ASSERT_TRUE(sim.started());
    PtyHost host(sim.FirstLine(3000));
    ASSERT_TRUE(host.ok());
    OneRun(host, Page(0x41), "!");
    OneRun(host, Page(0x42), "");   // module 2 fails
    OneRun(host, Page(0x43), "!");  // and comes back
    OneRun(host, Page(0x44), "!");
    EXPECT_TRUE(sim.EndsWithin(3000));
    int status = -1;
    const std::string summary = sim.Finish(SIGTERM, &status);
    EXPECT_EQ(status, 0) << summary;
    EXPECT_NE(summary.find("module 2:\n  state: update complete\n  updates: failed, update "
                           "complete\n"),
              std::string::npos)
        << summary;
    EXPECT_EQ(ReadImage(images + "-1.bin"), Page(0x41));
    EXPECT_EQ(ReadImage(images + "-2.bin"), Page(0x43));
    EXPECT_EQ(ReadImage(images + "-3.bin"), Page(0x44));
    // The images are removed only after the checks pass; a failed ASSERT leaves them behind.
    for (int i = 1; i <= 3; ++i)
        std::remove((images + "-" + std::to_string(i) + ".bin").c_str());
}

TEST(KvrtSim, ALostLineComesBackOnANewTerminalNamedOnALineOfItsOwn) {
    if (std::string(KVRT_SIM_EXE).empty())
        GTEST_SKIP() << "kvrt-sim is not built";
    SimProcess sim(
        {"--no-announce", "--disconnect=page:1", "--retry", "--exit-on-complete", "--linger=0"});
    ASSERT_TRUE(sim.started());
    // The host is opened inside a block so the first terminal is closed before the second is read
    // and opened.
    const std::string first = sim.FirstLine(3000);
    {
        PtyHost host(first);
        ASSERT_TRUE(host.ok());
        host.Write(Bytes("<<RS<#C14"));
        host.Write(Frames({0xC0}));
        EXPECT_EQ(host.Read(1, 1000), "\xD0");
        host.Write(Frames(Bytes("~^!-PL-QRT-417-6.08")));
        EXPECT_EQ(host.Read(13, 1000), "PL-QRT-2.31\r!");
        host.Write(Frames({0x00, 0x00}));
        host.Write(Frames(Page(0x00)));
        host.Write(Frames({0x00}));
        EXPECT_EQ(host.Read(1, 1000), "!");
        EXPECT_EQ(host.Read(1, 1000), "");
        EXPECT_TRUE(host.hungUp());
    }
    // The new terminal's path is printed as another line, which FirstLine now returns.
    const std::string second = sim.FirstLine(3000);
    ASSERT_EQ(second.rfind("/dev/pts/", 0), 0u) << second;
    PtyHost host(second);
    ASSERT_TRUE(host.ok());
    OneRun(host, Page(0x51), "!");
    EXPECT_TRUE(sim.EndsWithin(3000));
    int status = -1;
    const std::string summary = sim.Finish(SIGTERM, &status);
    EXPECT_EQ(status, 0) << summary;
    EXPECT_NE(summary.find("updates: line lost, update complete\n"), std::string::npos) << summary;
}

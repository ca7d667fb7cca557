// The real kvrt-update executable run from the command line, as a production script runs it,
// against kvrt-sim (or its own simulated module) on a pseudo-terminal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kFirmwareBytes = 4096;
constexpr int kRunTimeoutMs = 30000;
const std::string kSuccessBox =
    "[Firmware Update Complete]\n"
    "The Pellicon ATZB Mobile Module firmware has been successfully updated.     \n";

int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool HasControlCharacters(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n')
            return true;
    }
    return false;
}

// A child process with its standard output and error on pipes, read as they come.
class Child {
  public:
    // argv0: what the program is told its name is; the path it runs from when not given.
    Child(const std::string& exe, const std::vector<std::string>& args,
          const std::vector<std::string>& env, std::optional<std::string> argv0 = std::nullopt) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> argStore{argv0.value_or(exe)};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<std::string> envStore = env;
        std::vector<char*> argv, envp;
        for (auto& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        m_fds[0] = out[0];
        m_fds[1] = err[0];
    }
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : m_fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    bool started() const { return m_pid > 0; }
    const std::string& out() const { return m_out; }
    const std::string& err() const { return m_err; }

    bool WaitForOutput(const std::string& text, int timeoutMs) {
        const auto start = Clock::now();
        while (m_out.find(text) == std::string::npos) {
            if (MsSince(start) >= timeoutMs || !Pump(100))
                return m_out.find(text) != std::string::npos;
        }
        return true;
    }

    std::string FirstLine(int timeoutMs) {
        WaitForOutput("\n", timeoutMs);
        return m_out.substr(0, m_out.find('\n'));
    }

    void Signal(int sig) {
        if (m_pid > 0)
            ::kill(m_pid, sig);
    }

    // Reads to the end and waits for the exit; a child still running after timeoutMs is
    // killed. The exit status, or -1 when a signal ended it.
    int Finish(int timeoutMs) {
        const auto start = Clock::now();
        while (Pump(100)) {
            if (MsSince(start) >= timeoutMs) {
                ADD_FAILURE() << "still running after " << timeoutMs << " ms; killed";
                ::kill(m_pid, SIGKILL);
                break;
            }
        }
        int raw = 0;
        ::waitpid(m_pid, &raw, 0);
        m_pid = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

  private:
    // Reads what has come; false once both pipes are closed.
    bool Pump(int waitMs) {
        pollfd p[2] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}};
        if (m_fds[0] < 0 && m_fds[1] < 0)
            return false;
        ::poll(p, 2, waitMs);
        std::string* sinks[2] = {&m_out, &m_err};
        for (int i = 0; i < 2; ++i) {
            if (m_fds[i] < 0 || (p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(m_fds[i], buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                ::close(m_fds[i]);
                m_fds[i] = -1;
            }
        }
        return m_fds[0] >= 0 || m_fds[1] >= 0;
    }

    pid_t m_pid = -1;
    int m_fds[2] = {-1, -1};
    std::string m_out, m_err;
};

// kvrt-sim on its pseudo-terminal.
class Sim {
  public:
    explicit Sim(std::vector<std::string> args) : m_child(KVRT_SIM_EXE, args, Environment()) {
        m_path = m_child.FirstLine(5000);
    }
    const std::string& path() const { return m_path; }
    // Ends it when it has not ended by itself; its summary.
    std::string Finish(int* status, bool stop = true) {
        if (stop)
            m_child.Signal(SIGTERM);
        *status = m_child.Finish(10000);
        return m_child.out();
    }

  private:
    static std::vector<std::string> Environment() {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        return env;
    }
    Child m_child;
    std::string m_path;
};

// A machine of its own for each run: the program in a folder with (or without) firmware,
// its settings folder, its runtime folder, no display.
class CommandLine : public ::testing::Test {
  protected:
    CommandLine() {
        std::string tmpl = (fs::temp_directory_path() / "kvrt-cli-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = tmpl + "/";
        fs::create_directories(root + "program");
        fs::create_directories(root + "config/Vornholt Systems");
        ::mkdir((root + "run").c_str(), 0700);
        exe = root + "program/kvrt-update";
        // The program finds its files beside itself, so it runs from a folder of its own.
        if (::link(KVRT_UPDATE_EXE, exe.c_str()) != 0)
            fs::copy_file(KVRT_UPDATE_EXE, exe);
    }
    ~CommandLine() override { fs::remove_all(root); }

    void InstallFirmware() {
        std::ofstream(root + "program/Pellicon_ATZB_Mobile_Module.txt") << "2.32\r\nmodule.bin\r\n";
        std::ofstream(root + "program/module.bin", std::ios::binary) << Firmware();
    }

    static std::string Firmware() {
        std::string image(kFirmwareBytes, '\0');
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>(i * 5 + (i >> 8));
        return image;
    }

    void MapPort(int number, const std::string& device) {
        std::ofstream(SettingsFile()) << "[Ports]\nCOM" << number << "=" << device << "\n";
    }

    std::string SettingsFile() const { return root + "config/Vornholt Systems/kvrt-update.conf"; }

    std::vector<std::string> Environment() const {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
                name != "XDG_CONFIG_HOME" && name != "XDG_RUNTIME_DIR")
                env.push_back(entry);
        }
        env.push_back("XDG_CONFIG_HOME=" + root + "config");
        env.push_back("XDG_RUNTIME_DIR=" + root + "run");
        return env;
    }

    std::unique_ptr<Child> Start(const std::vector<std::string>& args) {
        auto child = std::make_unique<Child>(exe, args, Environment());
        EXPECT_TRUE(child->started());
        return child;
    }

    int Run(const std::vector<std::string>& args) {
        auto child = Start(args);
        const int status = child->Finish(kRunTimeoutMs);
        out = child->out();
        err = child->err();
        return status;
    }

    std::string root;
    std::string exe;
    std::string out, err;
};

#define REQUIRE_SIM()                      \
    if (std::string(KVRT_SIM_EXE).empty()) \
    GTEST_SKIP() << "kvrt-sim is not built"

TEST_F(CommandLine, HeadlessUpdateAgainstKvrtSimExitsZeroAndTracesTheLine) {
    REQUIRE_SIM();
    InstallFirmware();
    const std::string image = root + "received.bin";
    Sim sim({"--exit-on-complete", "--linger=200", "--image=" + image});
    ASSERT_EQ(sim.path().rfind("/dev/pts/", 0), 0u) << sim.path();
    MapPort(7, sim.path());

    const std::string trace = root + "trace.log";
    EXPECT_EQ(Run({"--headless", "/C7", "--trace", trace}), 0) << out << err;
    int simStatus = -1;
    const std::string summary = sim.Finish(&simStatus, false);
    EXPECT_EQ(simStatus, 0) << summary;
    EXPECT_EQ(ReadFile(image), Firmware());

    // On a pipe: plain lines, the result verbatim at the end.
    EXPECT_FALSE(HasControlCharacters(out)) << out;
    EXPECT_NE(out.find("Using serial port COM7 (" + sim.path() + ")\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Page 16 of 16  100%"), std::string::npos) << out;
    ASSERT_GE(out.size(), kSuccessBox.size());
    EXPECT_EQ(out.substr(out.size() - kSuccessBox.size()), kSuccessBox);
    EXPECT_EQ(err, "");

    const std::string log = ReadFile(trace);
    for (const char* expected : {
             " COM7 open\n",
             " COM7 TX 38400 8N1 raw 3C 3C 52 53 3C 23 43 31 34 \"<<RS<#C14\"\n",
             " COM7 TX 38400 8N1 frame prefix \"<$:P\" count 016 header 41 8C 11 EE EE FF FF 00 "
             "00 22 00 46 length 1 payload C0 trailer 00 00\n",
             " COM7 RX 38400 8N1 D0 \"\\xd0\"\n",
             " COM7 TX 38400 8N1 frame prefix \"<$:P\" count 017 header 41 8C 11 EE EE FF FF 00 "
             "00 22 00 46 length 2 payload FF FF trailer 00 00\n",
             " COM7 TX 38400 8N1 raw 3C 57 \"<W\"\n",
         }) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
    }
    const std::string last = " COM7 close\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last);
}

TEST_F(CommandLine, FailedUpdateExitsOne) {
    REQUIRE_SIM();
    InstallFirmware();
    Sim sim({"--reply-byte=1:?"});
    MapPort(7, sim.path());
    EXPECT_EQ(Run({"--headless", "-C7"}), 1) << out << err;
    EXPECT_NE(out.find("Firmware update failed\n[Firmware Update Error]\nInvalid ready response "
                       "from the Pellicon ATZB Mobile Module.     \n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(kSuccessBox), std::string::npos);
}

TEST_F(CommandLine, UpdatesThatCannotBeginExitTwo) {
    // A regular file where the port should be: it exists, so it is offered, but it is no
    // serial device.
    std::ofstream(root + "not-a-tty") << "x";
    MapPort(7, root + "not-a-tty");
    EXPECT_EQ(Run({"--headless", "/C7"}), 2) << out << err;
    EXPECT_NE(out.find("[Pellicon ATZB Mobile Module Update]\nUnable to open the firmware "
                       "description file:"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Begin Update is disabled"), std::string::npos) << out;

    InstallFirmware();
    EXPECT_EQ(Run({"--headless", "/C7"}), 2) << out << err;
    EXPECT_NE(out.find("[Firmware Update Error]\nUnable to open serial port COM7     \n\nCOM7 (" +
                       root + "not-a-tty) is not a serial device."),
              std::string::npos)
        << out;
}

TEST_F(CommandLine, WaitTimeoutWithASilentDeviceCancelsAndExitsThree) {
    REQUIRE_SIM();
    InstallFirmware();
    Sim sim({"--start-delay=-1"});
    MapPort(7, sim.path());
    const auto start = Clock::now();
    EXPECT_EQ(Run({"--headless", "/C7", "--wait-timeout", "1"}), 3) << out << err;
    EXPECT_LT(MsSince(start), 8000);
    EXPECT_NE(out.find("No boot loader within 1 s: cancelling the update.\n"), std::string::npos)
        << out;
    int simStatus = 0;
    const std::string summary = sim.Finish(&simStatus);
    // The Base heard the closing command last.
    EXPECT_NE(summary.find("[<<RS<#C14 @38400] [<W @38400]\n"), std::string::npos) << summary;
    EXPECT_TRUE(fs::is_empty(root + "run/kvrt-update")) << "page file or folder left behind";
}

TEST_F(CommandLine, CtrlCWhileWaitingCancelsAndExitsThree) {
    REQUIRE_SIM();
    InstallFirmware();
    Sim sim({"--start-delay=-1"});
    MapPort(7, sim.path());
    auto child = Start({"--headless", "/C7"});
    ASSERT_TRUE(child->WaitForOutput("Waiting for the", 10000)) << child->out();
    child->Signal(SIGINT);
    EXPECT_EQ(child->Finish(kRunTimeoutMs), 3) << child->out() << child->err();
    EXPECT_NE(child->out().find("Interrupted: cancelling the update.\n"), std::string::npos);
    int simStatus = 0;
    EXPECT_NE(sim.Finish(&simStatus).find("[<W @38400]\n"), std::string::npos);
}

TEST_F(CommandLine, SimulatedModuleRunsAWholeUpdateWithoutTouchingTheSettings) {
    InstallFirmware();
    std::ofstream(SettingsFile()) << "[Settings]\nComPort=9\n";
    EXPECT_EQ(Run({"--simulate", "--headless"}), 0) << out << err;
    EXPECT_EQ(out.rfind("Simulated Pellicon Base with a Mobile Module on COM", 0), 0u) << out;
    EXPECT_NE(out.find("Firmware version  =  2.32\n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - kSuccessBox.size()), kSuccessBox);
    EXPECT_EQ(ReadFile(SettingsFile()), "[Settings]\nComPort=9\n");
}

TEST_F(CommandLine, ListsPortsAsTheWindowOffersThem) {
    std::ofstream(root + "device") << "x";
    MapPort(7, root + "device");
    EXPECT_EQ(Run({"--list-ports"}), 0) << err;
    EXPECT_NE(out.find("COM7 "), std::string::npos) << out;
    EXPECT_NE(out.find(root + "device\n"), std::string::npos) << out;

    EXPECT_EQ(Run({"--simulate", "--list-ports"}), 0) << err;
    EXPECT_NE(out.find(" /dev/pts/"), std::string::npos) << out;
    EXPECT_NE(out.find("Simulated Pellicon Base with a Mobile Module\n"), std::string::npos) << out;
}

// The settings file (here: its port map) follows the program file, not the name it was
// started under.
TEST_F(CommandLine, TheProgramFileNotTheNameItIsStartedUnderChoosesTheSettings) {
    std::ofstream(root + "device") << "x";
    MapPort(7, root + "device");
    const std::string link = root + "program/other-tool";
    ASSERT_EQ(::symlink(exe.c_str(), link.c_str()), 0);
    const struct {
        const char* name;
        std::string path;
        std::optional<std::string> argv0;
    } cases[] = {
        {"through a symlink", link, std::nullopt},
        {"odd argv[0]", exe, std::string("/usr/bin/something.else")},
        {"empty argv[0]", exe, std::string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(c.path, {"--list-ports"}, Environment(), c.argv0);
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.Finish(kRunTimeoutMs), 0) << child.err();
        EXPECT_NE(child.out().find("COM7 "), std::string::npos) << child.out();
    }
    std::vector<std::string> settingsFiles;
    for (const auto& entry : fs::directory_iterator(root + "config/Vornholt Systems"))
        settingsFiles.push_back(entry.path().filename().string());
    EXPECT_EQ(settingsFiles, std::vector<std::string>{"kvrt-update.conf"});
}

TEST_F(CommandLine, CommandLinesItCannotActOnExitTwoWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    const Case cases[] = {
        {{"--wait-timeout", "5"}, "--wait-timeout applies to --headless only"},
        {{"--headless", "--wait-timeout", "soon"}, "--wait-timeout: \"soon\" is not"},
        {{"--trace"}, "--trace needs a file name"},
        {{"--headless", "--trace", "/nonexistent-folder/x.log"}, "cannot write the trace file"},
        {{}, "no display to show the window on; use --headless"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(Run(c.args), 2);
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(Run({"--version"}), 0);
    EXPECT_EQ(out, "Firmware update utility 2.0.0.60\n");
}

}  // namespace

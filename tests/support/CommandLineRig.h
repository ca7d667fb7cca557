#pragma once

// Runs the real kvrt-update executable as a production script runs it, in a folder of its
// own, against kvrt-sim (or its own simulated module) on a pseudo-terminal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace command_line_rig {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kFirmwareBytes = 4096;
constexpr int kRunTimeoutMs = 30000;
inline const std::string kSuccessBox =
    "[Firmware Update Complete]\n"
    "The Pellicon ATZB Mobile Module firmware has been successfully updated.     \n";

inline int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A --headless text output ends with its summary line ("... result=updated exit=0 ..."): the
// output before it, or the whole output (a test failure) when it is not there.
inline std::string BeforeSummary(const std::string& out) {
    const size_t end = out.size() < 2 ? std::string::npos : out.rfind('\n', out.size() - 2);
    const size_t start = end == std::string::npos ? 0 : end + 1;
    if (out.find(" result=", start) == std::string::npos) {
        ADD_FAILURE() << "no summary line at the end:\n" << out;
        return out;
    }
    return out.substr(0, start);
}

// The summary line itself, without its line end.
inline std::string SummaryLine(const std::string& out) {
    std::string line = out.substr(BeforeSummary(out).size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

inline bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

inline bool HasControlCharacters(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n')
            return true;
    }
    return false;
}

// Starts exe with argv (its name first) and env, the file actions and attributes applied
// (either may be null); its process id, or -1.
inline pid_t SpawnProcess(const std::string& exe, std::vector<std::string> argv,
                          std::vector<std::string> env, const posix_spawn_file_actions_t* actions,
                          const posix_spawnattr_t* attr = nullptr) {
    std::vector<char*> argp, envp;
    for (auto& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), actions, attr, argp.data(), envp.data()) != 0)
        return -1;
    return pid;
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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::vector<std::string> argv{argv0.value_or(exe)};
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = SpawnProcess(exe, argv, env, &actions);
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

    // Reads what comes for waitMs; true when the process has not ended by then.
    bool RunningAfter(int waitMs) {
        const auto start = Clock::now();
        while (MsSince(start) < waitMs && Pump(std::max<int>(1, waitMs - MsSince(start))))
            ;
        siginfo_t info{};
        return m_pid > 0 && ::waitid(P_PID, m_pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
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
// its settings folder, its runtime folder, its data folders, no display.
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

    void InstallFirmware(const std::string& folder = "program/",
                         const std::string& version = "2.32") {
        fs::create_directories(root + folder);
        std::ofstream(root + folder + "Pellicon_ATZB_Mobile_Module.txt")
            << version << "\r\nmodule.bin\r\n";
        std::ofstream(root + folder + "module.bin", std::ios::binary) << Firmware();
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
                name != "XDG_CONFIG_HOME" && name != "XDG_RUNTIME_DIR" && name != "XDG_DATA_HOME" &&
                name != "XDG_DATA_DIRS")
                env.push_back(entry);
        }
        env.push_back("XDG_CONFIG_HOME=" + root + "config");
        env.push_back("XDG_RUNTIME_DIR=" + root + "run");
        // No release of the machine's own reaches a run.
        env.push_back("XDG_DATA_HOME=" + root + "data");
        env.push_back("XDG_DATA_DIRS=" + root + "share1:" + root + "share2");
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

    // Sends sig while the program waits for the module to be pressed: the update is cancelled,
    // the program exits 3 and the Base is told to close.
    void SignalWhileWaitingCancels(int sig) {
        InstallFirmware();
        Sim sim({"--start-delay=-1"});
        MapPort(7, sim.path());
        auto child = Start({"--headless", "/C7"});
        ASSERT_TRUE(child->WaitForOutput("Waiting for the", 10000)) << child->out();
        child->Signal(sig);
        EXPECT_EQ(child->Finish(kRunTimeoutMs), 3) << child->out() << child->err();
        EXPECT_NE(child->out().find("Interrupted: cancelling the update.\n"), std::string::npos);
        int simStatus = 0;
        EXPECT_NE(sim.Finish(&simStatus).find("[<W @38400]\n"), std::string::npos);
    }

    std::string root;
    std::string exe;
    std::string out, err;
};

}  // namespace command_line_rig

#define REQUIRE_SIM()                      \
    if (std::string(KVRT_SIM_EXE).empty()) \
    GTEST_SKIP() << "kvrt-sim is not built"

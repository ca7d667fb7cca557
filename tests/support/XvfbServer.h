#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

// An X server of our own (Xvfb, no window manager) for the life of the object. display() is
// ":N" once it accepts clients, empty when Xvfb could not be started.
class XvfbServer {
  public:
    explicit XvfbServer(const char* screen = "1280x1024x24") {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset",
                     "-screen", "0", screen, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        // Xvfb writes its display number and then a line end once it accepts clients; it
        // gives up if the pipe closes before both are written.
        std::string number;
        const auto start = std::chrono::steady_clock::now();
        while (m_pid > 0 && number.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            pollfd p{ready[0], POLLIN, 0};
            char buf[16];
            const ssize_t n = ::poll(&p, 1, 1000) > 0 ? ::read(ready[0], buf, sizeof buf) : 0;
            if (n < 0 || (n == 0 && (p.revents & POLLHUP)))
                break;
            number.append(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
        }
        if (number.find('\n') != std::string::npos)
            m_display = ":" + std::to_string(std::atoi(number.c_str()));
        ::close(ready[0]);
    }
    ~XvfbServer() { Stop(); }

    // Ends the server, as a session that logs out ends it: its clients' connections break.
    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return m_display; }

    // Runs a shell command with DISPLAY set to this server; its standard output.
    std::string Run(const std::string& command) const {
        std::string out;
        const std::string line = "DISPLAY=" + m_display + " " + command;
        if (FILE* p = ::popen(line.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, p))
                out += buffer;
            ::pclose(p);
        }
        return out;
    }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

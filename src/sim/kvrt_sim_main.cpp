// kvrt-sim: a simulated Pellicon Base with a Mobile Module in firmware update mode, on a
// pseudo-terminal, for trying kvrt-update without hardware.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "sim/SimCommandLine.h"
#include "sim/SimModule.h"
#include "sim/SimPty.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr int kExitIncomplete = 3;

bool WriteImage(const std::string& path, const std::vector<uint8_t>& image) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    sim::SimCommandLine commandLine;
    if (!commandLine.Parse(std::vector<std::string>(argv + 1, argv + argc))) {
        std::cerr << "kvrt-sim: " << commandLine.error() << "\n" << sim::SimCommandLine::Usage();
        return kExitUsage;
    }
    const sim::SimToolConfig& config = commandLine.config();
    if (config.help) {
        std::cout << sim::SimCommandLine::Usage();
        return 0;
    }

    // Signals are taken synchronously below; the device thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    sim::SimModule module(config.options);
    sim::SimPty pty(module);
    std::string why;
    if (!pty.Open(&why)) {
        std::cerr << "kvrt-sim: cannot create a pseudo-terminal: " << why << "\n";
        return kExitFailure;
    }
    if (!config.linkPath.empty()) {
        ::unlink(config.linkPath.c_str());
        if (::symlink(pty.SlavePath().c_str(), config.linkPath.c_str()) != 0) {
            std::perror(("kvrt-sim: " + config.linkPath).c_str());
            return kExitFailure;
        }
    }
    std::cout << pty.SlavePath() << std::endl;

    pty.SetWireTime(config.wireTime);
    if (!pty.Start(&why)) {
        std::cerr << "kvrt-sim: " << why << "\n";
        return kExitFailure;
    }

    using Clock = std::chrono::steady_clock;
    Clock::time_point endedAt{};
    bool ended = false;
    while (true) {
        const timespec tick{0, 100'000'000};
        const int sig = sigtimedwait(&signals, nullptr, &tick);
        if (sig > 0)
            break;
        if (!config.exitOnComplete)
            continue;
        bool over = pty.Disconnected();
        pty.WithModule([&over](const sim::SimModule& m) { over = over || m.loader().completed(); });
        if (over && !ended) {
            ended = true;
            endedAt = Clock::now();
        }
        if (ended && Clock::now() - endedAt >= std::chrono::milliseconds(config.lingerMs))
            break;
    }
    pty.Stop();

    bool completed = false;
    std::vector<uint8_t> image;
    pty.WithModule([&](const sim::SimModule& m) {
        std::cout << m.Summary();
        completed = m.loader().completed();
        image = m.loader().image();
    });
    std::cout.flush();
    int status = completed ? 0 : kExitIncomplete;
    if (!config.imagePath.empty() && !WriteImage(config.imagePath, image)) {
        std::cerr << "kvrt-sim: cannot write " << config.imagePath << "\n";
        status = kExitFailure;
    }
    if (!config.linkPath.empty())
        ::unlink(config.linkPath.c_str());
    return status;
}

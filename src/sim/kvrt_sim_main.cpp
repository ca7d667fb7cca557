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

// Exit status for a bad command line.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
// Exit status when the run ended without every module completing.
constexpr int kExitIncomplete = 3;

// Truncates the file; false when opening or writing failed.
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
    // Blocked before Start creates the device thread, so the thread inherits the mask and the
    // signals stay pending for sigtimedwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writes to a closed pipe then fail with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    sim::SimModule module(config.modules);
    sim::SimPty pty(module);
    std::string why;
    if (!pty.Open(&why)) {
        std::cerr << "kvrt-sim: cannot create a pseudo-terminal: " << why << "\n";
        return kExitFailure;
    }
    if (!config.linkPath.empty() && !pty.SetLink(config.linkPath, &why)) {
        std::cerr << "kvrt-sim: " << why << "\n";
        return kExitFailure;
    }
    // Printed and flushed so whoever started the simulator can open the terminal.
    std::cout << pty.SlavePath() << std::endl;
    uint64_t terminals = pty.Terminals();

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
        // Returns a signal number, or -1 when the 100 ms tick passes.
        const int sig = sigtimedwait(&signals, nullptr, &tick);
        if (sig > 0)
            break;
        // The Base plugged in again after a lost line, on a terminal that may have the
        // lost one's number.
        if (!pty.Disconnected() && pty.Terminals() != terminals) {
            terminals = pty.Terminals();
            std::cout << pty.SlavePath() << std::endl;
        }
        if (!config.exitOnComplete)
            continue;
        bool over = false;
        pty.WithModule([&over](const sim::SimModule& m) { over = m.Over(); });
        // Records only the first time the run is over; the loop then lingers lingerMs before
        // quitting.
        if (over && !ended) {
            ended = true;
            endedAt = Clock::now();
        }
        if (ended && Clock::now() - endedAt >= std::chrono::milliseconds(config.lingerMs))
            break;
    }
    // Stopped before the module is read so the summary and images are final.
    pty.Stop();

    bool completed = false;
    std::vector<std::vector<uint8_t>> images;
    pty.WithModule([&](const sim::SimModule& m) {
        std::cout << m.Summary();
        completed = m.AllCompleted();
        for (int number = 1; number <= m.moduleCount(); ++number)
            images.push_back(m.loader(number).image());
    });
    std::cout.flush();
    int status = completed ? 0 : kExitIncomplete;
    for (size_t i = 0; i < images.size(); ++i) {
        // One path per module, in module order; an empty path writes nothing.
        const std::string& imagePath = config.imagePaths[i];
        if (!imagePath.empty() && !WriteImage(imagePath, images[i])) {
            std::cerr << "kvrt-sim: cannot write " << imagePath << "\n";
            status = kExitFailure;
        }
    }
    return status;
}

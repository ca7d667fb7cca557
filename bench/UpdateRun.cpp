/*
 * Runs the updater program once as a child process against one simulated module on a pty with wire
 * time. It reports wall time, CPU time, peak resident memory and whether the module received the
 * padded image. Image produces a fixed pseudo-random sequence, so the same size always gives the
 * same bytes. With a positive stopAfterPages the child is killed once the module has accepted that
 * many pages, and the success check at the end is skipped.
 */
#include "UpdateRun.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "BenchFolder.h"
#include "UpdaterProcess.h"
#include "sim/SimModule.h"
#include "sim/SimPty.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// The simulated Base's port in the updater's settings file.
constexpr int kPort = UpdaterProcess::kPort;

// A whole update of the largest image takes hours; anything above this has hung.
constexpr auto kRunLimit = std::chrono::minutes(10);

// Peak resident set of a running process, from the kernel's own high-water mark of its
// address space (the rusage figure would include the parent's, inherited through the spawn).
long PeakRssKiB(pid_t pid) {
    // Returns 0 when the status file cannot be read or has no VmHWM line, and the caller keeps the
    // maximum of its readings.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

double Seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

}  // namespace

std::string UpdateRun::Image(size_t size) {
    std::string image(size, '\0');
    // A linear congruential generator with a fixed seed. Each byte takes bits 23 to 30 of the new
    // state.
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        image[i] = static_cast<char>(x >> 23);
    }
    return image;
}

UpdateRun::Result UpdateRun::Run(const std::string& updater, size_t imageBytes,
                                 int stopAfterPages) {
    Result result;
    BenchFolder root;
    if (!root.ok()) {
        result.problem = "no temporary folder";
        return result;
    }
    const std::string image = Image(imageBytes);
    UpdaterProcess updaterProcess(root, updater, image);
    if (!updaterProcess.problem().empty()) {
        result.problem = updaterProcess.problem();
        return result;
    }
    sim::SimOptions options;
    options.requireSetup = true;
    sim::SimModule module(options);
    sim::SimPty pty(module);
    std::string why;
    if (!pty.Open(&why)) {
        result.problem = why;
        return result;
    }
    pty.SetWireTime(true);
    pty.SetRecorder([&result](const sim::SimPty::LineRecord& r) { result.trace.Add(r); });
    if (!pty.Start(&why)) {
        result.problem = why;
        return result;
    }

    updaterProcess.MapPort(pty.SlavePath());
    // Its report goes to a file, read only when the run went wrong.
    const std::string log = root.Sub("log") + "output.txt";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // stderr is duplicated from the stdout just opened on the log, so both land in one file. The
    // open therefore has to come first in the action list.
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    const auto started = Clock::now();
    const bool spawned = updaterProcess.Start({"--headless", "/C" + std::to_string(kPort)}, &files);
    posix_spawn_file_actions_destroy(&files);
    const pid_t pid = updaterProcess.pid();
    if (!spawned) {
        result.problem = "cannot start the updater";
        return result;
    }

    // WaitUntil gets the whole run limit, in ms. The peak is read while the child is still
    // running, just before it is killed.
    if (stopAfterPages > 0) {
        const bool reached = pty.WaitUntil(
            [stopAfterPages](const sim::SimModule& m) {
                return m.loader().pagesAccepted() >= stopAfterPages;
            },
            static_cast<int>(std::chrono::milliseconds(kRunLimit).count()));
        if (!reached)
            result.problem = "the module did not get the first pages";
        result.maxRssKiB = PeakRssKiB(pid);
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    rusage usage{};
    for (;;) {
        // The last reading before the exit stands: nothing grows once the final box is shown.
        result.maxRssKiB = std::max(result.maxRssKiB, PeakRssKiB(pid));
        // wait4 fills in the child's own resource usage when it reaps the child, so the CPU figure
        // does not include this process.
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0) {
            result.problem = "lost the updater";
            break;
        }
        if (Clock::now() - started > kRunLimit) {
            ::kill(pid, SIGKILL);
            result.problem = "the update did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Includes the time spent waiting for a killed child to be reaped.
    result.wallS = std::chrono::duration<double>(Clock::now() - started).count();
    pty.Stop();

    result.cpuS = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    result.updated = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pty.WithModule([&](const sim::SimModule& m) {
        result.pagesAccepted = m.loader().pagesAccepted();
        std::string padded = image;
        padded.append((256 - padded.size() % 256) % 256, '\xFF');
        result.imageOk = m.loader().completed() && std::string(m.loader().image().begin(),
                                                               m.loader().image().end()) == padded;
    });
    // Only a full run with no earlier problem is judged here. The last 2000 characters of the log
    // go into the problem text.
    if (result.problem.empty() && stopAfterPages == 0 && !(result.updated && result.imageOk)) {
        std::ifstream in(log);
        std::string output{std::istreambuf_iterator<char>(in), {}};
        if (output.size() > 2000)
            output = "..." + output.substr(output.size() - 2000);
        result.problem = "the update did not succeed:\n" + output;
    }
    return result;
}

}  // namespace bench

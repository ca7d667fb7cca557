/*
 * Measures how long the updater's station mode takes between two modules, once for real and once
 * as a lower bound. Run starts the updater as a child process against the simulated multi-module
 * Base on a pty. It stamps each module's "waiting" event as the line arrives on a pipe and pairs
 * those stamps with the end-marker frames recorded off the line. It also counts the modules that
 * ended up holding the exact padded image. VirtualFloor runs the same station logic in this
 * process on a virtual clock and line. It reads the same interval from the JSON events and the
 * line's write log.
 */
#include "StationRun.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "BenchFolder.h"
#include "LineTrace.h"
#include "SinglePortList.h"
#include "UpdateRun.h"
#include "UpdaterProcess.h"
#include "headless/HeadlessRunner.h"
#include "headless/RunPort.h"
#include "platform/Platform.h"
#include "platform/clock/VirtualClock.h"
#include "platform/desktop/WindowPoster.h"
#include "platform/output/StreamOutputSink.h"
#include "platform/serial/VirtualSerialLine.h"
#include "platform/settings/MemorySettingsStore.h"
#include "sim/SimModule.h"
#include "sim/SimPty.h"
#include "sim/SimVirtualLink.h"
#include "ui/KVRT_UpdateDlg.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPort = UpdaterProcess::kPort;
constexpr auto kRunLimit = std::chrono::minutes(10);
// Run looks only for this string's first byte among the host's bytes, while VirtualFloor compares
// whole writes with the full string.
constexpr char kWakeUp[] = "\x1b$:U9";

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The module of a "waiting" event line of --json, 0 for any other line.
int WaitingModule(const std::string& line) {
    if (line.find("\"event\":\"waiting\"") == std::string::npos)
        return 0;
    const size_t at = line.find("\"module\":");
    // Parses the number right after the "module": key. A missing key gives 0, which callers treat
    // as not a waiting line, so module 0 is never recorded.
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 9);
}

bool IsEndMarkerFrame(const std::vector<uint8_t>& bytes) {
    // Matches a whole written frame with the payload 0xFF 0xFF: 22 bytes of framing plus 2, with
    // length byte 2 at index 19 and the payload at 20 and 21.
    return bytes.size() == 24 && bytes[19] == 2 && bytes[20] == 0xFF && bytes[21] == 0xFF;
}

// A desktop with no other program's windows.
class NoWindows : public plat::WindowPoster {
  public:
    std::vector<Window> TopLevelWindows() override { return {}; }
    bool Post(uint64_t, uint32_t, uint64_t, int64_t) override { return false; }
};

}  // namespace

StationRun::Result StationRun::Run(const std::string& updater, int modules, size_t imageBytes) {
    Result result;
    BenchFolder root;
    if (!root.ok()) {
        result.problem = "no temporary folder";
        return result;
    }
    const std::string image = UpdateRun::Image(imageBytes);
    UpdaterProcess updaterProcess(root, updater, image);
    if (!updaterProcess.problem().empty()) {
        result.problem = updaterProcess.problem();
        return result;
    }
    // As kvrt-sim --modules=N --require-setup --wire-time: each module is put into its
    // update mode at once after the Base's set-up, so that the station's first poll finds it.
    sim::SimOptions options;
    options.requireSetup = true;
    // The same options are copied for each of the `modules` modules.
    sim::SimModule module(std::vector<sim::SimOptions>(static_cast<size_t>(modules), options));
    sim::SimPty pty(module);
    LineTrace trace;
    std::string why;
    if (!pty.Open(&why)) {
        result.problem = why;
        return result;
    }
    pty.SetWireTime(true);
    // Every byte record is appended to the trace. The trace is read only after the pty has
    // stopped.
    pty.SetRecorder([&trace](const sim::SimPty::LineRecord& r) { trace.Add(r); });
    if (!pty.Start(&why)) {
        result.problem = why;
        return result;
    }
    updaterProcess.MapPort(pty.SlavePath());

    // Its events come through a pipe and are stamped as they arrive; the rest goes to a file.
    int out[2];
    // With O_CLOEXEC the child gets the write end only through the dup2 onto its stdout, so the
    // reader sees end of file once the updater closes its output.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        result.problem = "no pipe";
        return result;
    }
    const std::string log = root.Sub("log") + "errors.txt";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool spawned =
        updaterProcess.Start({"--headless", "--station", "--json", "--count",
                              std::to_string(modules), "/C" + std::to_string(kPort)},
                             &files);
    posix_spawn_file_actions_destroy(&files);
    const pid_t pid = updaterProcess.pid();
    ::close(out[1]);
    if (!spawned) {
        ::close(out[0]);
        result.problem = "cannot start the updater";
        return result;
    }

    // The arrival of each module's "waiting" event; this thread has the bench's priority.
    std::map<int, int64_t> armedNs;
    std::string events;
    // Each chunk is stamped when it is read, so every line in one chunk gets the same time.
    // emplace keeps the first stamp if a module reports waiting twice. armedNs and events are read
    // only after join.
    std::thread reader([&] {
        std::string pending;
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
            const int64_t now = NowNs();
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (const int k = WaitingModule(line))
                    armedNs.emplace(k, now);
                events += line + "\n";
            }
        }
    });
    const auto started = Clock::now();
    int status = 0;
    // Polls every 20 ms. Past the limit the child is killed, and the loop goes on until waitpid
    // reaps it, with the problem already set.
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0) {
            result.problem = "lost the updater";
            break;
        }
        if (Clock::now() - started > kRunLimit) {
            ::kill(pid, SIGKILL);
            result.problem = "the station did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    ::close(out[0]);
    pty.Stop();

    std::string padded = image;
    // The expected contents of each loader: the image padded with 0xFF to whole 256-byte pages.
    padded.append((256 - padded.size() % 256) % 256, '\xFF');
    pty.WithModule([&](const sim::SimModule& m) {
        for (int k = 1; k <= m.moduleCount(); ++k) {
            const sim::SimBootLoader& loader = m.loader(k);
            if (loader.completed() &&
                std::string(loader.image().begin(), loader.image().end()) == padded)
                ++result.modulesUpdated;
        }
    });
    std::vector<int64_t> endMarkers;
    for (const LineTrace::Frame& f : trace.HostFrames()) {
        if (f.payload == std::vector<uint8_t>{0xFF, 0xFF})
            endMarkers.push_back(f.firstAtNs);
    }
    // For module k+1 the interval runs from the k-th end marker written to module k+1's waiting
    // event. With 3 modules, k is 1 and then 2, which needs end markers 1 and 2 and waiting events
    // for modules 2 and 3. The loop stops at the first one missing.
    for (int k = 1; k < modules; ++k) {
        const auto armed = armedNs.find(k + 1);
        if (static_cast<size_t>(k) > endMarkers.size() || armed == armedNs.end())
            break;
        result.readyS.push_back(static_cast<double>(armed->second - endMarkers[k - 1]) / 1e9);
        // The set-up is timed from the first host byte equal to the wake-up string's first byte
        // that was read after that end marker.
        if (const auto setUp = trace.HostByteAfter(kWakeUp[0], endMarkers[k - 1]))
            result.setUpS.push_back(static_cast<double>(armed->second - *setUp) / 1e9);
    }
    const bool updated = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // A usable run needs a clean exit, every module updated and one ready time for each module
    // after the first. Otherwise the problem text is the last 2000 characters of the events
    // followed by the whole error file.
    if (result.problem.empty() && (!updated || result.modulesUpdated != modules ||
                                   result.readyS.size() != static_cast<size_t>(modules - 1))) {
        std::ifstream in(log);
        const std::string errors{std::istreambuf_iterator<char>(in), {}};
        result.problem = "the station did not update every module (" +
                         std::to_string(result.modulesUpdated) + " of " + std::to_string(modules) +
                         "):\n" + events.substr(events.size() > 2000 ? events.size() - 2000 : 0) +
                         errors;
    }
    return result;
}

StationRun::Floor StationRun::VirtualFloor(size_t imageBytes) {
    Floor floor;
    BenchFolder root;
    if (!root.ok()) {
        floor.problem = "no temporary folder";
        return floor;
    }
    const std::string program = root.Sub("program");
    UpdaterProcess::WriteRelease(program, UpdateRun::Image(imageBytes));

    plat::VirtualClock clock;
    plat::VirtualSerialLine line(clock);
    line.SetWireTime(true);
    line.AddPort(1, "/dev/ttyV1");
    SinglePortList ports("/dev/ttyV1");
    plat::MemorySettingsStore settings;
    NoWindows windows;
    plat::Platform platform{clock, line, ports, settings, windows};
    sim::SimOptions options;
    options.requireSetup = true;
    // Two modules give exactly one interval between modules.
    sim::SimModule module(std::vector<sim::SimOptions>(2, options));
    sim::SimVirtualLink link(line, module);
    link.PowerOn();

    CHeadlessRunner::Options run;
    run.json = true;
    run.station = CHeadlessRunner::Station{2, false};
    run.port = CRunPort::ForHeadless(1, -1, ports.Enumerate());
    std::ostringstream out;
    plat::StreamOutputSink sink(out);
    int status = -1;
    {
        CKVRT_UpdateDlg window(platform, 1);
        window.m_strProgramDir = program;
        window.m_strTempDir = root.Sub("temp");
        CHeadlessRunner runner(clock, sink, run);
        status = runner.Run(window);
    }

    // The events are stamped in ms since the run began, which is the clock's start.
    int64_t armed = -1;
    std::istringstream events(out.str());
    for (std::string event; std::getline(events, event);) {
        // Keeps the t_ms of the last waiting event of module 2. Below, its difference from the
        // line's write times is divided by 1000 to give seconds.
        if (WaitingModule(event) == 2) {
            const size_t at = event.find("\"t_ms\":");
            armed = std::atoll(event.c_str() + at + 7);
        }
    }
    int64_t endMarker = -1, setUp = -1;
    for (const plat::VirtualSerialLine::Event& e : line.events()) {
        if (e.kind != plat::VirtualSerialLine::Event::Write)
            continue;
        // Takes the first write that is an end-marker frame, then the first later write that
        // equals the whole wake-up string.
        if (endMarker < 0 && IsEndMarkerFrame(e.bytes))
            endMarker = static_cast<int64_t>(e.time);
        else if (endMarker >= 0 && setUp < 0 &&
                 std::string(e.bytes.begin(), e.bytes.end()) == kWakeUp)
            setUp = static_cast<int64_t>(e.time);
    }
    if (status != 0 || armed < 0 || endMarker < 0 || setUp < 0) {
        floor.problem = "the station on the virtual line did not update two modules:\n" + out.str();
        return floor;
    }
    floor.endToReadyS = static_cast<double>(armed - endMarker) / 1000;
    floor.setUpS = static_cast<double>(armed - setUp) / 1000;
    return floor;
}

}  // namespace bench

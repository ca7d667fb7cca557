// kvrt-bench: measures a whole update against the simulated Base on a pty with wire time,
// the pause accuracy the device sees, the updater's CPU share and peak memory, the page file
// conversion beside cp, and a station's time from one module to the next. Prints one table.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ConversionBench.h"
#include "StationRun.h"
#include "UpdateRun.h"

namespace {

// 256 pages of 256 bytes, as the first row of the table states.
constexpr size_t kSmallImage = 64 * 1024;
// 16 MiB would need 65536 pages; page numbers stop at 65534, so this is the largest image
// the protocol can carry.
constexpr size_t kLargeImage = 16 * 1024 * 1024 - 256;
// Both stopped runs end once the module has accepted this many pages, so the small and the large
// image are compared at the same point of the transfer.
constexpr int kPagesBeforeStop = 16;
// A station of several modules with short images: the time between modules is measured.
constexpr int kStationModules = 5;
// Two pages per module keep each update short, so the time between modules weighs most in a
// station run.
constexpr size_t kStationImage = 2 * 256;
constexpr double kMs = 1e-6;  // ns to ms

// Takes a copy, so sorting leaves the caller's vector alone; for an even count it averages the
// middle two, e.g. {1, 2, 3, 4} gives (2 + 3) / 2 = 2.5. An empty vector gives 0.
double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value below which the given share of the values lie.
double Percentile(std::vector<double> v, double share) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // The index is share times the count, rounded down and clamped to the last element: 10 values
    // at 0.9 give v[9], the largest, and 5 values at 0.99 give v[4].
    const size_t i =
        std::min(v.size() - 1, static_cast<size_t>(share * static_cast<double>(v.size())));
    return v[i];
}

double Min(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

double Max(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// CPU time the hypervisor gave to others while this machine's processors wanted it.
double StealSeconds() {
    // The first line of /proc/stat sums all processors: the label cpu, then user, nice, system,
    // idle, iowait, irq, softirq and steal in clock ticks, so v[7] is steal; dividing by the tick
    // rate gives seconds.
    std::ifstream in("/proc/stat");
    std::string cpu;
    long long v[8] = {};
    in >> cpu;
    for (long long& x : v)
        in >> x;
    return static_cast<double>(v[7]) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The first three fields of /proc/loadavg are the 1, 5 and 15 minute load averages, kept as text.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// One line of the printed table; a verdict of -1 leaves the last column empty, 1 prints met and 0
// prints MISSED.
struct Row {
    std::string figure, goal, measured;
    int verdict;  // 1 met, 0 missed, -1 no goal
};

// Every call passes three doubles and snprintf reads only those its format names, so counts are
// passed as doubles and printed with %.0f; text longer than 127 characters is cut.
std::string Format(const char* fmt, double a, double b = 0, double c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, fmt, a, b, c);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool verbose = false;
    bool stationOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else if (std::strcmp(argv[i], "--station-only") == 0) {
            stationOnly = true;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is no number, which the max turns into one run.
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: kvrt-bench [--runs N] [--verbose] [--station-only]\n"
                         "Measures whole updates against the simulated Base on a pty (38400 baud, "
                         "wire time) and prints medians of N runs (default 5).\n");
            return 2;
        }
    }
    // The simulated device time-stamps what it reads; a busy machine must not delay it, or
    // it would see pauses that the updater did not make. Its thread inherits this policy;
    // the updater is started with the normal one.
    const sched_param realtime{20};
    // This fails without the privilege for real-time scheduling; the bench then goes on at normal
    // priority and the header line says so.
    const bool observerRealtime = ::sched_setscheduler(0, SCHED_FIFO, &realtime) == 0;
    const std::string loadBefore = LoadAverage();
    const double stealBefore = StealSeconds();
    const std::string updater = KVRT_UPDATE_EXE;
    // 10'000'000'000 / 38400 is 260416 ns, the time of one ten-bit character at 38400 baud.
    const bench::LineTrace::Wire wire{10'000'000'000LL / 38400, 5'000'000, 5'000'000};

    std::vector<double> ratio, transferS, floorS, nominalS, cpuShare, rssSmall, pauses;
    int failures = 0;
    // With --station-only the upper bound is 0, so this loop, the stopped runs and the conversion
    // runs are skipped; the station runs below still happen.
    for (int run = 1; run <= (stationOnly ? 0 : runs); ++run) {
        std::fprintf(stderr, "update %d of %d (64 KiB)...\n", run, runs);
        bench::UpdateRun::Result r = bench::UpdateRun::Run(updater, kSmallImage, 0);
        std::string why = r.problem;
        // A run whose problem is set is not analysed, so why keeps that problem; otherwise
        // AnalyseTransfer may put its own reason in why.
        auto transfer = why.empty() ? r.trace.AnalyseTransfer(wire, &why) : std::nullopt;
        if (!transfer) {
            std::fprintf(stderr, "  run %d not usable: %s\n", run, why.c_str());
            ++failures;
            continue;
        }
        // Trace times are in ns: times kMs gives ms, and dividing by 1000 gives the seconds stored
        // below, e.g. 7,000,000,000 ns is 7000 ms and 7 s.
        const double t = (transfer->endNs - transfer->startNs) * kMs;
        transferS.push_back(t / 1000);
        floorS.push_back(transfer->floorNs * kMs / 1000);
        nominalS.push_back(transfer->nominalFloorNs * kMs / 1000);
        // Both sides are in ms, so the ratio has no unit; 1.0 would mean the updater took exactly
        // the protocol floor.
        ratio.push_back(t / (transfer->floorNs * kMs));
        // User plus system time of the child over its wall time, e.g. 0.1 s of CPU in 10 s gives
        // 0.01.
        cpuShare.push_back(r.cpuS / r.wallS);
        rssSmall.push_back(r.maxRssKiB / 1024.0);
        // Each error is in ns; in verbose mode a pause shorter than its value, or more than
        // 2,000,000 ns (2 ms) longer, is printed.
        const std::vector<int64_t> errors = r.trace.PauseErrors();
        for (size_t i = 0; i < errors.size(); ++i) {
            pauses.push_back(errors[i] * kMs);
            if (verbose && (errors[i] < 0 || errors[i] > 2'000'000))
                std::fprintf(stderr, "  pause %zu off by %.3f ms\n", i, errors[i] * kMs);
        }
        if (verbose) {
            std::vector<double> reaction;
            for (int64_t ns : r.trace.ReactionTimes())
                reaction.push_back(ns * kMs);
            std::fprintf(stderr,
                         "  reply to next page: median %.3f ms, 90%% %.3f ms, max %.3f ms\n",
                         Median(reaction), Percentile(reaction, 0.9), Max(reaction));
        }
        std::fprintf(stderr, "  transfer %.3f s, floor %.3f s, CPU %.3f s of %.3f s, %ld KiB\n",
                     t / 1000, transfer->floorNs * kMs / 1000, r.cpuS, r.wallS, r.maxRssKiB);
    }

    std::vector<double> rssLarge, rssSmallStopped;
    // Stopped runs are capped at three, each with both image sizes, so at most six updates.
    for (int run = 1; run <= (stationOnly ? 0 : std::min(runs, 3)); ++run) {
        for (size_t size : {kSmallImage, kLargeImage}) {
            std::fprintf(stderr, "update stopped after %d pages (%zu bytes)...\n", kPagesBeforeStop,
                         size);
            bench::UpdateRun::Result r = bench::UpdateRun::Run(updater, size, kPagesBeforeStop);
            if (!r.problem.empty()) {
                std::fprintf(stderr, "  not usable: %s\n", r.problem.c_str());
                ++failures;
                continue;
            }
            (size == kSmallImage ? rssSmallStopped : rssLarge).push_back(r.maxRssKiB / 1024.0);
        }
    }

    std::vector<double> convertMBs, copyMBs, share;
    for (int run = 1; run <= (stationOnly ? 0 : runs); ++run) {
        std::string why;
        // The second argument is false on odd runs and true on even ones, so the two cases
        // alternate.
        auto times = bench::ConversionBench::RunOnce(kLargeImage, run % 2 == 0, &why);
        if (!times) {
            std::fprintf(stderr, "conversion run %d not usable: %s\n", run, why.c_str());
            ++failures;
            continue;
        }
        // Decimal megabytes: 16,776,960 bytes is about 16.78 MB, so a conversion taking 0.5 s
        // gives about 33.6 MB/s.
        const double mb = kLargeImage / 1e6;
        convertMBs.push_back(mb / times->convertS);
        copyMBs.push_back(mb / times->copyS);
        // For the same size, copyS over convertS equals conversion throughput over cp throughput,
        // e.g. cp in 1 s and conversion in 1.25 s give 0.8.
        share.push_back(times->copyS / times->convertS);
    }

    std::vector<double> readyS, setUpS;
    // Runs even with --station-only, with the same count of runs.
    for (int run = 1; run <= runs; ++run) {
        std::fprintf(stderr, "station of %d modules %d of %d...\n", kStationModules, run, runs);
        const bench::StationRun::Result r =
            bench::StationRun::Run(updater, kStationModules, kStationImage);
        if (!r.problem.empty()) {
            std::fprintf(stderr, "  not usable: %s\n", r.problem.c_str());
            ++failures;
            continue;
        }
        setUpS.insert(setUpS.end(), r.setUpS.begin(), r.setUpS.end());
        for (double s : r.readyS) {
            readyS.push_back(s);
            std::fprintf(stderr, "  end marker to the next module's wait armed: %.3f s\n", s);
        }
    }
    // Taken once from the image size, so every station gap is divided by the same floor.
    const bench::StationRun::Floor floor = bench::StationRun::VirtualFloor(kStationImage);
    if (!floor.problem.empty()) {
        std::fprintf(stderr, "station floor not usable: %s\n", floor.problem.c_str());
        ++failures;
    }
    std::vector<double> readyRatio;
    // A floor of 0 or less gives a ratio of 0 rather than dividing by it.
    for (double s : readyS)
        readyRatio.push_back(floor.endToReadyS > 0 ? s / floor.endToReadyS : 0);

    // Against the Base set-up's pauses alone: the end of the previous module's update adds
    // 220 ms of pauses of its own that a station must keep, so this cannot reach 1.10.
    std::vector<double> readyToSetUpPauses;
    for (double s : readyS)
        readyToSetUpPauses.push_back(floor.setUpS > 0 ? s / floor.setUpS : 0);

    std::vector<Row> rows;
    // Each goal check below also requires its vector to be non-empty, so the 0 the helpers return
    // for no data cannot count as met.
    auto verdict = [](bool met) { return met ? 1 : 0; };
    if (!stationOnly) {
        rows.push_back({"Transfer, 64 KiB (256 pages), start byte to end marker", "",
                        Format("%.3f s", Median(transferS)), -1});
        rows.push_back({"Protocol floor (ideal host, same line and device)", "",
                        Format("%.3f s (nominal %.3f s)", Median(floorS), Median(nominalS)), -1});
        rows.push_back({"Transfer / floor", "<= 1.02",
                        Format("%.4f (%.4f..%.4f)", Median(ratio), Min(ratio), Max(ratio)),
                        verdict(!ratio.empty() && Median(ratio) <= 1.02)});
        rows.push_back({"CPU / wall of the updater, whole update", "<= 0.02",
                        Format("%.4f (%.4f..%.4f)", Median(cpuShare), Min(cpuShare), Max(cpuShare)),
                        verdict(!cpuShare.empty() && Median(cpuShare) <= 0.02)});
        // The count of pauses is a size_t converted to double to fit Format.
        rows.push_back({Format("Pause - its value, minimum (%.0f pauses)", pauses.size()),
                        ">= 0 ms", Format("%.3f ms", Min(pauses)),
                        verdict(!pauses.empty() && Min(pauses) >= 0)});
        rows.push_back({"Pause - its value, median", "< 1 ms", Format("%.3f ms", Median(pauses)),
                        verdict(!pauses.empty() && Median(pauses) < 1)});
        rows.push_back({"Pause - its value, 99th percentile", "",
                        Format("%.3f ms", Percentile(pauses, 0.99)), -1});
        rows.push_back({"Pause - its value, maximum", "< 2 ms", Format("%.3f ms", Max(pauses)),
                        verdict(!pauses.empty() && Max(pauses) < 2)});
        rows.push_back(
            {"Peak RSS, 64 KiB image, whole update", "", Format("%.2f MiB", Median(rssSmall)), -1});
        rows.push_back({Format("Peak RSS, 64 KiB image, first %.0f pages", kPagesBeforeStop), "",
                        Format("%.2f MiB", Median(rssSmallStopped)), -1});
        rows.push_back(
            {Format("Peak RSS, 16 MiB - 256 B image, first %.0f pages", kPagesBeforeStop), "",
             Format("%.2f MiB", Median(rssLarge)), -1});
        // Both sets are medians of runs stopped after 16 pages, so the difference shows what the
        // larger image adds to peak memory.
        const double rssDiff = Median(rssLarge) - Median(rssSmallStopped);
        rows.push_back({"Peak RSS difference, 16 MiB - 64 KiB", "<= 1 MiB",
                        Format("%.2f MiB", rssDiff),
                        verdict(!rssLarge.empty() && !rssSmallStopped.empty() && rssDiff <= 1)});
        rows.push_back({"Page file conversion, 16 MiB - 256 B", "",
                        Format("%.0f MB/s", Median(convertMBs)), -1});
        rows.push_back({"cp of the same file", "", Format("%.0f MB/s", Median(copyMBs)), -1});
        rows.push_back({"Conversion / cp throughput", ">= 0.8",
                        Format("%.2f (%.2f..%.2f)", Median(share), Min(share), Max(share)),
                        verdict(!share.empty() && Median(share) >= 0.8)});
    }
    // This row and the ones after it are printed even with --station-only.
    rows.push_back({Format("Station of %.0f modules, end marker to the next module's wait armed "
                           "(%.0f gaps)",
                           kStationModules, static_cast<double>(readyS.size())),
                    "", Format("%.3f s (%.3f..%.3f)", Median(readyS), Min(readyS), Max(readyS)),
                    -1});
    rows.push_back({"  of that, the next module's Base set-up (its first command to armed)", "",
                    Format("%.3f s (%.3f..%.3f)", Median(setUpS), Min(setUpS), Max(setUpS)), -1});
    rows.push_back({"The pauses the code takes there (virtual clock, wire time)", "",
                    Format("%.3f s (the Base set-up %.3f s)", floor.endToReadyS, floor.setUpS),
                    -1});
    rows.push_back(
        {"Station: end marker to ready / its pauses", "<= 1.10",
         Format("%.4f (%.4f..%.4f)", Median(readyRatio), Min(readyRatio), Max(readyRatio)),
         verdict(!readyRatio.empty() && Median(readyRatio) <= 1.10)});
    rows.push_back({"Station: end marker to ready / the Base set-up's pauses alone", "<= 1.10",
                    Format("%.4f (%.4f..%.4f)", Median(readyToSetUpPauses), Min(readyToSetUpPauses),
                           Max(readyToSetUpPauses)),
                    verdict(!readyToSetUpPauses.empty() && Median(readyToSetUpPauses) <= 1.10)});

    std::printf("kvrt-bench: %d runs, medians (min..max); 38400 baud with wire time\n", runs);
    std::printf(
        "load average before %s, after %s; CPU time stolen by the hypervisor %.2f s; "
        "device side %s\n\n",
        loadBefore.c_str(), LoadAverage().c_str(), StealSeconds() - stealBefore,
        observerRealtime ? "real-time (SCHED_FIFO)" : "at normal priority");
    // A Markdown table; each row's verdict becomes met, MISSED or nothing in the last column.
    std::printf("| Figure | Goal | Measured | |\n|---|---|---|---|\n");
    for (const Row& row : rows) {
        std::printf("| %s | %s | %s | %s |\n", row.figure.c_str(), row.goal.c_str(),
                    row.measured.c_str(), row.verdict < 0 ? "" : (row.verdict ? "met" : "MISSED"));
    }
    if (failures > 0)
        std::printf("\n%d run(s) were not usable; see the messages above.\n", failures);
    // Exit status 1 when any run was not usable, even if every goal was met; 0 otherwise.
    return failures > 0 ? 1 : 0;
}

// kvrt-bench: measures a whole update against the simulated Base on a pty with wire time,
// the pause accuracy the device sees, the updater's CPU share and peak memory, and the page
// file conversion beside cp. Prints one table.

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
#include "UpdateRun.h"

namespace {

constexpr size_t kSmallImage = 64 * 1024;
// 16 MiB would need 65536 pages; page numbers stop at 65534, so this is the largest image
// the protocol can carry.
constexpr size_t kLargeImage = 16 * 1024 * 1024 - 256;
constexpr int kPagesBeforeStop = 16;
constexpr double kMs = 1e-6;  // ns to ms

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

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Row {
    std::string figure, goal, measured;
    int verdict;  // 1 met, 0 missed, -1 no goal
};

std::string Format(const char* fmt, double a, double b = 0, double c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, fmt, a, b, c);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: kvrt-bench [--runs N] [--verbose]\n"
                         "Measures whole updates against the simulated Base on a pty (38400 baud, "
                         "wire time) and prints medians of N runs (default 5).\n");
            return 2;
        }
    }
    // The simulated device time-stamps what it reads; a busy machine must not delay it, or
    // it would see pauses that the updater did not make. Its thread inherits this policy;
    // the updater is started with the normal one.
    const sched_param realtime{20};
    const bool observerRealtime = ::sched_setscheduler(0, SCHED_FIFO, &realtime) == 0;
    const std::string loadBefore = LoadAverage();
    const std::string updater = KVRT_UPDATE_EXE;
    const bench::LineTrace::Wire wire{10'000'000'000LL / 38400, 5'000'000, 5'000'000};

    std::vector<double> ratio, transferS, floorS, nominalS, cpuShare, rssSmall, pauses;
    int failures = 0;
    for (int run = 1; run <= runs; ++run) {
        std::fprintf(stderr, "update %d of %d (64 KiB)...\n", run, runs);
        bench::UpdateRun::Result r = bench::UpdateRun::Run(updater, kSmallImage, 0);
        std::string why = r.problem;
        auto transfer = why.empty() ? r.trace.AnalyseTransfer(wire, &why) : std::nullopt;
        if (!transfer) {
            std::fprintf(stderr, "  run %d not usable: %s\n", run, why.c_str());
            ++failures;
            continue;
        }
        const double t = (transfer->endNs - transfer->startNs) * kMs;
        transferS.push_back(t / 1000);
        floorS.push_back(transfer->floorNs * kMs / 1000);
        nominalS.push_back(transfer->nominalFloorNs * kMs / 1000);
        ratio.push_back(t / (transfer->floorNs * kMs));
        cpuShare.push_back(r.cpuS / r.wallS);
        rssSmall.push_back(r.maxRssKiB / 1024.0);
        const std::vector<int64_t> errors = r.trace.PauseErrors();
        for (size_t i = 0; i < errors.size(); ++i) {
            pauses.push_back(errors[i] * kMs);
            if (verbose && (errors[i] < 0 || errors[i] > 2'000'000))
                std::fprintf(stderr, "  pause %zu off by %.3f ms\n", i, errors[i] * kMs);
        }
        std::fprintf(stderr, "  transfer %.3f s, floor %.3f s, CPU %.3f s of %.3f s, %ld KiB\n",
                     t / 1000, transfer->floorNs * kMs / 1000, r.cpuS, r.wallS, r.maxRssKiB);
    }

    std::vector<double> rssLarge, rssSmallStopped;
    for (int run = 1; run <= std::min(runs, 3); ++run) {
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
    for (int run = 1; run <= runs; ++run) {
        std::string why;
        auto times = bench::ConversionBench::RunOnce(kLargeImage, run % 2 == 0, &why);
        if (!times) {
            std::fprintf(stderr, "conversion run %d not usable: %s\n", run, why.c_str());
            ++failures;
            continue;
        }
        const double mb = kLargeImage / 1e6;
        convertMBs.push_back(mb / times->convertS);
        copyMBs.push_back(mb / times->copyS);
        share.push_back(times->copyS / times->convertS);
    }

    std::vector<Row> rows;
    auto verdict = [](bool met) { return met ? 1 : 0; };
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
    rows.push_back({Format("Pause - its value, minimum (%.0f pauses)", pauses.size()), ">= 0 ms",
                    Format("%.3f ms", Min(pauses)), verdict(!pauses.empty() && Min(pauses) >= 0)});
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
    rows.push_back({Format("Peak RSS, 16 MiB - 256 B image, first %.0f pages", kPagesBeforeStop),
                    "", Format("%.2f MiB", Median(rssLarge)), -1});
    const double rssDiff = Median(rssLarge) - Median(rssSmallStopped);
    rows.push_back({"Peak RSS difference, 16 MiB - 64 KiB", "<= 1 MiB", Format("%.2f MiB", rssDiff),
                    verdict(!rssLarge.empty() && !rssSmallStopped.empty() && rssDiff <= 1)});
    rows.push_back(
        {"Page file conversion, 16 MiB - 256 B", "", Format("%.0f MB/s", Median(convertMBs)), -1});
    rows.push_back({"cp of the same file", "", Format("%.0f MB/s", Median(copyMBs)), -1});
    rows.push_back({"Conversion / cp throughput", ">= 0.8",
                    Format("%.2f (%.2f..%.2f)", Median(share), Min(share), Max(share)),
                    verdict(!share.empty() && Median(share) >= 0.8)});

    std::printf("kvrt-bench: %d runs, medians (min..max); 38400 baud with wire time\n", runs);
    std::printf("load average before %s, after %s; device side %s\n\n", loadBefore.c_str(),
                LoadAverage().c_str(),
                observerRealtime ? "real-time (SCHED_FIFO)" : "at normal priority");
    std::printf("| Figure | Goal | Measured | |\n|---|---|---|---|\n");
    for (const Row& row : rows) {
        std::printf("| %s | %s | %s | %s |\n", row.figure.c_str(), row.goal.c_str(),
                    row.measured.c_str(), row.verdict < 0 ? "" : (row.verdict ? "met" : "MISSED"));
    }
    if (failures > 0)
        std::printf("\n%d run(s) were not usable; see the messages above.\n", failures);
    return failures > 0 ? 1 : 0;
}

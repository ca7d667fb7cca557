#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "headless/RunReason.h"

// What really happened in one update run (in a station, one module's update): filled in as
// the run learns it, and the one source of everything that reports the run afterwards: the
// --json result line, the plain-text summary line and the trace's header. A value not
// (yet) known stays at its "none" (-1, empty, nullopt) and is reported as not known.
class CRunRecord {
  public:
    struct Firmware {
        std::string version;         // from the description file
        std::string file;            // the firmware file as the description names it
        int64_t bytes = -1;          // the image's size
        std::string sha256;          // of the image, lower-case hex
        std::string expectedSha256;  // what --expect-sha256 asked for, as given
    };

    CRunRecord();

    // The firmware of the release in folder (ending in '/') as an update there would find
    // it: the description's version and file name, and the image's size and SHA-256 when it
    // is a file of the folder that can be read.
    static Firmware ReleaseFirmware(const std::string& folder);

    // The run begins: at tick on its TickClock, at utcMs on the wall clock.
    void Start(uint32_t tick, int64_t utcMs);
    bool Started() const { return m_started; }
    uint32_t StartTick() const { return m_startTick; }
    // The run ends at tick with this outcome ("updated", "failed", "not-begun", "stopped").
    void End(uint32_t tick, std::string how, int status, RunReason why);
    bool Ended() const { return exitStatus >= 0; }

    int64_t StartedUtcMs() const { return m_startedUtcMs; }
    int64_t EndedUtcMs() const { return m_startedUtcMs + elapsedMs; }
    RunRetry Retry() const { return RunRetryOf(reason); }

    // "2026-05-03T10:14:57.123Z result=updated exit=0 reason=none ...": the ended time, then
    // key=value fields (a value with blanks in double quotes, "-" for one not known); a
    // station's module is named first ("module=2 result=...").
    std::string SummaryLine() const;
    // A value of a summary line as SummaryLine writes it: "-" when empty, in double quotes
    // when it holds blanks or quotes, control characters shown as escapes.
    static std::string SummaryValue(const std::string& text);
    // "9.410s"
    static std::string SummarySeconds(uint32_t ms);
    // The trace's header after its first line: the port and the firmware, one line each,
    // without the comment mark.
    std::vector<std::string> TraceHeader() const;

    std::string programVersion;
    int module = 0;              // in a station, the module's number from 1; else 0
    std::string device;          // as the operator named it, or as the settings map it
    std::string deviceResolved;  // every link resolved, as the port was opened
    int com = -1;
    Firmware firmware;
    std::optional<std::string> bootLoader;  // the version reply, as it came
    int pagesTotal = -1;                    // of the page file
    int pagesSent = 0;                      // accepted by the module
    int resends = 0;                        // pages sent again, all pages together

    std::string outcome;
    int exitStatus = -1;
    RunReason reason = RunReason::kNone;
    uint32_t elapsedMs = 0;

  private:
    bool m_started = false;
    uint32_t m_startTick = 0;
    int64_t m_startedUtcMs = 0;
};

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "headless/RunReason.h"
#include "headless/RunRecord.h"

// What happened in one station (--station): the record of each module's update in turn, and
// how the station ended. The one source of what reports the station as a whole: the --json
// summary line, and for a person a short table and one key=value line.
//
// A module is a module once its boot loader answered: a wait that no module answered, or a
// Begin Update that could not begin, is no module of the station.
class CStationRecord {
  public:
    // Why the station ended.
    enum class EndedBy {
        kInterrupt,    // a signal while waiting for a module, or during a transfer (after it)
        kCount,        // --count modules were updated
        kWaitTimeout,  // no module within --wait-timeout
        kFailure,      // --stop-on-failure, at the first module that failed
        kError,        // the station could not begin, or could not go on to the next module
    };
    static const char* EndedByName(EndedBy by);

    // run: what is known before the first module: the station's start, its port, the
    // release.
    explicit CStationRecord(const CRunRecord& run);

    // The record of the next module, begun at tick: numbered, with the station's port and
    // release and a start of its own.
    CRunRecord NextModule(uint32_t tick) const;
    // A module's record, once its update ended.
    void AddModule(CRunRecord module);
    // The station ends at tick; reason says why when it ended on an error.
    void End(uint32_t tick, EndedBy by, RunReason reason = RunReason::kNone);

    // 2 when it ended on an error (nothing was sent to the module it could not begin), else 1
    // when a module failed, else 0: a station stopped while waiting has not failed.
    int ExitStatus() const;
    int Updated() const;
    int Failed() const;
    const std::vector<CRunRecord>& Modules() const { return m_modules; }
    // The station as a whole: its start, port and release; once ended, its end, status and
    // reason.
    const CRunRecord& Run() const { return m_run; }
    EndedBy endedBy() const { return m_endedBy; }

    // "2026-05-03T10:15:35.123Z station=interrupt exit=1 reason=none ... time=35.123s"
    std::string SummaryLine() const;
    // For a person at the end: a line that sums up, then one line per module.
    std::vector<std::string> Table() const;

  private:
    CRunRecord m_run;
    std::vector<CRunRecord> m_modules;
    EndedBy m_endedBy = EndedBy::kError;
};

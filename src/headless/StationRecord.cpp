/*
 * Tracks a station's run of several module updates. Its own run record holds the shared settings,
 * such as device, port and firmware. NextModule copies that record for each module, numbered and
 * started on the station's clock. AddModule keeps the finished module, and End closes the
 * station's record with an exit status taken from the modules' outcomes. Updated, Failed,
 * SummaryLine and Table then read those records. Any module whose outcome is not "updated" counts
 * as failed.
 */
#include "headless/StationRecord.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "platform/clock/WallClock.h"

namespace {

// Updated compares outcomes with this exact text, so it must match what a successful module's
// record holds.
constexpr const char* kUpdated = "updated";

// How a station can end: its name in the records, and what the table's first line says.
struct Ending {
    CStationRecord::EndedBy by;
    const char* name;
    const char* sentence;  // null: the station could not begin or go on, said with its reason
};
constexpr Ending kEndings[] = {
    {CStationRecord::EndedBy::kInterrupt, "interrupt", "Station ended by an interrupt"},
    {CStationRecord::EndedBy::kCount, "count",
     "Station ended once its --count of modules was updated"},
    {CStationRecord::EndedBy::kWaitTimeout, "wait-timeout",
     "Station ended: no module within --wait-timeout"},
    {CStationRecord::EndedBy::kFailure, "failure",
     "Station ended at the first failure (--stop-on-failure)"},
    {CStationRecord::EndedBy::kError, "error", nullptr},
};

// An unknown value falls back to the last entry, the error ending.
const Ending& EndingOf(CStationRecord::EndedBy by) {
    for (const Ending& e : kEndings) {
        if (e.by == by)
            return e;
    }
    return kEndings[std::size(kEndings) - 1];
}

std::string HowItEnded(const CStationRecord& station) {
    if (const char* sentence = EndingOf(station.endedBy()).sentence)
        return sentence;
    // Whether any module was added decides the wording, for example "Station could not begin
    // (port-missing)".
    return std::string(station.Modules().empty() ? "Station could not begin"
                                                 : "Station could not go on") +
           " (" + RunReasonName(station.Run().reason) + ")";
}

}  // namespace

const char* CStationRecord::EndedByName(EndedBy by) {
    return EndingOf(by).name;
}

CStationRecord::CStationRecord(const CRunRecord& run) : m_run(run) {}

CRunRecord CStationRecord::NextModule(uint32_t tick) const {
    CRunRecord module = m_run;
    // The number counts the modules added so far, so each NextModule must be followed by its
    // AddModule before the next call.
    module.module = static_cast<int>(m_modules.size()) + 1;
    // On the station's clock, so that the modules' times add up to the station's.
    module.Start(tick, m_run.StartedUtcMs() + static_cast<uint32_t>(tick - m_run.StartTick()));
    return module;
}

void CStationRecord::AddModule(CRunRecord module) {
    m_modules.push_back(std::move(module));
}

void CStationRecord::End(uint32_t tick, EndedBy by, RunReason reason) {
    m_endedBy = by;
    const bool error = by == EndedBy::kError;
    // Exit is 2 for an error ending, 1 when any module failed, else 0. Only an error ending keeps
    // its reason; every other ending records none.
    const int status = error ? 2 : (Failed() > 0 ? 1 : 0);
    // The station's outcome is the ending's name, such as "count" or "interrupt".
    m_run.End(tick, EndedByName(by), status, error ? reason : RunReason::kNone);
}

int CStationRecord::ExitStatus() const {
    return m_run.exitStatus;
}

int CStationRecord::Updated() const {
    return static_cast<int>(
        std::count_if(m_modules.begin(), m_modules.end(),
                      [](const CRunRecord& m) { return m.outcome == kUpdated; }));
}

int CStationRecord::Failed() const {
    // Outcomes such as "failed", "stopped" or "not-begun" all count here.
    return static_cast<int>(m_modules.size()) - Updated();
}

std::string CStationRecord::SummaryLine() const {
    const CRunRecord& r = m_run;
    std::string line = plat::IsoUtc(r.EndedUtcMs());
    const auto field = [&line](const char* key, const std::string& value) {
        line += std::string(" ") + key + "=" + CRunRecord::SummaryValue(value);
    };
    field("station", EndedByName(m_endedBy));
    // Before End this writes -1, the value of a record not yet ended.
    field("exit", std::to_string(r.exitStatus));
    field("reason", RunReasonName(r.reason));
    field("retry", RunRetryName(r.Retry()));
    field("modules", std::to_string(m_modules.size()));
    field("updated", std::to_string(Updated()));
    field("failed", std::to_string(Failed()));
    field("device", r.device);
    field("com", r.com > 0 ? "COM" + std::to_string(r.com) : "");
    field("firmware", r.firmware.version);
    field("sha256", r.firmware.sha256);
    field("time", CRunRecord::SummarySeconds(r.elapsedMs));
    return line;
}

std::vector<std::string> CStationRecord::Table() const {
    std::string head = HowItEnded(*this) + ": ";
    if (m_modules.empty()) {
        head += "no module, ";
    } else {
        head += std::to_string(m_modules.size()) +
                (m_modules.size() == 1 ? " module, " : " modules, ") + std::to_string(Updated()) +
                " updated, " + std::to_string(Failed()) + " failed, ";
    }
    // The station's own elapsed time, measured from its Start to its End, not the sum of the
    // module rows.
    head += "in " + CRunRecord::SummarySeconds(m_run.elapsedMs) + ".";
    std::vector<std::string> table{head};
    if (m_modules.empty())
        return table;
    // Numbers are right-aligned and the result left-aligned; a longer value widens only its own
    // row, and snprintf cuts a row at 191 characters.
    constexpr const char* kRow = "%8s  %-7s  %8s  %7s  %9s  %s";
    char row[192];
    std::snprintf(row, sizeof row, kRow, "module", "result", "pages", "resends", "time", "reason");
    table.push_back(row);
    for (const CRunRecord& m : m_modules) {
        const std::string pages =
            std::to_string(m.pagesSent) + "/" +
            (m.pagesTotal < 0 ? std::string("-") : std::to_string(m.pagesTotal));
        std::snprintf(row, sizeof row, kRow, std::to_string(m.module).c_str(), m.outcome.c_str(),
                      pages.c_str(), std::to_string(m.resends).c_str(),
                      CRunRecord::SummarySeconds(m.elapsedMs).c_str(), RunReasonName(m.reason));
        table.push_back(row);
    }
    return table;
}

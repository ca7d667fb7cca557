#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "headless/RunRecord.h"
#include "platform/output/OutputSink.h"

class CStationRecord;
class QJsonObject;

// The events of a headless run as JSON, one compact object per line, each with its name in
// "event" and the milliseconds since the run began in "t_ms". Strings go out as they are
// (JSON escapes control characters itself).
class CJsonEventWriter {
  public:
    // msSinceStart: the time since the run began, read as each event goes out.
    CJsonEventWriter(plat::OutputSink& out, std::function<uint32_t()> msSinceStart)
        : m_out(out), m_msSinceStart(std::move(msSinceStart)) {}

    // The port the update uses.
    void Port(int comNumber, const std::string& device, const std::string& description);
    // Waiting for the boot loader; timeoutMs when --wait-timeout limits the wait.
    void Waiting(std::optional<uint32_t> timeoutMs);
    void BootLoader(const std::string& version);
    // Page k of n accepted by the module, after `resends` repetitions.
    void Page(int k, int n, int resends);
    void MessageBox(const std::string& caption, const std::string& text);
    // A status line of the window as it changes.
    void Status(const std::string& text);
    // Something the headless run itself says (a refusal, a cancel and why).
    void Note(const std::string& text);
    // The last line of every run: its record, every field, those not known as null. In a
    // station, the last line of each module.
    void Result(const CRunRecord& record);
    // In a station: from now on every event carries the module's number ("module"); 0 for
    // none.
    void SetModule(int module) { m_module = module; }
    // The last line of a station: how it ended, its modules, its totals.
    void Summary(const CStationRecord& station);
    // One port of --list-ports.
    void ListedPort(int comNumber, const std::string& device, const std::string& description,
                    const std::string& usbId);

  private:
    void Emit(const QJsonObject& event);

    plat::OutputSink& m_out;
    std::function<uint32_t()> m_msSinceStart;
    int m_module = 0;
};

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "headless/RunReason.h"
#include "platform/output/OutputSink.h"

class QJsonObject;

// The events of a headless run as JSON, one compact object per line, each with its name in
// "event". Strings go out as they are (JSON escapes control characters itself).
class CJsonEventWriter {
  public:
    explicit CJsonEventWriter(plat::OutputSink& out) : m_out(out) {}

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
    // The last line of every run: outcome, exit status, why, pages accepted, milliseconds
    // since the start.
    void Result(const std::string& outcome, int exitStatus, RunReason reason, int pagesSent,
                uint32_t elapsedMs);
    // One port of --list-ports.
    void ListedPort(int comNumber, const std::string& device, const std::string& description,
                    const std::string& usbId);

  private:
    void Emit(const QJsonObject& event);

    plat::OutputSink& m_out;
};

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CliOptions.h"
#include "app/ReleaseSearch.h"
#include "headless/RunPort.h"
#include "headless/RunReason.h"
#include "headless/RunRecord.h"

class CAppEnvironment;
class CExtraPortList;
class CSerialTrace;
class CTraceFile;
class CTraceSerialPortOpener;
class QCoreApplication;
namespace plat {
class ConsoleOutput;
class DisplayLink;
class HoldingSerialPortOpener;
class OverlaySettingsStore;
class SerialPortList;
class SerialPortOpener;
class SettingsStore;
class Shell;
class WindowPoster;
struct Platform;
}  // namespace plat
namespace sim {
class DemoDevice;
}

// One run of the program, from its command line to its exit status: it builds what the run
// needs, step by step, each step able to end the run before anything is opened that cannot
// be taken back, then runs the window or the command-line front end on it.
//
// The order of the steps is the contract: the options and the display are checked before
// any file is touched; the port the run may use is decided before the trace file is opened;
// the trace is refused before any port, lock, settings or temporary file is opened or made;
// the settings are saved only once the trace was accepted.
class CProgramRun {
  public:
    CProgramRun(int argc, char** argv);
    ~CProgramRun();
    CProgramRun(const CProgramRun&) = delete;
    CProgramRun& operator=(const CProgramRun&) = delete;

    // The exit status: 0 updated (or listed, or informed), 1 failed, 2 not begun, 3 stopped.
    int Run();

  private:
    // Each step returns an exit status when the run ends there.
    std::optional<int> ReadCommandLine();
    std::optional<int> CheckDisplay();
    std::optional<int> ResolvePortDevice();
    // The release the run would send, into the record (once).
    void RecordRelease();
    void OpenSettings();
    // Where the firmware release is read from, decided once for the trace and the window.
    void FindRelease();
    std::optional<int> AddExtraPorts();
    std::optional<int> OpenTrace();
    void BuildPlatform();
    int RunUpdate();

    // A run that is not an update (--list-ports, --help) ends here.
    int Done(const char* outcome, int status = 0);
    // A run that ends before its update could begin ends here, with the reason on stderr.
    int Fail(RunReason reason, const std::string& text);
    // The record's last line: the result with --json, the summary line for --headless text.
    void WriteRecord();
    // The same for a station that could not begin: its summary.
    void WriteStationRecord(RunReason reason);
    uint32_t MsSinceStart() const;

    int m_argc;
    char** m_argv;
    std::vector<std::string> m_args;
    CCliOptions m_options;
    bool m_json = false;  // --json was on the command line, even among refused options
    std::string m_portDevice;
    // What happened, from the start; handed to the front end for the update.
    CRunRecord m_record;
    bool m_releaseRecorded = false;

    // Declared in the order they are made: each is given back before what it uses.
    std::unique_ptr<plat::ConsoleOutput> m_console;
    std::string m_appName;
    std::string m_settingsPath;
    std::unique_ptr<plat::SettingsStore> m_settings;
    std::unique_ptr<plat::OverlaySettingsStore> m_store;
    bool m_keepSettings = false;
    std::optional<CReleaseSearch> m_release;
    std::unique_ptr<plat::SerialPortList> m_systemPorts;
    plat::SerialPortList* m_ports = nullptr;
    std::vector<std::string> m_classicArgs;
    std::unique_ptr<sim::DemoDevice> m_demo;
    std::unique_ptr<CExtraPortList> m_demoPorts;
    std::unique_ptr<CExtraPortList> m_devicePorts;
    std::optional<CRunPort> m_runPort;
    std::unique_ptr<CTraceFile> m_traceFile;
    std::unique_ptr<plat::SerialPortOpener> m_systemOpener;
    // A station keeps its port from one module to the next.
    std::unique_ptr<plat::HoldingSerialPortOpener> m_holdingOpener;
    std::unique_ptr<CSerialTrace> m_trace;
    std::unique_ptr<CTraceSerialPortOpener> m_traceOpener;
    std::unique_ptr<plat::WindowPoster> m_windows;
    std::unique_ptr<plat::Platform> m_platform;
    std::unique_ptr<plat::DisplayLink> m_displayLink;
    std::unique_ptr<QCoreApplication> m_qtApp;
    std::unique_ptr<plat::Shell> m_shell;
};

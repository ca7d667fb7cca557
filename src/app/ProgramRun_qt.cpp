/*
 * Takes one run of the updater from its arguments to its exit status in fixed steps: the command
 * line, the display, the --port device, the settings, the firmware release, the extra ports, the
 * trace file, and then the platform the front end uses. A step that returns a status ends the run
 * at once, so no later step runs. Steps fill m_record as they go, and Done and Fail close it and
 * write it out as JSON, as a summary line or as a station table. RunUpdate then builds either the
 * headless runner or the Qt window and hands it the update through a modal-run hook.
 */
#include "app/ProgramRun_qt.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "app/CommandLine.h"
#include "app/DemoAppEnvironment.h"
#include "app/DisplayCheck.h"
#include "app/DisplayLoss_qt.h"
#include "app/ExtraPortList.h"
#include "app/InterruptSignal.h"
#include "app/KVRT_UpdateApp.h"
#include "app/ProgramLook_qt.h"
#include "app/ReleaseSearch.h"
#include "app/SystemAppEnvironment.h"
#include "app/WindowInterrupts_qt.h"
#include "headless/HeadlessRunner.h"
#include "headless/JsonEventWriter.h"
#include "headless/PortListing.h"
#include "headless/StationRecord.h"
#include "headless/VisibleText.h"
#include "platform/Platform.h"
#include "platform/clock/WallClock.h"
#include "platform/desktop/DisplayLink.h"
#include "platform/desktop/DisplayProbe.h"
#include "platform/desktop/Shell.h"
#include "platform/dialog/QtDialogHost_qt.h"
#include "platform/files/ProgramPath.h"
#include "platform/output/ConsoleOutput.h"
#include "platform/output/StreamOutputSink.h"
#include "platform/proc/TtyDriverTable.h"
#include "platform/serial/HoldingSerialPortOpener.h"
#include "platform/serial/SerialPortOpener.h"
#include "platform/settings/FileSettingsStore.h"
#include "platform/settings/OverlaySettingsStore.h"
#include "platform/settings/SettingsStore.h"
#include "res/ProductInfo.h"
#include "sim/DemoDevice.h"
#include "trace/SerialTrace.h"
#include "trace/TraceFile.h"
#include "trace/TraceSerialPortOpener.h"
#include "ui/FirmwareDescription.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

// A command line the program cannot act on ends it like an update that could not begin.
constexpr int kExitUsage = CHeadlessRunner::kNotBegun;

// Local time with its UTC offset, for the trace header; when localtime_r fails, the text stays
// empty and the header is still written.
std::string LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = "";
    if (localtime_r(&now, &local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

// Tells an unset variable (nullopt) apart from one set to an empty string; CDisplayCheck reads the
// environment through it.
std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// The record is started here, before any step, so MsSinceStart and every time in the record count
// from construction; argv is also kept as strings for the option parser.
CProgramRun::CProgramRun(int argc, char** argv)
    : m_argc(argc), m_argv(argv), m_args(argv, argv + argc) {
    m_record.Start(plat::SystemClock().GetTickCount(), plat::SystemWallClock().UtcMs());
}

CProgramRun::~CProgramRun() = default;

uint32_t CProgramRun::MsSinceStart() const {
    return plat::SystemClock().GetTickCount() - m_record.StartTick();
}

// Ends the record with no reason and writes it only with --json; a text run that was not an update
// prints nothing more. The status passes through unchanged and is 0 unless given.
int CProgramRun::Done(const char* outcome, int status) {
    m_record.End(plat::SystemClock().GetTickCount(), outcome, status, RunReason::kNone);
    if (m_json)
        WriteRecord();
    return status;
}

// Every refusal exits with kExitUsage, whatever its reason. The message goes to std::cerr directly
// because the console output may not exist yet.
int CProgramRun::Fail(RunReason reason, const std::string& text) {
    std::cerr << PROGRAM_NAME ": " << VisibleText(text) << std::endl;
    // A headless run names the firmware it would have sent, even when it never began;
    // RecordRelease finds the release itself if Run has not reached FindRelease yet.
    if (m_options.m_bHeadless)
        RecordRelease();
    m_record.End(plat::SystemClock().GetTickCount(), "not-begun", kExitUsage, reason);
    // A station asked for ends with its summary, also one that could not begin.
    if (m_options.m_bStation && (m_json || m_options.m_bHeadless))
        WriteStationRecord(reason);
    else if (m_json || m_options.m_bHeadless)
        WriteRecord();
    return kExitUsage;
}

// Times in the JSON count from construction. Without --json this is reached only by a headless
// run, which gets the record's one summary line.
void CProgramRun::WriteRecord() {
    plat::StreamOutputSink out(std::cout);
    CJsonEventWriter json(out, [this] { return MsSinceStart(); });
    if (m_json)
        json.Result(m_record);
    else
        out.Write(m_record.SummaryLine() + "\n");
}

// Works on a copy of the record, ended as an error with the given reason, so m_record itself is
// left as it was. Text output is the station table followed by its summary line, written in one
// piece.
void CProgramRun::WriteStationRecord(RunReason reason) {
    plat::StreamOutputSink out(std::cout);
    CStationRecord station(m_record);
    station.End(plat::SystemClock().GetTickCount(), CStationRecord::EndedBy::kError, reason);
    if (m_json) {
        CJsonEventWriter(out, [this] { return MsSinceStart(); }).Summary(station);
        return;
    }
    std::string text;
    for (const std::string& line : station.Table())
        text += line + "\n";
    out.Write(text + station.SummaryLine() + "\n");
}

// Runs at most once; m_release is filled on demand, because Fail can call this from
// ReadCommandLine before Run has searched for the release.
void CProgramRun::RecordRelease() {
    if (m_releaseRecorded)
        return;
    m_releaseRecorded = true;
    if (!m_release)
        FindRelease();
    m_record.firmware = CRunRecord::ReleaseFirmware(m_release->Folder());
    // Set after ReleaseFirmware, which replaces the whole firmware entry; the hash comes from the
    // options as given.
    m_record.firmware.expectedSha256 = m_options.m_strExpectedSha256;
}

// Each step relies on the ones before it: the display and port checks need the parsed options, the
// trace needs the run port from AddExtraPorts, and BuildPlatform wires the opener to the port list
// and store those steps made.
int CProgramRun::Run() {
    // Pointers to member steps, tried in order; the first one that returns a status ends the run
    // with it.
    for (auto step : {&CProgramRun::ReadCommandLine, &CProgramRun::CheckDisplay,
                      &CProgramRun::ResolvePortDevice}) {
        if (const std::optional<int> status = (this->*step)())
            return *status;
    }
    OpenSettings();
    FindRelease();
    // The release goes into the record before the trace is opened, because BuildPlatform writes
    // the record's trace header and a headless result names the firmware.
    if (m_options.m_bHeadless || !m_options.m_strTraceFile.empty())
        RecordRelease();
    for (auto step : {&CProgramRun::AddExtraPorts, &CProgramRun::OpenTrace}) {
        if (const std::optional<int> status = (this->*step)())
            return *status;
    }
    BuildPlatform();
    // Ports are listed only after the platform is built, from the same port list the window would
    // use; the run then ends with status 0.
    if (m_options.m_bListPorts) {
        ListSerialPorts(*m_platform, m_console->Out(), m_console->Err(), m_appName,
                        m_options.m_bJson, [this] { return MsSinceStart(); });
        return Done("listed");
    }
    return RunUpdate();
}

// m_json is taken before the parse result is checked, so a refused command line still answers in
// JSON when --json was among its options.
std::optional<int> CProgramRun::ReadCommandLine() {
    const bool parsed = m_options.Parse(m_args);
    m_json = m_options.m_bJson;
    if (!parsed)
        return Fail(RunReason::kUsage, m_options.Error() + " (see --help)");
    if (m_options.m_bHelp || m_options.m_bVersion) {
        // HandleInfoSwitches returns a status once it has printed help or version text; when it
        // returns none, the run goes on as usual.
        if (const std::optional<int> status =
                CKVRT_UpdateApp::HandleInfoSwitches(m_args, std::cout))
            return Done("informed", *status);
    }
    return std::nullopt;
}

std::optional<int> CProgramRun::CheckDisplay() {
    // Headless runs and --list-ports need no display, so only the window path is checked; a
    // non-empty problem text ends the run.
    if (m_options.m_bHeadless || m_options.m_bListPorts)
        return std::nullopt;
    const CDisplayCheck display(Environment, plat::XServerAnswers, plat::WaylandCompositorAnswers);
    if (const std::string problem = display.Problem(); !problem.empty())
        return Fail(RunReason::kUsage, problem);
    return std::nullopt;
}

std::optional<int> CProgramRun::ResolvePortDevice() {
    if (m_options.m_strPortDevice.empty())
        return std::nullopt;
    std::string why;
    // Resolved through the system's tty driver table; an empty result ends the run below, with the
    // reason taken from why.
    m_portDevice =
        plat::TtyDriverTable::System().ResolveSerialDevice(m_options.m_strPortDevice, &why);
    // Both the given path and what it resolved to are recorded before the outcome is known, so a
    // refusal still names them.
    m_record.device = m_options.m_strPortDevice;
    m_record.deviceResolved = m_portDevice;
    if (!m_portDevice.empty())
        return std::nullopt;
    // The error_code form of exists never throws, and an error counts as missing. Example: an
    // ordinary file given with --port exists, so the reason is kPortNotSerial; a misspelled path
    // gives kPortMissing.
    std::error_code ec;
    return Fail(std::filesystem::exists(m_options.m_strPortDevice, ec) ? RunReason::kPortNotSerial
                                                                       : RunReason::kPortMissing,
                "--port: " + why);
}

// Makes the console, derives the settings file from the executable's own name, and reads the
// settings through an overlay so that nothing reaches the file until OpenTrace passes writes on;
// before this, m_console is null.
void CProgramRun::OpenSettings() {
    // From here on, output never holds up an update.
    m_console = std::make_unique<plat::ConsoleOutput>(PROGRAM_NAME);
    // From the file itself: a symlink or an odd argv[0] must not pick other settings.
    m_appName = CKVRT_UpdateApp::ApplicationName(plat::ExecutablePath());
    m_settingsPath = plat::DefaultSettingsPath(COMPANY_NAME, m_appName);
    // Read, never made or written here.
    plat::ConsoleOutput& console = *m_console;
    // The error callback holds a reference to the console; m_console is declared before
    // m_settings, so it is destroyed after it and the reference stays valid.
    m_settings = plat::CreateFileSettingsStore(m_settingsPath, [&console](const std::string& text) {
        console.Err().Write(PROGRAM_NAME ": " + VisibleText(text) + "\n");
    });
    // Nothing is saved before the trace file is accepted: the numbers the port list gives new
    // devices are held until then. A demonstration, or a device given for this run, leaves
    // the operator's settings as they were: its writes are never passed on.
    m_store = std::make_unique<plat::OverlaySettingsStore>(*m_settings);
    // Example: --simulate, or any --port device, makes m_keepSettings true, so OpenTrace never
    // passes the overlay's writes on.
    m_keepSettings = m_options.m_bSimulate || !m_portDevice.empty();
    // The port list reads and writes through the overlay, so the COM numbers it gives new devices
    // are held there.
    m_systemPorts = plat::CreateSystemSerialPortList(*m_store);
    m_ports = m_systemPorts.get();
    m_classicArgs = m_options.m_classicArgs;
}

// Adds the simulated module and the --port device as extra entries, each over the system list with
// a free COM number of its own (0 means none was free), then decides the run's port from the
// classic arguments.
std::optional<int> CProgramRun::AddExtraPorts() {
    if (m_options.m_bSimulate) {
        m_demo = std::make_unique<sim::DemoDevice>();
        std::string why;
        if (!m_demo->Start(&why))
            return Fail(RunReason::kSimulatorFailed, "cannot start the simulated module: " + why);
        m_demoPorts = std::make_unique<CExtraPortList>(
            *m_systemPorts, m_demo->DevicePath(), "Simulated Pellicon Base with a Mobile Module");
        if (m_demoPorts->Number() == 0)
            return Fail(RunReason::kNoComNumber, "no free COM number for the simulated module");
        m_ports = m_demoPorts.get();
        // Chosen in advance, as /C would; the last choice on a command line wins.
        m_classicArgs.push_back("/C" + std::to_string(m_demoPorts->Number()));
    }
    if (!m_portDevice.empty()) {
        m_devicePorts =
            std::make_unique<CExtraPortList>(*m_systemPorts, m_portDevice, "given with --port");
        if (m_devicePorts->Number() == 0)
            return Fail(RunReason::kNoComNumber, "no free COM number for " + m_portDevice);
        // When both are given, m_ports ends at the --port list and its /C comes last, so that
        // device is the one chosen.
        m_ports = m_devicePorts.get();
        m_classicArgs.push_back("/C" + std::to_string(m_devicePorts->Number()));
    }
    // -1 stands for no /C on the command line; CCommandLine sets it from the classic arguments.
    int8_t cmdLinePort = -1;
    CCommandLine(cmdLinePort).ParseCommandLine(m_classicArgs);
    // A headless run builds its port from the number asked for, the settings store and the port
    // list; the window's comes from the enumeration alone.
    m_runPort = m_options.m_bHeadless ? CRunPort::ForHeadless(cmdLinePort, *m_store, *m_ports)
                                      : CRunPort::ForWindow(m_ports->Enumerate());
    // -1 means no port was found for the run; otherwise the record gets its COM number and, unless
    // --port already filled it, the device of the first usable entry.
    if (m_runPort->Number() != -1) {
        m_record.com = m_runPort->Number();
        if (m_record.device.empty()) {
            // As the settings map it; resolved as the opener will resolve it.
            m_record.device = m_runPort->Usable().front().device;
            std::error_code ec;
            // The error_code form of canonical yields an empty path when the device cannot be
            // resolved, so deviceResolved is then empty.
            m_record.deviceResolved = std::filesystem::canonical(m_record.device, ec).string();
        }
    } else if (m_options.m_bHeadless && cmdLinePort != -1) {
        m_record.com = cmdLinePort;  // asked for, and not there
    }
    return std::nullopt;
}

void CProgramRun::FindRelease() {
    // Called from Run and possibly earlier from RecordRelease; each call searches again and
    // replaces m_release.
    m_release = CReleaseSearch::ForThisProcess(m_options.m_strFirmwareDir);
}

// The trace file object is made whether or not a trace was asked for, since RunUpdate always calls
// Finish on it. The release's files, the settings file and every usable port device go to Open
// with the trace path, and a false return ends the run with Open's reason.
std::optional<int> CProgramRun::OpenTrace() {
    // Before any port, lock, settings or temporary file is opened or made, so that a refusal
    // changes nothing.
    m_traceFile = std::make_unique<CTraceFile>(m_console->Err());
    if (!m_options.m_strTraceFile.empty()) {
        std::vector<std::string> portDevices;
        for (const plat::PortEntry& port : m_runPort->Usable())
            portDevices.push_back(port.device);
        std::string why;
        if (!m_traceFile->Open(
                m_options.m_strTraceFile,
                CTraceFile::PlacesTheRunUses(FirmwareDescription::FilesOf(m_release->Folder()),
                                             m_settingsPath, portDevices),
                &why))
            return Fail(RunReason::kTraceRefused,
                        "cannot write the trace file " + m_options.m_strTraceFile + ": " + why);
    }
    // Only now, with the trace accepted, do settings writes reach the file, and never for a
    // demonstration or a --port run.
    if (!m_keepSettings)
        m_store->PassWritesOn();
    return std::nullopt;
}

void CProgramRun::BuildPlatform() {
    // The simulated module is announced only in plain text output, and not when listing ports.
    if (m_demoPorts && !m_options.m_bListPorts && !m_options.m_bJson && !m_options.m_bQuiet)
        std::cout << "Simulated Pellicon Base with a Mobile Module on COM" << m_demoPorts->Number()
                  << " (" << m_demo->DevicePath() << ")" << std::endl;
    if (m_options.m_bHeadless) {
        // A headless run warns about each port choice in the classic arguments that CCommandLine
        // passed over, one stderr line each.
        for (const std::string& arg : CCommandLine::IgnoredPortChoices(m_options.m_classicArgs))
            m_console->Err().Write(PROGRAM_NAME ": " + VisibleText(arg) +
                                   " ignored: a port is chosen with /C<n> or -C<n>, n from 1 to "
                                   "100\n");
    }
    // The platform gets whichever opener was made last: the system opener, then the holding one
    // for a station, then the tracing one when a trace file was given.
    m_systemOpener = plat::CreateSystemSerialPortOpener(*m_ports);
    plat::SerialPortOpener* opener = m_systemOpener.get();
    // Innermost, so that the trace still shows each module's open and close.
    if (m_options.m_bStation) {
        m_holdingOpener = std::make_unique<plat::HoldingSerialPortOpener>(*opener);
        opener = m_holdingOpener.get();
    }
    if (!m_options.m_strTraceFile.empty()) {
        m_trace = std::make_unique<CSerialTrace>(m_traceFile->Stream(), plat::SystemClock());
        // The first comment line gives the program, its version and the local start time, and the
        // record's header lines follow, so the trace names the run before any port event.
        m_trace->Comment(PROGRAM_NAME " " APP_FILE_VERSION " serial trace, started " +
                         LocalTimeNow() + "; times in seconds since then");
        for (const std::string& line : m_record.TraceHeader())
            m_trace->Comment(line);
        m_traceOpener = std::make_unique<CTraceSerialPortOpener>(*m_systemOpener, *m_trace);
        opener = m_traceOpener.get();
    }
    m_windows = plat::CreateSystemWindowPoster();
    // Platform holds references to members made above; they are declared before m_platform, so
    // they outlive it.
    m_platform = std::make_unique<plat::Platform>(plat::Platform{
        plat::SystemClock(), *opener, *m_ports, *m_store, *m_windows, m_trace.get()});
}

// Builds the Qt application and the front end, then runs the update through CKVRT_UpdateApp, whose
// modal-run hook is where the headless runner or the window takes over.
int CProgramRun::RunUpdate() {
    // The port, its lock and the temporary folder are given back when this runs: what is
    // left is output, worth a bounded wait for a reader that has stopped reading, and nothing
    // more.
    const auto finishOutput = [this](int status) {
        // CInterruptSignal is given the final status first; the trace file and the console are
        // then finished, each with the same bounded stall, and a trace problem goes straight to
        // std::cerr.
        CInterruptSignal::EndWith(status);
        const std::string traceProblem = m_traceFile->Finish(plat::ConsoleOutput::kExitStallMs);
        if (!traceProblem.empty())
            std::cerr << PROGRAM_NAME ": " << traceProblem << std::endl;
        m_console->Finish(plat::ConsoleOutput::kExitStallMs);
    };

    // Only the headless runner sets status; the window path leaves it at 0.
    int status = 0;
    CAppEnvironment* runEnv = nullptr;  // the environment the window runs in
    CSystemAppEnvironment::ModalRunner runModal;
    if (m_options.m_bHeadless) {
        m_qtApp = std::make_unique<QCoreApplication>(m_argc, m_argv);
        CInterruptSignal::Install();
        CHeadlessRunner::Options runOptions;
        // Terminal output is decided from stdout alone, so a pipe or a file gives false.
        runOptions.terminal = ::isatty(STDOUT_FILENO) == 1;
        runOptions.waitTimeoutMs = m_options.m_waitTimeoutMs;
        runOptions.takeInterrupt = [] { return CInterruptSignal::Take(); };
        runOptions.holdTransfer = [](bool hold) { CInterruptSignal::HoldTransfer(hold); };
        runOptions.resultKnown = [] { CInterruptSignal::HoldUntilExit(); };
        runOptions.takeHeld = [] {
            std::vector<CHeadlessRunner::HeldSignal> held;
            for (int signal : CInterruptSignal::TakeHeldSignals())
                held.push_back({CInterruptSignal::RefusalText(signal),
                                CInterruptSignal::RoleOf(signal) == CInterruptSignal::Role::kHeld});
            return held;
        };
        runOptions.appName = m_appName;
        runOptions.port = *m_runPort;
        runOptions.json = m_options.m_bJson;
        runOptions.firmwarePlaces = m_release->LookedIn();
        runOptions.quiet = m_options.m_bQuiet;
        runOptions.record = m_record;
        if (m_options.m_bStation) {
            runOptions.station =
                CHeadlessRunner::Station{m_options.m_count, m_options.m_bStopOnFailure};
            runOptions.releasePort = [this] { m_holdingOpener->Release(); };
        }
        // runOptions is copied into the hook, while status is captured by reference, so the
        // runner's result reaches RunUpdate after InitInstance returns; the hook always answers
        // kIdCancel to the dialog code.
        runModal = [&status, this, runOptions](CKVRT_UpdateDlg& dlg) {
            CHeadlessRunner runner(plat::SystemClock(), m_console->Out(), runOptions);
            status = runner.Run(dlg);
            return plat::kIdCancel;
        };
    } else {
        m_qtApp = std::make_unique<QApplication>(m_argc, m_argv);
        m_shell = plat::CreateSystemShell();
        m_displayLink = plat::CreateQtDisplayLink();
        CInterruptSignal::Install();
        // runEnv is captured by reference while it is still null; it is set below, before
        // InitInstance can call this hook.
        runModal = [this, &runEnv, &finishOutput](CKVRT_UpdateDlg& dlg) {
            CWindowInterrupts interrupts(dlg, m_console->Err(),
                                         {[] { return CInterruptSignal::Take(); },
                                          [](bool hold) { CInterruptSignal::HoldTransfer(hold); },
                                          [] { return CInterruptSignal::TakeHeld(); }});
            // When the display is lost, the temporary folder, if the dialog made one, is removed
            // before output is finished with the given status.
            CDisplayLoss displayLoss(dlg, *m_displayLink, m_console->Err(), [&](int status) {
                if (!dlg.m_strTempDir.empty())
                    runEnv->RemoveTempFolder(dlg.m_strTempDir);
                finishOutput(status);
            });
            return plat::RunQtModal(dlg, *m_shell, ProgramLook(m_appName), displayLoss.Hooks());
        };
    }

    CSystemAppEnvironment systemEnv(runModal, std::cerr, m_release->Folder());
    CDemoAppEnvironment demoEnv(systemEnv);
    // Firmware asked for by folder is never replaced by the demonstration's.
    const bool demoFirmware = m_options.m_bSimulate && m_options.m_strFirmwareDir.empty();
    CAppEnvironment& env = demoFirmware ? static_cast<CAppEnvironment&>(demoEnv) : systemEnv;
    runEnv = &env;
    CKVRT_UpdateApp app;
    app.m_strExpectedSha256 = m_options.m_strExpectedSha256;
    // InitInstance runs the whole update with the classic arguments, including any /C added for
    // the simulated or --port device; the modal hook set above does the front-end work inside it.
    app.InitInstance(m_classicArgs, *m_platform, env);

    finishOutput(status);
    return status;
}

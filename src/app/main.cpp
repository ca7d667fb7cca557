#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CliOptions.h"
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
#include "headless/RunPort.h"
#include "headless/VisibleText.h"
#include "platform/Platform.h"
#include "platform/desktop/DisplayLink.h"
#include "platform/desktop/DisplayProbe.h"
#include "platform/desktop/Shell.h"
#include "platform/dialog/QtDialogHost_qt.h"
#include "platform/files/ProgramPath.h"
#include "platform/output/ConsoleOutput.h"
#include "platform/output/StandardDescriptors.h"
#include "platform/output/StreamOutputSink.h"
#include "platform/proc/TtyDriverTable.h"
#include "platform/serial/SerialPortOpener.h"
#include "platform/settings/FileSettingsStore.h"
#include "platform/settings/OverlaySettingsStore.h"
#include "platform/settings/SettingsStore.h"
#include "res/ProductInfo.h"
#include "sim/DemoDevice.h"
#include "trace/SerialTrace.h"
#include "trace/TraceFile.h"
#include "trace/TraceSerialPortOpener.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

// A command line the program cannot act on ends it like an update that could not begin.
constexpr int kExitUsage = CHeadlessRunner::kNotBegun;

std::string LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = "";
    if (localtime_r(&now, &local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

using SteadyClock = std::chrono::steady_clock;
const SteadyClock::time_point g_started = SteadyClock::now();
// --json was on the command line: whatever ends the run, standard output ends with the
// result line.
bool g_jsonResult = false;

uint32_t MsSinceStart() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - g_started)
            .count());
}

// A run that is not an update (--list-ports, --help) ends here.
int Done(const char* outcome, int status = 0) {
    if (g_jsonResult) {
        plat::StreamOutputSink out(std::cout);
        CJsonEventWriter(out).Result(outcome, status, RunReason::kNone, 0, MsSinceStart());
    }
    return status;
}

// A run that ends before its update could begin ends here.
int Fail(RunReason reason, const std::string& text) {
    std::cerr << "kvrt-update: " << VisibleText(text) << std::endl;
    if (g_jsonResult) {
        plat::StreamOutputSink out(std::cout);
        CJsonEventWriter(out).Result("not-begun", kExitUsage, reason, 0, MsSinceStart());
    }
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: the serial port must never become standard error.
    if (!plat::OpenStandardDescriptors())
        return kExitUsage;
    // A reader that goes away (a closed pipe) or a file-size limit must end a write with an
    // error we report, not end the program mid-transfer.
    CInterruptSignal::IgnoreWriteErrors();
    const std::vector<std::string> args(argv, argv + argc);
    CCliOptions options;
    const bool parsed = options.Parse(args);
    g_jsonResult = options.m_bJson;
    if (!parsed)
        return Fail(RunReason::kUsage, options.Error() + " (see --help)");
    if (options.m_bHelp || options.m_bVersion) {
        if (const std::optional<int> status = CKVRT_UpdateApp::HandleInfoSwitches(args, std::cout))
            return Done("informed", *status);
    }

    const bool window = !options.m_bHeadless && !options.m_bListPorts;
    if (window) {
        const CDisplayCheck display(
            [](const char* name) -> std::optional<std::string> {
                const char* value = std::getenv(name);
                return value ? std::optional<std::string>(value) : std::nullopt;
            },
            plat::XServerAnswers, plat::WaylandCompositorAnswers);
        if (const std::string problem = display.Problem(); !problem.empty())
            return Fail(RunReason::kUsage, problem);
    }

    std::string portDevice;
    if (!options.m_strPortDevice.empty()) {
        std::string why;
        portDevice =
            plat::TtyDriverTable::System().ResolveSerialDevice(options.m_strPortDevice, &why);
        if (portDevice.empty()) {
            std::error_code ec;
            return Fail(std::filesystem::exists(options.m_strPortDevice, ec)
                            ? RunReason::kPortNotSerial
                            : RunReason::kPortMissing,
                        "--port: " + why);
        }
    }

    // From here on, output never holds up an update.
    plat::ConsoleOutput console(PROGRAM_NAME);
    // From the file itself: a symlink or an odd argv[0] must not pick other settings.
    const std::string appName = CKVRT_UpdateApp::ApplicationName(plat::ExecutablePath());
    const std::string settingsPath = plat::DefaultSettingsPath(COMPANY_NAME, appName);
    // Read, never made or written here.
    std::unique_ptr<plat::SettingsStore> settings =
        plat::CreateFileSettingsStore(settingsPath, [&console](const std::string& text) {
            console.Err().Write("kvrt-update: " + VisibleText(text) + "\n");
        });
    // Nothing is saved before the trace file is accepted: the numbers the port list gives new
    // devices are held until then. A demonstration, or a device given for this run, leaves
    // the operator's settings as they were: its writes are never passed on.
    plat::OverlaySettingsStore store(*settings);
    const bool keepSettings = options.m_bSimulate || !portDevice.empty();

    std::unique_ptr<plat::SerialPortList> systemPorts = plat::CreateSystemSerialPortList(store);
    plat::SerialPortList* ports = systemPorts.get();
    std::vector<std::string> classicArgs = options.m_classicArgs;

    std::unique_ptr<sim::DemoDevice> demo;
    std::unique_ptr<CExtraPortList> demoPorts;
    if (options.m_bSimulate) {
        demo = std::make_unique<sim::DemoDevice>();
        std::string why;
        if (!demo->Start(&why))
            return Fail(RunReason::kSimulatorFailed, "cannot start the simulated module: " + why);
        demoPorts = std::make_unique<CExtraPortList>(
            *systemPorts, demo->DevicePath(), "Simulated Pellicon Base with a Mobile Module");
        if (demoPorts->Number() == 0)
            return Fail(RunReason::kNoComNumber, "no free COM number for the simulated module");
        ports = demoPorts.get();
        // Chosen in advance, as /C would; the last choice on a command line wins.
        classicArgs.push_back("/C" + std::to_string(demoPorts->Number()));
    }

    std::unique_ptr<CExtraPortList> devicePorts;
    if (!portDevice.empty()) {
        devicePorts =
            std::make_unique<CExtraPortList>(*systemPorts, portDevice, "given with --port");
        if (devicePorts->Number() == 0)
            return Fail(RunReason::kNoComNumber, "no free COM number for " + portDevice);
        ports = devicePorts.get();
        classicArgs.push_back("/C" + std::to_string(devicePorts->Number()));
    }

    int8_t cmdLinePort = -1;
    CCommandLine(cmdLinePort).ParseCommandLine(classicArgs);
    const CRunPort runPort = options.m_bHeadless ? CRunPort::ForHeadless(cmdLinePort, store, *ports)
                                                 : CRunPort::ForWindow(ports->Enumerate());

    const CReleaseSearch release = CReleaseSearch::ForThisProcess(options.m_strFirmwareDir);

    // Before any port, lock, settings or temporary file is opened or made, so that a refusal
    // changes nothing.
    CTraceFile traceFile(console.Err());
    if (!options.m_strTraceFile.empty()) {
        std::vector<std::string> portDevices;
        for (const plat::PortEntry& port : runPort.Usable())
            portDevices.push_back(port.device);
        std::string why;
        if (!traceFile.Open(
                options.m_strTraceFile,
                CTraceFile::PlacesTheRunUses(release.Folder(), settingsPath, portDevices), &why))
            return Fail(RunReason::kTraceRefused,
                        "cannot write the trace file " + options.m_strTraceFile + ": " + why);
    }
    if (!keepSettings)
        store.PassWritesOn();

    if (demoPorts && !options.m_bListPorts && !options.m_bJson)
        std::cout << "Simulated Pellicon Base with a Mobile Module on COM" << demoPorts->Number()
                  << " (" << demo->DevicePath() << ")" << std::endl;
    if (options.m_bHeadless) {
        for (const std::string& arg : CCommandLine::IgnoredPortChoices(options.m_classicArgs))
            console.Err().Write(
                "kvrt-update: " + VisibleText(arg) +
                " ignored: a port is chosen with /C<n> or -C<n>, n from 1 to 100\n");
    }

    std::unique_ptr<plat::SerialPortOpener> systemOpener =
        plat::CreateSystemSerialPortOpener(*ports);
    plat::SerialPortOpener* opener = systemOpener.get();
    std::unique_ptr<CSerialTrace> trace;
    std::unique_ptr<CTraceSerialPortOpener> traceOpener;
    if (!options.m_strTraceFile.empty()) {
        trace = std::make_unique<CSerialTrace>(traceFile.Stream(), plat::SystemClock());
        trace->Comment("kvrt-update " APP_FILE_VERSION " serial trace, started " + LocalTimeNow() +
                       "; times in seconds since then");
        traceOpener = std::make_unique<CTraceSerialPortOpener>(*systemOpener, *trace);
        opener = traceOpener.get();
    }

    std::unique_ptr<plat::WindowPoster> windows = plat::CreateSystemWindowPoster();
    plat::Platform platform{plat::SystemClock(), *opener, *ports, store, *windows, trace.get()};

    if (options.m_bListPorts) {
        ListSerialPorts(platform, console.Out(), console.Err(), appName, options.m_bJson);
        return Done("listed");
    }

    // The port, its lock and the temporary folder are given back when this runs: what is
    // left is output, worth a bounded wait for a reader that has stopped reading, and nothing
    // more.
    const auto finishOutput = [&traceFile, &console](int status) {
        CInterruptSignal::EndWith(status);
        const std::string traceProblem = traceFile.Finish(plat::ConsoleOutput::kExitStallMs);
        if (!traceProblem.empty())
            std::cerr << "kvrt-update: " << traceProblem << std::endl;
        console.Finish(plat::ConsoleOutput::kExitStallMs);
    };

    int status = 0;
    CAppEnvironment* runEnv = nullptr;  // the environment the window runs in
    std::unique_ptr<plat::DisplayLink> displayLink;
    std::unique_ptr<QCoreApplication> qtApp;
    std::unique_ptr<plat::Shell> shell;
    CSystemAppEnvironment::ModalRunner runModal;
    if (options.m_bHeadless) {
        qtApp = std::make_unique<QCoreApplication>(argc, argv);
        CInterruptSignal::Install();
        CHeadlessRunner::Options runOptions;
        runOptions.terminal = ::isatty(STDOUT_FILENO) == 1;
        runOptions.waitTimeoutMs = options.m_waitTimeoutMs;
        runOptions.takeInterrupt = [] { return CInterruptSignal::Take(); };
        // Released, the hold goes on until the process ends: the result is known by then.
        runOptions.holdTransfer = [](bool hold) {
            if (hold)
                CInterruptSignal::HoldTransfer(true);
            else
                CInterruptSignal::HoldUntilExit();
        };
        runOptions.takeHeld = [] { return CInterruptSignal::TakeHeld(); };
        runOptions.appName = appName;
        runOptions.port = runPort;
        runOptions.json = options.m_bJson;
        runOptions.firmwarePlaces = release.LookedIn();
        runModal = [&status, &console, runOptions](CKVRT_UpdateDlg& dlg) {
            CHeadlessRunner runner(plat::SystemClock(), console.Out(), runOptions);
            status = runner.Run(dlg);
            return plat::kIdCancel;
        };
    } else {
        qtApp = std::make_unique<QApplication>(argc, argv);
        shell = plat::CreateSystemShell();
        displayLink = plat::CreateQtDisplayLink();
        CInterruptSignal::Install();
        runModal = [&shell, &console, &displayLink, &runEnv, &finishOutput,
                    appName](CKVRT_UpdateDlg& dlg) {
            CWindowInterrupts interrupts(dlg, console.Err(),
                                         {[] { return CInterruptSignal::Take(); },
                                          [](bool hold) { CInterruptSignal::HoldTransfer(hold); },
                                          [] { return CInterruptSignal::TakeHeld(); }});
            CDisplayLoss displayLoss(dlg, *displayLink, console.Err(), [&](int status) {
                if (!dlg.m_strTempDir.empty())
                    runEnv->RemoveTempFolder(dlg.m_strTempDir);
                finishOutput(status);
            });
            return plat::RunQtModal(dlg, *shell, ProgramLook(appName), displayLoss.Hooks());
        };
    }

    CSystemAppEnvironment systemEnv(runModal, std::cerr, release.Folder());
    CDemoAppEnvironment demoEnv(systemEnv);
    // Firmware asked for by folder is never replaced by the demonstration's.
    const bool demoFirmware = options.m_bSimulate && options.m_strFirmwareDir.empty();
    CAppEnvironment& env = demoFirmware ? static_cast<CAppEnvironment&>(demoEnv) : systemEnv;
    runEnv = &env;
    CKVRT_UpdateApp app;
    app.InitInstance(classicArgs, platform, env);

    finishOutput(status);
    return status;
}

/*
 * Drives one update through the main dialog with no window. The dialog's platform is built from a
 * one-port list, the POSIX serial opener using the run's lock folder, in-memory settings and an
 * empty desktop. The headless host clicks COM1 and then Begin Update. It then runs the modal loop
 * until a message box has appeared and the dialog is no longer armed. The caption of the last box
 * decides the result.
 */
#include "BenchUpdater.h"

#include <vector>

#include "SinglePortList.h"
#include "platform/HeadlessDialogHost.h"
#include "platform/Platform.h"
#include "platform/PosixSerialPortOpener.h"
#include "platform/SettingsStore.h"
#include "platform/WindowPoster.h"
#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

namespace bench {
namespace {

// No serial test program runs beside a measurement.
class NoWindows : public plat::WindowPoster {
  public:
    std::vector<Window> TopLevelWindows() override { return {}; }
    bool Post(uint64_t, uint32_t, uint64_t, int64_t) override { return false; }
};

}  // namespace

bool BenchUpdater::Run(const Paths& paths, std::string* message) {
    SinglePortList ports(paths.device);
    plat::PosixSerialPortOpener opener(ports, {paths.lockDir});
    plat::MemorySettingsStore settings;
    NoWindows windows;
    plat::Platform platform{plat::SystemClock(), opener, ports, settings, windows};

    CKVRT_UpdateDlg dlg(platform, 1);
    dlg.m_strProgramDir = paths.programDir;
    dlg.m_strTempDir = paths.tempDir;
    plat::HeadlessDialogHost host(dlg, plat::SystemClock());
    host.Create();
    host.Click(IDC_COM1);
    // A false return from Click means the button was disabled, so no update was started and no
    // message box is waited for.
    if (!host.Click(IDC_BEGIN_UPDATE)) {
        *message = "Begin Update is disabled";
        return false;
    }
    // Every way an update ends shows a message box with the window no longer armed.
    host.RunModal([&] { return dlg.m_bArmed == 0 && !host.messageBoxes().empty(); });
    const auto& boxes = host.messageBoxes();
    if (boxes.empty()) {
        *message = "no message";
        return false;
    }
    *message = boxes.back().caption + ": " + boxes.back().text;
    // Only this exact caption counts as success. Any other final box returns false, still with its
    // caption and text in *message.
    return boxes.back().caption == "Firmware Update Complete";
}

}  // namespace bench

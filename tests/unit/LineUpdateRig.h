#pragma once

#include <string>
#include <vector>

#include "MainWindowTestPlatform.h"
#include "UpdateDlgBench.h"
#include "platform/dialog/HeadlessDialogHost.h"
#include "platform/serial/VirtualSerialLine.h"
#include "platform/settings/MemorySettingsStore.h"
#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

namespace testing_support {

// The main window on the headless host over a virtual serial line with wire time, under a
// virtual clock. COM5 is the one port (the first port button); the program folder holds the
// description and the image, the temporary folder is a folder of its own. Whatever plays the
// device attaches to `line`.
struct LineUpdateRig {
    static constexpr int kPort = 5;

    explicit LineUpdateRig(std::string firmware) : image(std::move(firmware)) {
        dlg.m_strProgramDir = program.path();
        dlg.m_strTempDir = temp.path();
        program.Write("Pellicon_ATZB_Mobile_Module.txt", "2.31\nmodule.bin\n");
        program.Write("module.bin", image);
        ports.ports = std::vector<plat::PortEntry>{{"COM5", "/dev/ttyFAKE5", ""}};
        line.AddPort(kPort);
        line.SetWireTime(true);
    }

    // Start-up with COM5 chosen.
    void Create() {
        host.Create();
        host.Click(IDC_COM1);
    }
    bool PressBeginOrCancel() { return host.Click(IDC_BEGIN_UPDATE); }

    // Lets the window run until it has left the update (neither armed nor about to start
    // the transfer) or limitMs of virtual time have passed; true when it has left it.
    bool RunUntilIdle(uint32_t limitMs) {
        for (uint32_t t = 0; t < limitMs; t += 100) {
            host.RunFor(100);
            if (Idle())
                return true;
        }
        return Idle();
    }
    bool Idle() const {
        return dlg.m_bArmed == 0 && dlg.m_bBootLoaderStarted == 0 && host.pendingMessages() == 0;
    }

    // The window as an operator finds it after an update, whatever its outcome: every
    // control usable again and the port given back.
    std::vector<std::string> Unusable() {
        std::vector<std::string> out;
        auto need = [&](bool ok, const char* what) {
            if (!ok)
                out.push_back(what);
        };
        need(host.control(IDC_BEGIN_UPDATE).enabled, "Begin Update disabled");
        need(host.control(IDC_BEGIN_UPDATE).text == "Begin Update", "button not Begin Update");
        need(host.control(plat::kIdCancel).enabled, "Done disabled");
        need(host.control(IDC_REFRESH_PORTS).enabled, "Refresh disabled");
        need(host.control(IDC_CONTACT).enabled, "Contact disabled");
        need(host.control(IDC_COM1).enabled, "port button disabled");
        need(host.IsSystemMenuItemEnabled(plat::kScClose), "Close greyed");
        need(host.IsSystemMenuItemEnabled(IDM_ABOUTBOX), "About greyed");
        need(!line.isOpen(), "port still open");
        need(host.waitCursorDepth() == 0, "wait cursor left on");
        return out;
    }

    // The page file's contents for the image: whole pages, the last one filled with 0xFF.
    std::string Paged() const {
        std::string pages = image;
        pages.append((256 - image.size() % 256) % 256, '\xFF');
        return pages;
    }
    std::string PagePath() const { return temp.path() + "Hex.tmp"; }
    const std::string& Text(int id) const { return host.control(id).text; }

    std::string image;
    bench::TempFolder program;
    bench::TempFolder temp;
    plat::VirtualClock clock;
    plat::VirtualSerialLine line{clock};
    FixedPortList ports;
    plat::MemorySettingsStore settings;
    RecordingWindowPoster windows;
    plat::Platform platform{clock, line, ports, settings, windows};
    CKVRT_UpdateDlg dlg{platform, -1};
    plat::HeadlessDialogHost host{dlg, clock, "kvrt-update"};
};

}  // namespace testing_support

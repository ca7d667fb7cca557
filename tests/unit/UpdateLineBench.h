#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MainWindowTestPlatform.h"
#include "ScriptedModule.h"
#include "UpdateDlgBench.h"
#include "platform/dialog/HeadlessDialogHost.h"
#include "platform/serial/SerialPortOpener.h"
#include "platform/serial/VirtualSerialLine.h"
#include "platform/settings/MemorySettingsStore.h"
#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

namespace bench {

// Passes every open to the line and remembers each attempt, failed ones included.
class CountingOpener : public plat::SerialPortOpener {
  public:
    explicit CountingOpener(plat::SerialPortOpener& inner) : m_inner(inner) {}
    std::unique_ptr<plat::SerialDevice> Open(int comNumber, plat::OpenReport* why) override {
        attempts.push_back(comNumber);
        return m_inner.Open(comNumber, why);
    }
    std::vector<int> attempts;

  private:
    plat::SerialPortOpener& m_inner;
};

// The serial test program: while its window is listed it holds the ports it was given, lets
// one go when asked to and takes it back when it is returned. Each post is recorded together
// with how many line events had happened by then, so a test sees what came first.
class TestProgramWindows : public testing_support::RecordingWindowPoster {
  public:
    explicit TestProgramWindows(plat::VirtualSerialLine& line) : m_line(line) {}
    bool Post(uint64_t handle, uint32_t msg, uint64_t wParam, int64_t lParam) override {
        RecordingWindowPoster::Post(handle, msg, wParam, lParam);
        lineEventsAtPost.push_back(m_line.events().size());
        if (msg == WM_SERIAL_TEST_PORT && letsGo) {
            if (wParam == SERIAL_TEST_RELEASE_PORT)
                m_line.SetHeld(static_cast<int>(lParam), false);
            if (wParam == SERIAL_TEST_REOPEN_PORT)
                m_line.SetHeld(static_cast<int>(lParam), true);
        }
        return true;
    }
    // Lists the program's window and gives it the port.
    void Hold(int comNumber) {
        windows = {{42, "Vornholt LineProbe - COM" + std::to_string(comNumber), true}};
        m_line.SetHeld(comNumber, true);
    }
    bool letsGo = true;
    std::vector<size_t> lineEventsAtPost;

  private:
    plat::VirtualSerialLine& m_line;
};

// The main window's platform with the virtual serial line as the port opener.
struct LinePlatform {
    explicit LinePlatform(uint32_t startTick = 0) : clock(startTick) {}
    plat::VirtualClock clock;
    plat::VirtualSerialLine line{clock};
    CountingOpener opener{line};
    testing_support::FixedPortList ports;
    plat::MemorySettingsStore settings;
    TestProgramWindows windows{line};
    plat::Platform platform{clock, opener, ports, settings, windows};
};

// Firmware bytes that differ from page to page and from byte to byte.
inline std::string FirmwareImage(size_t size) {
    std::string image(size, '\0');
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<char>((i * 7 + i / 256 + 1) & 0xFF);
    return image;
}

// The page file expected for an image: whole 256-byte pages, the last one filled with 0xFF.
inline std::string Paged(const std::string& image) {
    std::string pages = image;
    pages.append((256 - image.size() % 256) % 256, '\xFF');
    return pages;
}

inline std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether anything at all (a file, a folder, a dangling symlink) stands at path.
inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The main window on the headless host over the virtual serial line. The port list has COM2,
// COM5 and COM7 (buttons 2001 to 2003, the rest hidden); COM5 is chosen. The program folder
// holds the description and a firmware image; the temporary folder is a folder of its own.
struct UpdateBench {
    static constexpr int kPort = 5;
    static constexpr int kPortButton = IDC_COM1 + 1;
    static constexpr const char* kFirmwareName = "module.bin";

    explicit UpdateBench(std::string image = FirmwareImage(300), uint32_t startTick = 0)
        : firmware(std::move(image)), p(startTick), dlg(p.platform, -1) {
        dlg.m_strProgramDir = program.path();
        dlg.m_strTempDir = temp.path();
        program.Write("Pellicon_ATZB_Mobile_Module.txt", "2.31\nmodule.bin\n");
        program.Write(kFirmwareName, firmware);
        p.ports.ports = std::vector<plat::PortEntry>{{"COM2", "/dev/ttyFAKE2", ""},
                                                     {"COM5", "/dev/ttyFAKE5", ""},
                                                     {"COM7", "/dev/ttyFAKE7", ""}};
        for (int n : {2, 5, 7})
            p.line.AddPort(n);
    }

    // Start-up, then the operator picks COM5.
    void Create() {
        host.Create();
        host.Click(kPortButton);
    }
    // Begin Update (or Cancel Update while armed).
    bool Press() { return host.Click(IDC_BEGIN_UPDATE); }
    // Create, press Begin Update, and forget what start-up and the set-up recorded.
    void Arm() {
        Create();
        Press();
        p.line.ClearEvents();
        host.messageBoxes().clear();
    }

    // Puts a scripted module on the line.
    ScriptedModule& Plug(ScriptedModule::Script script = {}) {
        module = std::make_unique<ScriptedModule>(p.line, std::move(script));
        return *module;
    }
    // Lets virtual time pass, with the window's messages and ticks, until a message box has
    // been shown or limitMs have passed.
    void RunUntilReported(uint32_t limitMs = 600000) {
        for (uint32_t t = 0; t < limitMs && host.messageBoxes().empty(); t += 100)
            host.RunFor(100);
    }

    const std::string& Text(int id) const { return host.control(id).text; }
    bool Enabled(int id) const { return host.control(id).enabled; }
    std::string PagePath() const { return temp.path() + "Hex.tmp"; }
    std::string FirmwarePath() const { return program.path() + kFirmwareName; }

    // What the operator can use: every button and the two system-menu commands.
    std::map<std::string, bool> Usable() {
        std::map<std::string, bool> usable;
        usable["Begin"] = Enabled(IDC_BEGIN_UPDATE);
        usable["Done"] = Enabled(plat::kIdCancel);
        usable["Refresh"] = Enabled(IDC_REFRESH_PORTS);
        usable["Contact"] = Enabled(IDC_CONTACT);
        usable["COM2"] = Enabled(IDC_COM1);
        usable["COM5"] = Enabled(IDC_COM1 + 1);
        usable["COM7"] = Enabled(IDC_COM1 + 2);
        usable["menu Close"] = host.IsSystemMenuItemEnabled(plat::kScClose);
        usable["menu About"] = host.IsSystemMenuItemEnabled(IDM_ABOUTBOX);
        return usable;
    }
    static std::map<std::string, bool> IdleUsable(bool begin = true) {
        return {{"Begin", begin},  {"Done", true},       {"Refresh", true},
                {"Contact", true}, {"COM2", true},       {"COM5", true},
                {"COM7", true},    {"menu Close", true}, {"menu About", true}};
    }
    static std::map<std::string, bool> ArmedUsable() {
        return {{"Begin", true},    {"Done", false},       {"Refresh", false},
                {"Contact", false}, {"COM2", false},       {"COM5", true},
                {"COM7", false},    {"menu Close", false}, {"menu About", false}};
    }

    std::string firmware;
    TempFolder program;
    TempFolder temp;
    LinePlatform p;
    CKVRT_UpdateDlg dlg;
    plat::HeadlessDialogHost host{dlg, p.clock, "kvrt-update"};
    std::unique_ptr<ScriptedModule> module;
};

}  // namespace bench

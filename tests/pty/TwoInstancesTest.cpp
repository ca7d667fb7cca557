// Two copies of the program on one port, over a real pty with the real serial port code: the
// second is refused with the open-failure message (before the update and in the middle of
// it), the first finishes its update untouched, and once it has, the port is free again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../unit/MainWindowTestPlatform.h"
#include "../unit/UpdateDlgBench.h"
#include "platform/dialog/HeadlessDialogHost.h"
#include "platform/serial/PosixSerialPortOpener.h"
#include "platform/serial/SerialPortList.h"
#include "platform/serial/SerialPortOpener.h"
#include "platform/settings/MemorySettingsStore.h"
#include "res/Resource.h"
#include "sim/SimModule.h"
#include "sim/SimPty.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

using Clock = std::chrono::steady_clock;

class OnePortList : public plat::SerialPortList {
  public:
    explicit OnePortList(std::string device) : m_device(std::move(device)) {}
    std::optional<std::vector<plat::PortEntry>> Enumerate() override {
        return std::vector<plat::PortEntry>{{"COM5", m_device, ""}};
    }
    std::string DevicePath(int n) override { return n == 5 ? m_device : ""; }

  private:
    std::string m_device;
};

// One running copy of the program: its own window, serial port code and settings.
struct Instance {
    Instance(plat::SerialPortList& ports, const std::string& lockDir, const std::string& program,
             const std::string& temp)
        : opener(ports, {lockDir}),
          platform{plat::SystemClock(), opener, ports, settings, windows} {
        dlg.m_strProgramDir = program;
        dlg.m_strTempDir = temp;
        host.Create();
        host.Click(IDC_COM1);
    }
    bool Idle() const { return dlg.m_bArmed == 0 && host.control(IDC_BEGIN_UPDATE).enabled; }

    plat::PosixSerialPortOpener opener;
    plat::MemorySettingsStore settings;
    testing_support::RecordingWindowPoster windows;
    plat::Platform platform;
    CKVRT_UpdateDlg dlg{platform, -1};
    plat::HeadlessDialogHost host{dlg, plat::SystemClock()};
};

}  // namespace

TEST(TwoInstances, TheSecondIsRefusedAndTheFirstUpdatesUntouched) {
    sim::SimOptions options;
    options.requireSetup = true;
    sim::SimModule module(options);
    sim::SimPty pty(module);
    std::string why;
    ASSERT_TRUE(pty.Open(&why)) << why;
    ASSERT_TRUE(pty.Start(&why)) << why;

    bench::TempFolder program, tempA, tempB, locks;
    std::string image(3 * 256 - 17, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 5 + 1);
    program.Write("Pellicon_ATZB_Mobile_Module.txt", "2.31\nmodule.bin\n");
    program.Write("module.bin", image);
    OnePortList ports(pty.SlavePath());
    Instance a(ports, locks.path(), program.path(), tempA.path());
    Instance b(ports, locks.path(), program.path(), tempB.path());

    ASSERT_TRUE(a.host.Click(IDC_BEGIN_UPDATE));
    ASSERT_EQ(a.dlg.m_bArmed, 1);
    // While the first waits for the boot loader, and again while its pages go out.
    ASSERT_TRUE(b.host.Click(IDC_BEGIN_UPDATE));
    bool triedDuringTransfer = false;
    a.host.onTextChanged = [&](int id, const std::string& text) {
        if (id == IDC_PROGRESS && text.rfind("Sending firmware page  2", 0) == 0 &&
            !triedDuringTransfer) {
            triedDuringTransfer = true;
            EXPECT_TRUE(b.host.Click(IDC_BEGIN_UPDATE));
        }
    };
    const auto start = Clock::now();
    a.host.RunModal([&] {
        return (a.Idle() && !a.host.messageBoxes().empty()) ||
               Clock::now() - start > std::chrono::seconds(30);
    });
    a.host.onTextChanged = nullptr;

    ASSERT_EQ(a.host.messageBoxes().size(), 1u);
    EXPECT_EQ(a.host.messageBoxes()[0].caption, "Firmware Update Complete");
    EXPECT_TRUE(triedDuringTransfer);
    ASSERT_EQ(b.host.messageBoxes().size(), 2u);
    for (const auto& box : b.host.messageBoxes()) {
        EXPECT_EQ(box.caption, "Firmware Update Error");
        EXPECT_EQ(box.text.rfind("Unable to open serial port COM5     \n\nCOM5 (", 0), 0u)
            << box.text;
        EXPECT_NE(box.text.find("is in use by"), std::string::npos) << box.text;
        EXPECT_TRUE(b.Idle());
    }
    pty.WithModule([&](const sim::SimModule& m) {
        std::string padded = image;
        padded.append((256 - image.size() % 256) % 256, '\xFF');
        EXPECT_TRUE(m.loader().completed());
        EXPECT_TRUE(std::string(m.loader().image().begin(), m.loader().image().end()) == padded);
        EXPECT_EQ(m.base().malformed(), 0);
        EXPECT_EQ(m.base().commands().size(), 7u) << "only the first instance's set-up and close";
    });

    // Nothing stays locked: the second can have the port now.
    EXPECT_TRUE(std::filesystem::is_empty(locks.path()));
    ASSERT_TRUE(b.host.Click(IDC_BEGIN_UPDATE));
    EXPECT_EQ(b.dlg.m_bArmed, 1);
    EXPECT_EQ(b.host.messageBoxes().size(), 2u);
    ASSERT_TRUE(b.host.Click(IDC_BEGIN_UPDATE));
    EXPECT_TRUE(b.Idle());
    pty.Stop();
}

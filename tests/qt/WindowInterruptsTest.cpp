// Interrupts for the real window while a message box of it waits for the operator: the box
// is answered first, then the window closes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <sstream>

#include "QtTestSupport.h"
#include "app/WindowInterrupts_qt.h"
#include "platform/Platform.h"
#include "platform/clock/VirtualClock.h"
#include "platform/dialog/QtDialogHost_qt.h"
#include "platform/output/StreamOutputSink.h"
#include "platform/serial/VirtualSerialLine.h"
#include "platform/settings/MemorySettingsStore.h"
#include "platform/settings/SettingsStore.h"
#include "res/Resource.h"
#include "sim/SimModule.h"
#include "sim/SimVirtualLink.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

TEST(WindowInterrupts, AnInterruptWhileAMessageBoxIsOpenWaitsUntilItIsAnswered) {
    QTemporaryDir programDir;
    ASSERT_TRUE(programDir.isValid());
    ASSERT_TRUE(qttest::WriteProgramFolder(programDir.path(), "module.bin", 1000));
    plat::VirtualClock clock;
    qttest::FakePorts ports;  // listed, but they cannot be opened: Begin Update shows a box
    plat::MemorySettingsStore settings;
    qttest::NoWindows windows;
    qttest::RecordingShell shell;
    plat::Platform platform{clock, ports, ports, settings, windows};
    CKVRT_UpdateDlg window(platform, -1);
    window.m_strProgramDir = programDir.path().toStdString() + "/";
    window.m_strTempDir = window.m_strProgramDir;

    int interrupts = 0;
    std::ostringstream errors;
    plat::StreamOutputSink err(errors);
    CWindowInterrupts watcher(window, err,
                              {[&] { return interrupts > 0 && interrupts-- > 0; }, {}, {}});

    plat::QtDialogHost host(window, shell);
    host.Create();
    // As while it runs its own modal loop.
    host.setWindowModality(Qt::ApplicationModal);
    qttest::ShowAndActivate(host);

    bool endedWithBoxOpen = true;
    qttest::WhenModalShown(
        [&](QWidget* modal) {
            ++interrupts;
            watcher.Poll();
            endedWithBoxOpen = host.ended();
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                box->button(QMessageBox::Ok)->click();
        },
        &host);
    qobject_cast<QAbstractButton*>(host.control(IDC_BEGIN_UPDATE))->click();
    EXPECT_FALSE(endedWithBoxOpen);
    EXPECT_EQ(interrupts, 0);

    qttest::RunEventsFor(3 * CWindowInterrupts::kPollMs);
    EXPECT_TRUE(host.ended()) << "the window stayed after the box was answered";
    EXPECT_EQ(errors.str(), "");
}

// The tick that sees the boot loader's start byte is where the transfer begins: the signals
// are held from there, before the module is asked for anything, until the transfer is over.
TEST(WindowInterrupts, TheTransferIsHeldFromTheTickThatSawTheStartByte) {
    plat::VirtualClock clock;
    plat::VirtualSerialLine line(clock);
    line.AddPort(3);
    sim::SimModule module;
    sim::SimVirtualLink link(line, module);
    link.PowerOn();
    qttest::FakePorts ports;
    ports.ports = {{"COM3", "/dev/ttyUSB0", "FT232R USB UART"}};
    plat::MemorySettingsStore settings;
    qttest::NoWindows windows;
    plat::Platform platform{clock, line, ports, settings, windows};
    QTemporaryDir programDir;
    ASSERT_TRUE(programDir.isValid());
    ASSERT_TRUE(qttest::WriteProgramFolder(programDir.path(), "module.bin", 3 * 256));
    CKVRT_UpdateDlg window(platform, -1);
    window.m_strProgramDir = programDir.path().toStdString() + "/";
    window.m_strTempDir = window.m_strProgramDir;

    // What the module had been asked when each hold came or went.
    std::vector<std::string> holds;
    const std::string identification = "~^!-PL-QRT-417-6.08";
    std::ostringstream errors;
    plat::StreamOutputSink err(errors);
    CWindowInterrupts watcher(
        window, err,
        {{},
         [&](bool hold) {
             const std::vector<uint8_t>& sent = line.writtenBytes();
             const bool asked = std::search(sent.begin(), sent.end(), identification.begin(),
                                            identification.end()) != sent.end();
             holds.push_back(std::string(hold ? "held" : "released") +
                             (asked ? " after" : " before") + " the identification");
         },
         {}});
    qttest::RecordingShell shell;
    plat::QtDialogHost host(window, shell);
    host.Create();
    qttest::ShowAndActivate(host);
    qttest::BoxAnswerer boxes;
    QEventLoop untilBox;
    boxes.onShown = [&](const qttest::BoxAnswerer::Box&) { untilBox.quit(); };
    // Between handlers virtual time follows real time, so the module can answer the polls.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { clock.Advance(20); });
    ticker.start(20);
    static_cast<QAbstractButton*>(host.control(IDC_BEGIN_UPDATE))->click();
    QTimer::singleShot(10000, &untilBox, &QEventLoop::quit);
    untilBox.exec();
    qttest::RunEventsFor(3 * CWindowInterrupts::kPollMs);

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Firmware Update Complete");
    EXPECT_EQ(holds, (std::vector<std::string>{"held before the identification",
                                               "released after the identification"}));
}

}  // namespace

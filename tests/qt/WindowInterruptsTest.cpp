// Interrupts for the real window while a message box of it waits for the operator: the box
// is answered first, then the window closes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <sstream>

#include "QtTestSupport.h"
#include "app/WindowInterrupts_qt.h"
#include "platform/Platform.h"
#include "platform/clock/VirtualClock.h"
#include "platform/dialog/QtDialogHost_qt.h"
#include "platform/output/StreamOutputSink.h"
#include "platform/settings/MemorySettingsStore.h"
#include "platform/settings/SettingsStore.h"
#include "res/Resource.h"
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

}  // namespace

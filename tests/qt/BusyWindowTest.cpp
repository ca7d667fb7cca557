// The real window while it is busy (Base set-up, page file conversion, port refresh): what
// the operator does meanwhile, and the cursor over the message boxes it shows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

#include "QtTestSupport.h"
#include "platform/Platform.h"
#include "platform/clock/VirtualClock.h"
#include "platform/dialog/QtDialogHost_qt.h"
#include "platform/serial/VirtualSerialLine.h"
#include "platform/settings/MemorySettingsStore.h"
#include "platform/settings/SettingsStore.h"
#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

// Marks an event as the window system's own, as Qt's test library does for the input it
// makes up.
class QSpontaneKeyEvent {
  public:
    static void setSpontaneous(QEvent* e) { e->setSpontaneous(); }
};

namespace {

using plat::QtDialogHost;

// Input from the window system that waits in the queue until the program looks at its
// events again: a queued call that then delivers it as the window system does.
void Queue(QWidget* target, std::function<QEvent*()> make) {
    QMetaObject::invokeMethod(
        target,
        [target, make] {
            std::unique_ptr<QEvent> e(make());
            QSpontaneKeyEvent::setSpontaneous(e.get());
            qApp->notify(target, e.get());
        },
        Qt::QueuedConnection);
}

void QueueMouse(QWidget* target, QEvent::Type type) {
    Queue(target, [target, type]() -> QEvent* {
        const QPointF at = QPointF(target->rect().center());
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        return new QMouseEvent(type, at, target->mapToGlobal(at), Qt::LeftButton, held,
                               Qt::NoModifier);
    });
}

void QueueKey(QWidget* target, int key) {
    Queue(target, [key] { return new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier); });
    Queue(target, [key] { return new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier); });
}

// A click as the operator makes it, delivered at once.
void Click(QWidget* target) {
    const QPointF at = QPointF(target->rect().center());
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

std::optional<Qt::CursorShape> OverrideCursor() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? std::optional<Qt::CursorShape>(cursor->shape()) : std::nullopt;
}

// The main window on a virtual line with a Base on COM3, with a description and firmware.
class BusyWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(programDir.isValid());
        ASSERT_TRUE(qttest::WriteProgramFolder(programDir.path(), "module.bin", 1000));
        line.AddPort(3);
        ports.ports = {{"COM3", "/dev/ttyUSB0", "FT232R USB UART"}};
    }

    void Prepare(CKVRT_UpdateDlg& window) {
        window.m_strProgramDir = programDir.path().toStdString() + "/";
        window.m_strTempDir = programDir.path().toStdString() + "/";
    }

    QTemporaryDir programDir;
    plat::VirtualClock clock;
    plat::VirtualSerialLine line{clock};
    qttest::FakePorts ports;
    plat::MemorySettingsStore settings;
    qttest::NoWindows windows;
    qttest::RecordingShell shell;
};

// A double-click on Begin Update: the second click arrives while the Base is being set up and
// would land on the same button, which then reads Cancel Update. Input that arrived while the
// window was busy is dropped; a click once it is idle again still cancels.
TEST_F(BusyWindow, InputThatArrivedWhileBusyIsDroppedAndLaterInputCounts) {
    plat::Platform platform{clock, line, ports, settings, windows};
    const struct {
        const char* name;
        std::function<void(QtDialogHost&, QWidget* begin)> duringSetUp;
    } cases[] = {
        {"second click of a double-click",
         [](QtDialogHost&, QWidget* begin) {
             QueueMouse(begin, QEvent::MouseButtonPress);
             QueueMouse(begin, QEvent::MouseButtonDblClick);
             QueueMouse(begin, QEvent::MouseButtonRelease);
         }},
        {"space bar on the button",
         [](QtDialogHost&, QWidget* begin) { QueueKey(begin, Qt::Key_Space); }},
        {"Enter with the button focused",
         [](QtDialogHost& host, QWidget*) { QueueKey(&host, Qt::Key_Return); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKVRT_UpdateDlg window(platform, -1);
        Prepare(window);
        QtDialogHost host(window, shell);
        host.Create();
        qttest::ShowAndActivate(host);
        QWidget* begin = host.control(IDC_BEGIN_UPDATE);
        begin->setFocus();

        // 100 ms into the Base set-up (virtual time passes only inside its waits).
        clock.Schedule(100, [&] { c.duringSetUp(host, begin); });
        Click(begin);
        qttest::RunEventsFor(50);
        EXPECT_EQ(window.m_bArmed, 1);
        EXPECT_EQ(host.GetDlgItemText(IDC_BEGIN_UPDATE), "Cancel Update");

        Click(begin);
        qttest::RunEventsFor(20);
        EXPECT_EQ(window.m_bArmed, 0);
        EXPECT_EQ(host.GetDlgItemText(IDC_BEGIN_UPDATE), "Begin Update");
        EXPECT_EQ(OverrideCursor(), std::nullopt);
    }
}

// A message box waits for the operator: it shows the normal cursor even when the window was
// busy as it appeared, and the wait cursor comes back while the window is still busy.
TEST_F(BusyWindow, MessageBoxesShowTheNormalCursor) {
    qttest::FakePorts neverOpens;  // its ports are listed but cannot be opened
    const struct {
        const char* name;
        bool portsListed;
        std::string text;
    } cases[] = {
        {"no serial ports, at start-up", false,
         "There are no serial ports installed on this computer.     "},
        {"a port that cannot be opened, at Begin Update", true,
         "Unable to open serial port COM3     \n\nnot available in this test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        neverOpens.ports.clear();
        if (c.portsListed)
            neverOpens.ports = {{"COM3", "/dev/ttyS2", "16550A UART"}};
        plat::Platform platform{clock, neverOpens, neverOpens, settings, windows};
        qttest::BoxAnswerer boxes;
        std::vector<std::optional<Qt::CursorShape>> cursors;
        boxes.onShown = [&](const qttest::BoxAnswerer::Box&) {
            cursors.push_back(OverrideCursor());
        };
        CKVRT_UpdateDlg window(platform, -1);
        Prepare(window);
        QtDialogHost host(window, shell);
        host.Create();
        qttest::ShowAndActivate(host);
        if (c.portsListed)
            Click(host.control(IDC_BEGIN_UPDATE));
        qttest::RunEventsFor(20);

        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text.toStdString(), c.text);
        EXPECT_EQ(cursors, (std::vector<std::optional<Qt::CursorShape>>{Qt::ArrowCursor}));
        EXPECT_EQ(OverrideCursor(), std::nullopt);
    }
}

}  // namespace

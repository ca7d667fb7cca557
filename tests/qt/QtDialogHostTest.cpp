/*
 * Drives the Qt dialog host through real widgets and synthetic Qt events, then checks the
 * RecordingDialog's log of strings to see what reached the dialog logic. Parameterised suites
 * replay keyboard, close-box and menu actions. One suite runs each case on both the Qt host and
 * the headless host through the HostDriver interface, so the two hosts must produce identical
 * logs. Fixture tests cover the system menu, posted messages and the one-message pump, timers,
 * modal runs, message boxes, links, static-text painting, font mapping, text decoding, radio
 * groups and window placement. Every test calls Create before driving the host, and calls
 * ShowAndActivate first wherever key or focus events must land on a visible, active window.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScreen>
#include <algorithm>

#include "QtTestSupport.h"
#include "platform/clock/VirtualClock.h"
#include "platform/desktop/DisplayLink.h"
#include "platform/dialog/DialogFont_qt.h"
#include "platform/dialog/DialogLink_qt.h"
#include "platform/dialog/DialogText_qt.h"
#include "platform/dialog/HeadlessDialogHost.h"
#include "platform/dialog/QtDialogHost_qt.h"
#include "res/DialogTemplates.h"
#include "res/Resource.h"

namespace {

using plat::ControlKind;
using plat::QtDialogHost;
using qttest::Key;
using qttest::KeyTarget;
using qttest::RecordingDialog;
using qttest::RunEventsFor;
using qttest::ShowAndActivate;
using qttest::UseSystemMenu;
using Log = std::vector<std::string>;

// Enter, Esc and the close box, on the real widgets.
struct KeyCase {
    // Used verbatim as the test-name suffix by the name generator at the end of the instantiation.
    const char* name;
    // A function rather than a template, so each test builds its RecordingDialog from the static
    // template the function returns.
    const plat::DialogTemplate& (*tmpl)();
    int focus;  // control to focus first, 0 for none
    // Runs after the initial focus is set and before act, so it can move the focus again or
    // disable controls and menu items.
    std::function<void(QtDialogHost&)> setup;
    std::function<void(QtDialogHost&)> act;
    // The exact log the logic must see; an empty log means the action must not reach the logic at
    // all.
    Log expected;
};

// Key and KeyTarget come from the test support header; the key goes wherever KeyTarget directs it
// for this host.
void Enter(QtDialogHost& h) {
    Key(KeyTarget(h), Qt::Key_Return);
}
void Esc(QtDialogHost& h) {
    Key(KeyTarget(h), Qt::Key_Escape);
}
// Sends a synthetic close request straight to the host window; the expectation checks that the
// host refuses it and leaves any closing to the dialog logic.
void CloseBox(QtDialogHost& h) {
    QCloseEvent close;
    QApplication::sendEvent(&h, &close);
    EXPECT_FALSE(close.isAccepted()) << "only the window logic closes the window";
}
// No-op used for cases that need neither setup nor extra focus handling.
void Nothing(QtDialogHost&) {}

// Text form of the close system command, exactly as the recording dialog writes it after
// "syscommand ".
const std::string kClose = std::to_string(plat::kScClose);

class KeyboardAndCloseBox : public ::testing::TestWithParam<KeyCase> {};

// The order is fixed: create, show and activate, optional focus, setup, then act. A key press
// needs an active window, and setup may override the focus chosen here.
TEST_P(KeyboardAndCloseBox, ReachTheLogicAsTheDialogManagerDoes) {
    const KeyCase& c = GetParam();
    RecordingDialog dialog(c.tmpl());
    qttest::RecordingShell shell;
    QtDialogHost host(dialog, shell);
    host.Create();
    ShowAndActivate(host);
    // A focus id of 0 leaves whatever focus the host gave on activation.
    if (c.focus)
        host.control(c.focus)->setFocus();
    c.setup(host);
    c.act(host);
    EXPECT_EQ(dialog.log, c.expected);
}

// The expected logs show the rules. Enter on a port radio button gives IDOK (command 1), but on a
// push button it clicks that button (command 1012). Esc gives IDCANCEL (command 2) from any
// control unless control 2 is disabled. The close box logs the system close first and then
// IDCANCEL. On the About window, focusing the link logs "link focus 1081" before Enter gives IDOK.
// Disabling the default button silences Enter.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyboardAndCloseBox,
    ::testing::Values(
        KeyCase{"EnterOnAPortButtonIsIdOk",
                MainDialogTemplate,
                IDC_COM1,
                Nothing,
                Enter,
                {"command 1"}},
        KeyCase{"EnterOnAPushButtonClicksIt",
                MainDialogTemplate,
                IDC_REFRESH_PORTS,
                Nothing,
                Enter,
                {"command 1012"}},
        KeyCase{"EscIsIdCancel", MainDialogTemplate, IDC_COM1, Nothing, Esc, {"command 2"}},
        KeyCase{"EscOnAPushButtonIsIdCancel",
                MainDialogTemplate,
                IDC_BEGIN_UPDATE,
                Nothing,
                Esc,
                {"command 2"}},
        KeyCase{"EscDoesNothingWhileDoneIsDisabled",
                MainDialogTemplate,
                IDC_BEGIN_UPDATE,
                [](QtDialogHost& h) { h.EnableDlgItem(plat::kIdCancel, false); },
                Esc,
                {}},
        KeyCase{"CloseBoxIsSystemCloseThenIdCancel",
                MainDialogTemplate,
                0,
                Nothing,
                CloseBox,
                {"syscommand " + kClose, "command 2"}},
        KeyCase{"CloseBoxDoesNothingWhileCloseIsGreyed",
                MainDialogTemplate,
                0,
                [](QtDialogHost& h) { h.EnableSystemMenuItem(plat::kScClose, false); },
                CloseBox,
                {}},
        KeyCase{"EnterOnTheAboutWindowIsItsDefaultButton",
                AboutDialogTemplate,
                0,
                [](QtDialogHost& h) { h.control(IDC_WEB_LINK)->setFocus(); },
                Enter,
                {"link focus 1081", "command 1"}},
        KeyCase{"EnterDoesNothingWhileTheDefaultButtonIsDisabled",
                AboutDialogTemplate,
                0,
                [](QtDialogHost& h) { h.EnableDlgItem(plat::kIdOk, false); },
                Enter,
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

// What both hosts decide alike: the same operator actions, through the real widgets and
// through the headless host, must reach the logic the same way.
enum class HostKind { Qt, Headless };

// One operator action per method, so a single HostCase can be replayed against either host and
// must yield the same log.
class HostDriver {
  public:
    virtual ~HostDriver() = default;
    // The shared base used by case setup and by the message-pump steps.
    virtual plat::DialogHostBase& host() = 0;
    virtual void Enter() = 0;
    virtual void Esc() = 0;
    virtual void CloseBox() = 0;
    virtual void MenuCommand(uint32_t command) = 0;
};

// Performs each action the way a user would, with real Qt key and close events on a created, shown
// and active host.
class QtDriver : public HostDriver {
  public:
    // m_host is built with a reference to m_shell, which is why m_shell is declared first below.
    QtDriver(RecordingDialog& dialog) : m_host(dialog, m_shell) {
        m_host.Create();
        ShowAndActivate(m_host);
    }
    plat::DialogHostBase& host() override { return m_host; }
    void Enter() override { Key(KeyTarget(m_host), Qt::Key_Return); }
    void Esc() override { Key(KeyTarget(m_host), Qt::Key_Escape); }
    // Unlike the free CloseBox helper, it does not check whether the event was accepted, so both
    // hosts are judged only by the log.
    void CloseBox() override {
        QCloseEvent close;
        QApplication::sendEvent(&m_host, &close);
    }
    // Walks the built menu's actions and the host's item list in step by index, so it relies on
    // exactly one action per item in the same order. at() throws if the menu ever has more actions
    // than there are items.
    void MenuCommand(uint32_t command) override {
        // As the operator picks it: from the menu the host builds, greyed items included.
        QMenu* menu = m_host.buildSystemMenu();
        const auto& items = m_host.systemMenuItems();
        int index = 0;
        for (QAction* action : menu->actions()) {
            // Only an enabled action with the wanted command is triggered, so a greyed item
            // produces nothing. The headless host receives the command directly and must ignore a
            // greyed command itself for the shared case to pass.
            if (items.at(static_cast<size_t>(index++)).command == command && action->isEnabled())
                action->trigger();
        }
    }

  private:
    // Declared before m_host because members are constructed in declaration order and the host's
    // constructor takes this shell.
    qttest::RecordingShell m_shell;
    QtDialogHost m_host;
};

// Calls the headless host's direct entry points, with a virtual clock in place of real time and no
// widgets.
class HeadlessDriver : public HostDriver {
  public:
    HeadlessDriver(RecordingDialog& dialog) : m_host(dialog, m_clock) { m_host.Create(); }
    plat::DialogHostBase& host() override { return m_host; }
    void Enter() override { m_host.PressEnter(); }
    void Esc() override { m_host.PressEsc(); }
    void CloseBox() override { m_host.CloseBox(); }
    void MenuCommand(uint32_t command) override { m_host.SystemMenuCommand(command); }

  private:
    // Declared before m_host for the same reason: the host is constructed with a reference to this
    // clock.
    plat::VirtualClock m_clock;
    plat::HeadlessDialogHost m_host;
};

// Push buttons without tab stops, so that no button holds the focus and takes Enter itself.
plat::ControlTemplate Button(int id, plat::ControlKind kind = ControlKind::PushButton) {
    // Every button sits at the same place with style 0; only the id and kind matter to the cases
    // that use it.
    return {id, kind, "Button", 10, 10, 50, 14, 0};
}
plat::ControlTemplate Label(int id) {
    return {id, ControlKind::Static, "Label", 10, 40, 50, 10, 0};
}
// No control is a DefPushButton here, so Enter must fall back to IDOK (command 1) even though the
// window has no control 1. Control 2 is a push button, so it governs Esc.
const plat::DialogTemplate& DoneWindow() {
    static const plat::DialogTemplate t{
        900,  "Done", 200,  100,
        true, false,  true, {Label(1000), Button(1006), Button(plat::kIdCancel)}};
    return t;
}
// Control 1007 is the default push button, so Enter must yield command 1007 instead of IDOK while
// that button is enabled and visible.
const plat::DialogTemplate& DefaultButtonWindow() {
    static const plat::DialogTemplate t{
        901,  "Default",
        200,  100,
        true, false,
        true, {Label(1000), Button(1007, ControlKind::DefPushButton), Button(plat::kIdCancel)}};
    return t;
}
// Control 2 is no button here: disabling it must not refuse Esc.
const plat::DialogTemplate& LabelTwoWindow() {
    static const plat::DialogTemplate t{902,  "Label", 200,  100,
                                        true, false,   true, {Label(1000), Label(plat::kIdCancel)}};
    return t;
}
// Its first flag after the size is false, unlike the other windows; with it the close box must do
// nothing.
const plat::DialogTemplate& NoSystemMenuWindow() {
    static const plat::DialogTemplate t{
        903, "Bare", 200, 100, false, false, true, {Label(1000), Button(plat::kIdCancel)}};
    return t;
}

// A system-menu command added by the logic; in the decimal log it reads "syscommand 16".
constexpr uint32_t kAbout = 0x0010;

struct HostCase {
    const char* name;
    const plat::DialogTemplate& (*tmpl)();
    // Receives the recording dialog as well as the host, so a case can also change how the logic
    // answers, as handlesSysCommands does.
    std::function<void(plat::DialogHostBase&, RecordingDialog&)> setup;
    std::function<void(HostDriver&)> act;
    Log expected;
};

// gtest calls these overloads when it prints a parameter, so failure messages show the case name
// and host kind instead of raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(HostKind kind, std::ostream* os) {
    *os << (kind == HostKind::Qt ? "Qt" : "headless");
}

void NoSetup(plat::DialogHostBase&, RecordingDialog&) {}

class BothHosts : public ::testing::TestWithParam<std::tuple<HostKind, HostCase>> {};

// Both driver constructors already call Create (the Qt driver also shows the window), so setup
// always works on a live host.
TEST_P(BothHosts, DecideAlike) {
    const auto& [kind, c] = GetParam();
    RecordingDialog dialog(c.tmpl());
    std::unique_ptr<HostDriver> driver;
    if (kind == HostKind::Qt)
        driver = std::make_unique<QtDriver>(dialog);
    else
        driver = std::make_unique<HeadlessDriver>(dialog);
    c.setup(driver->host(), dialog);
    c.act(*driver);
    EXPECT_EQ(dialog.log, c.expected);
}

const std::string kSysClose = "syscommand " + std::to_string(plat::kScClose);

// Combine pairs every host kind with every case: 2 kinds times 15 cases gives 30 tests, named as
// "Qt_EscIsIdCancel" or "Headless_EscIsIdCancel".
INSTANTIATE_TEST_SUITE_P(
    Cases, BothHosts,
    ::testing::Combine(
        ::testing::Values(HostKind::Qt, HostKind::Headless),
        ::testing::Values(
            HostCase{"EnterWithoutADefaultButtonIsIdOk",
                     DoneWindow,
                     NoSetup,
                     [](HostDriver& d) { d.Enter(); },
                     {"command 1"}},
            HostCase{"EnterIsTheDefaultButtonsCommand",
                     DefaultButtonWindow,
                     NoSetup,
                     [](HostDriver& d) { d.Enter(); },
                     {"command 1007"}},
            HostCase{
                "EnterDoesNothingWhileTheDefaultButtonIsDisabled",
                DefaultButtonWindow,
                [](plat::DialogHostBase& h, RecordingDialog&) { h.EnableDlgItem(1007, false); },
                [](HostDriver& d) { d.Enter(); },
                {}},
            HostCase{"EnterDoesNothingWhileTheDefaultButtonIsHidden",
                     DefaultButtonWindow,
                     [](plat::DialogHostBase& h, RecordingDialog&) { h.ShowDlgItem(1007, false); },
                     [](HostDriver& d) { d.Enter(); },
                     {}},
            HostCase{"EscIsIdCancel",
                     DoneWindow,
                     NoSetup,
                     [](HostDriver& d) { d.Esc(); },
                     {"command 2"}},
            HostCase{"EscDoesNothingWhileDoneIsDisabled",
                     DoneWindow,
                     [](plat::DialogHostBase& h, RecordingDialog&) {
                         // Control 2 is the Done push button here, so disabling it refuses Esc and
                         // nothing is logged.
                         h.EnableDlgItem(plat::kIdCancel, false);
                     },
                     [](HostDriver& d) { d.Esc(); },
                     {}},
            HostCase{"EscIsIdCancelWhenTheDisabledControlTwoIsNoButton",
                     LabelTwoWindow,
                     [](plat::DialogHostBase& h, RecordingDialog&) {
                         // The same call on a label with id 2 leaves Esc working, because only a
                         // disabled button blocks it.
                         h.EnableDlgItem(plat::kIdCancel, false);
                     },
                     [](HostDriver& d) { d.Esc(); },
                     {"command 2"}},
            HostCase{"CloseBoxIsSystemCloseThenIdCancel",
                     DoneWindow,
                     NoSetup,
                     [](HostDriver& d) { d.CloseBox(); },
                     {kSysClose, "command 2"}},
            HostCase{"CloseBoxLeavesClosingToALogicThatHandlesIt",
                     DoneWindow,
                     [](plat::DialogHostBase&, RecordingDialog& dialog) {
                         // Once the logic reports that it handles system commands, the host logs
                         // the system close and adds no IDCANCEL of its own.
                         dialog.handlesSysCommands = true;
                     },
                     [](HostDriver& d) { d.CloseBox(); },
                     {kSysClose}},
            HostCase{"CloseBoxDoesNothingWhileCloseIsGreyed",
                     DoneWindow,
                     [](plat::DialogHostBase& h, RecordingDialog&) {
                         // With Close greyed, the close box reaches nothing at all, not even the
                         // system command.
                         h.EnableSystemMenuItem(plat::kScClose, false);
                     },
                     [](HostDriver& d) { d.CloseBox(); },
                     {}},
            HostCase{"CloseBoxDoesNothingWithoutASystemMenu",
                     NoSystemMenuWindow,
                     NoSetup,
                     [](HostDriver& d) { d.CloseBox(); },
                     {}},
            HostCase{"AnAddedMenuItemReachesTheLogic",
                     DoneWindow,
                     [](plat::DialogHostBase& h, RecordingDialog&) {
                         // An item the logic appends must arrive as its own system command: kAbout
                         // 0x0010 is logged as 16.
                         h.AppendSystemMenuSeparator();
                         h.AppendSystemMenuItem(kAbout, "&About");
                     },
                     [](HostDriver& d) { d.MenuCommand(kAbout); },
                     {"syscommand 16"}},
            HostCase{"AGreyedMenuItemDoesNothing",
                     DoneWindow,
                     [](plat::DialogHostBase& h, RecordingDialog&) {
                         // Added and then greyed, so choosing it must reach nothing on either
                         // host.
                         h.AppendSystemMenuItem(kAbout, "&About");
                         h.EnableSystemMenuItem(kAbout, false);
                     },
                     [](HostDriver& d) { d.MenuCommand(kAbout); },
                     {}},
            HostCase{"PostedMessagesComeInOrderOnePerPump",
                     DoneWindow,
                     [](plat::DialogHostBase& h, RecordingDialog&) {
                         // kWmUser + 1 is logged as 1025, and each message carries wParam i and
                         // lParam -i, so the log shows both arrival order and argument passing.
                         for (int i = 1; i <= 3; ++i)
                             h.PostMessage(plat::kWmUser + 1, static_cast<uint64_t>(i), -i);
                     },
                     [](HostDriver& d) {
                         // A single pump delivers only the first message and leaves two pending;
                         // the loop then drains the rest until PumpOneMessage returns false on an
                         // empty queue.
                         d.host().PumpOneMessage();
                         EXPECT_EQ(d.host().pendingMessages(), 2u);
                         while (d.host().PumpOneMessage()) {
                         }
                     },
                     {"message 1025 1 -1", "message 1025 2 -2", "message 1025 3 -3"}},
            HostCase{"ATimerMessageIsTheTimersTick",
                     DoneWindow,
                     [](plat::DialogHostBase& h, RecordingDialog&) {
                         // A posted timer message must reach the logic as a tick of timer 7, not
                         // as a generic "message" entry.
                         h.PostMessage(plat::kWmTimer, 7, 0);
                     },
                     [](HostDriver& d) { d.host().PumpOneMessage(); },
                     {"timer 7"}})),
    [](const auto& info) {
        const HostKind kind = std::get<0>(info.param);
        return std::string(kind == HostKind::Qt ? "Qt_" : "Headless_") +
               std::get<1>(info.param).name;
    });

// Six Tabs from IDC_COM1 visit the five other tab stops and then wrap back to IDC_COM1, which
// shows the port group is a single stop.
TEST(QtDialogHost, TabStopsAtTheTemplatesTabStopsAndArrowsMoveAmongThePorts) {
    RecordingDialog dialog(MainDialogTemplate());
    qttest::RecordingShell shell;
    QtDialogHost host(dialog, shell);
    host.Create();
    ShowAndActivate(host);
    host.control(IDC_COM1)->setFocus();
    // Maps the focus widget back to its template id; it returns 0 when the focus sits on no listed
    // control.
    auto focused = [&] {
        for (const auto& c : host.controls())
            if (c.widget == host.focusWidget())
                return c.tmpl->id;
        return 0;
    };
    std::vector<int> order;
    for (int i = 0; i < 6; ++i) {
        Key(KeyTarget(host), Qt::Key_Tab);
        order.push_back(focused());
    }
    EXPECT_EQ(order, (std::vector<int>{IDC_DETAILED_INSTRUCTIONS, IDC_CONTACT, IDC_REFRESH_PORTS,
                                       IDC_BEGIN_UPDATE, plat::kIdCancel, IDC_COM1}));

    // Within the group an arrow moves the focus and the check, as auto radio buttons do.
    host.CheckRadioButton(IDC_COM1, IDC_COM22, IDC_COM1);
    // With IDC_COM1 checked, Right moves both the focus and the check to the next port in the
    // group.
    Key(KeyTarget(host), Qt::Key_Right);
    EXPECT_EQ(focused(), IDC_COM1 + 1);
    EXPECT_EQ(host.GetCheckedRadioButton(IDC_COM1, IDC_COM22), IDC_COM1 + 1);
}

// The window is never shown, so this confirms a close request is handled without visibility or
// activation.
TEST(QtDialogHost, CloseBoxLeavesClosingToALogicThatHandlesSystemClose) {
    RecordingDialog dialog(MainDialogTemplate());
    dialog.handlesSysCommands = true;
    qttest::RecordingShell shell;
    QtDialogHost host(dialog, shell);
    host.Create();
    // The helper also expects the event to be refused; the logic alone decides whether the window
    // closes.
    CloseBox(host);
    EXPECT_EQ(dialog.log, (Log{"syscommand " + kClose}));
}

class SystemMenu : public ::testing::Test {
  protected:
    // Every test in this fixture starts with the built-in items followed by a separator and an
    // About item with command 0x0010.
    void SetUp() override {
        host.Create();
        host.AppendSystemMenuSeparator();
        // The doubled "&&" is an escaped ampersand: the labels the tests record show a single "&".
        host.AppendSystemMenuItem(0x0010, "About Pellicon Update && Contact Information...");
        ShowAndActivate(host);
    }
    // A mouse-reason context-menu event at the widget's centre, with the global position derived
    // from that point, is what a right-click produces.
    void RightClickOn(QWidget* w) {
        const QPoint at = w->rect().center();
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &e);
    }

    // Declared in construction order: the host is built last because it holds both the dialog and
    // the shell.
    RecordingDialog dialog{MainDialogTemplate()};
    qttest::RecordingShell shell;
    QtDialogHost host{dialog, shell};
};

// In the recorded labels, the greyed Close item carries a leading dash and the separator reads
// "---", after the test name's "greyed as set".
TEST_F(SystemMenu, RightClickOnTheBackgroundOffersTheItemsGreyedAsSet) {
    host.EnableSystemMenuItem(plat::kScClose, false);
    const auto seen = UseSystemMenu([&] { RightClickOn(&host); });
    EXPECT_EQ(seen, (std::vector<std::string>{"-Close", "---",
                                              "About Pellicon Update & Contact Information..."}));
}

// The About choice logs "syscommand 16". Choosing Close logs the system close followed by
// IDCANCEL, just as the close box does.
TEST_F(SystemMenu, ChoosingAnItemIsItsSystemCommandAndGreyedItemsDoNothing) {
    const std::string about = "About Pellicon Update & Contact Information...";
    // From a label inside a group box, then from the keyboard on a focused control.
    UseSystemMenu([&] { RightClickOn(host.control(IDC_FIRMWARE_FILE)); }, about);
    host.control(IDC_COM1)->setFocus();
    // Alt+Space opens the same menu from the keyboard while a control holds the focus.
    UseSystemMenu([&] { Key(KeyTarget(host), Qt::Key_Space, Qt::AltModifier); }, "Close");
    EXPECT_EQ(dialog.log, (Log{"syscommand 16", "syscommand " + kClose, "command 2"}));

    dialog.log.clear();
    // With both items greyed, choosing either from the background menu must leave the log empty.
    host.EnableSystemMenuItem(0x0010, false);
    host.EnableSystemMenuItem(plat::kScClose, false);
    UseSystemMenu([&] { RightClickOn(&host); }, about);
    UseSystemMenu([&] { RightClickOn(&host); }, "Close");
    EXPECT_EQ(dialog.log, Log{});
}

// A right-click on a push button opens no system menu, unlike a right-click on a label or the
// background.
TEST_F(SystemMenu, ButtonsHaveNoMenu) {
    EXPECT_TRUE(UseSystemMenu([&] { RightClickOn(host.control(IDC_BEGIN_UPDATE)); }).empty());
}

// The context-menu event is queued in Qt and may be handled during PumpOneMessage. Even then, the
// menu must not open while a procedure is pumping.
TEST_F(SystemMenu, DoesNotOpenWhileAProcedurePumpsMessages) {
    const QPoint at = host.rect().center();
    const auto seen = UseSystemMenu([&] {
        QCoreApplication::postEvent(
            &host, new QContextMenuEvent(QContextMenuEvent::Mouse, at, host.mapToGlobal(at)));
        host.PostMessage(plat::kWmPaint, 0, 0);
        host.PumpOneMessage();
    });
    EXPECT_TRUE(seen.empty());
}

// Posted messages, the single-message pump, repaints and timers.
class Messages : public ::testing::Test {
  protected:
    // The host is declared last so the dialog and shell it refers to already exist.
    RecordingDialog dialog{MainDialogTemplate()};
    qttest::RecordingShell shell;
    QtDialogHost host{dialog, shell};
};

// A pump on an empty queue returns false. After three posts, one pump delivers exactly the first
// message, and running Qt's loop for 20 ms delivers the other two.
TEST_F(Messages, PostedMessagesArriveInOrderAndAPumpTakesExactlyOne) {
    host.Create();
    EXPECT_FALSE(host.PumpOneMessage());
    host.PostMessage(plat::kWmUser + 101, 7, -1);
    host.PostMessage(plat::kWmUser + 102, 0, 42);
    // kWmApp + 1 logs as 32769, and the extreme values come through unchanged: wParam as an
    // unsigned 64-bit value and lParam as a signed one.
    host.PostMessage(plat::kWmApp + 1, UINT64_MAX, INT64_MIN);
    EXPECT_TRUE(host.PumpOneMessage());
    EXPECT_EQ(dialog.log, (Log{"message 1125 7 -1"}));
    RunEventsFor(20);
    EXPECT_EQ(dialog.log, (Log{"message 1125 7 -1", "message 1126 0 42",
                               "message 32769 18446744073709551615 -9223372036854775808"}));
}

TEST_F(Messages, APumpFromInsideAHandlerRepaintsTheChangedText) {
    // A long procedure inside a handler: text changes become visible through the pump alone.
    host.Create();
    ShowAndActivate(host);
    // Stays -1 if the command handler never ran.
    int paintsSeen = -1;
    // colorQueries counts the host's calls to the logic's colour callback, which it makes while
    // painting; any rise means a paint happened.
    dialog.onCommand = [&](int) {
        host.SetDlgItemText(IDC_PROGRESS, "Sending firmware page  5  of  9");
        const int before = dialog.colorQueries;
        host.PostMessage(plat::kWmPaint, 0, 0);
        host.PumpOneMessage();
        paintsSeen = dialog.colorQueries - before;
    };
    // click() runs the command handler synchronously, so paintsSeen is set before the next line
    // checks it.
    static_cast<QAbstractButton*>(host.control(IDC_BEGIN_UPDATE))->click();
    EXPECT_GT(paintsSeen, 0);

    const int before = dialog.colorQueries;
    host.RepaintNow();
    EXPECT_GT(dialog.colorQueries, before) << "RepaintNow paints before it returns";
}

// The display goes away while a handler runs (a transfer between two pages): from the next
// look on, nothing goes to Qt any more, and once the handler returns the window ends instead of
// going back to Qt's loop.
TEST_F(Messages, WithTheDisplayGoneTheLogicRunsOnWithoutQt) {
    // A display link whose Lost answer the test flips partway through the handler.
    struct Link : plat::DisplayLink {
        bool lost = false;
        bool Lost() override { return lost; }
    } link;
    int gone = 0;
    Log seen;  // what the host handed on, in order
    // The watch bundles the link with three callbacks: one counted when the display is found gone,
    // one that receives message boxes as caption and text, and one called when the window ends.
    host.WatchDisplay({&link, [&] { ++gone; },
                       [&](const std::string& caption, const std::string& text) {
                           seen.push_back("box " + caption + ": " + text);
                       },
                       [&] { seen.push_back("end"); }});
    host.Create();
    ShowAndActivate(host);
    qttest::BoxAnswerer boxes;  // answers a box Qt would show, so that the test goes on
    // Must never run, since without a display the host has no window to show it in.
    RecordingDialog child{MainDialogTemplate()};
    dialog.onCommand = [&](int) {
        host.PostMessage(plat::kWmUser + 1, 0, 0);
        // While the display is present, a pump goes through Qt and returns true.
        EXPECT_TRUE(host.PumpOneMessage());  // through Qt
        link.lost = true;
        host.PostMessage(plat::kWmUser + 2, 0, 0);
        host.PostMessage(plat::kWmUser + 3, 0, 0);
        bool qtLooked = false;
        // The queued lambda sets qtLooked only if something processes Qt's event queue.
        QMetaObject::invokeMethod(
            &host, [&] { qtLooked = true; }, Qt::QueuedConnection);
        // With the link lost, the host takes exactly one message (kWmUser + 2) from its own queue
        // and does not touch Qt's. kWmUser + 3 is never delivered, because the window ends once
        // the handler returns.
        EXPECT_TRUE(host.PumpOneMessage());  // taken by the host itself, one
        EXPECT_FALSE(qtLooked) << "the pump went to Qt's queue";
        // No Qt box appears: the text goes to the watch's box callback and the call answers IDOK.
        EXPECT_EQ(host.MessageBox("Done.", "Result", plat::kMbOk), plat::kIdOk);
        // The child is not run; the call answers IDCANCEL at once.
        EXPECT_EQ(host.RunModalChild(child), plat::kIdCancel);
        // The wait cursor and repaint calls must still return harmlessly; afterwards no override
        // cursor is left behind.
        host.BeginWaitCursor();
        host.RepaintNow();
        host.EndWaitCursor();
        seen.push_back("handler returns");
    };
    static_cast<QAbstractButton*>(host.control(IDC_BEGIN_UPDATE))->click();
    EXPECT_TRUE(boxes.boxes.empty()) << "a message box was shown";
    EXPECT_TRUE(child.log.empty()) << "a child window was run";
    // The gone callback fires exactly once, although the handler made several calls after the
    // loss.
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(seen, (Log{"box Result: Done.", "handler returns", "end"}));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // The first entry is the command from the click; the rest shows that kWmUser + 3 never
    // arrived.
    const Log messages(dialog.log.begin() + 1, dialog.log.end());
    EXPECT_EQ(messages, (Log{"message 1025 0 0", "message 1026 0 0"}));
}

TEST_F(Messages, TimersTickUntilKilledAndStopWithTheWindow) {
    host.Create();
    // A non-zero return means the timer was set. Over 150 ms a 10 ms timer should tick at least
    // twice even on a busy machine.
    EXPECT_NE(host.SetTimer(10, 10), 0);
    RunEventsFor(150);  // generous: the machine may be busy
    const auto ticks = std::count(dialog.log.begin(), dialog.log.end(), "timer 10");
    EXPECT_GE(ticks, 2);
    // After KillTimer, 30 ms pass without a single tick.
    host.KillTimer(10);
    dialog.log.clear();
    RunEventsFor(30);
    EXPECT_EQ(dialog.log, Log{});

    // A running timer and a pending posted message are both dropped by Destroy: only "destroy"
    // reaches the log.
    host.SetTimer(10, 5);
    host.PostMessage(plat::kWmUser, 0, 0);
    host.Destroy();
    RunEventsFor(30);
    EXPECT_EQ(dialog.log, (Log{"destroy"}));
}

TEST_F(Messages, RunModalEndsWithTheLogicsResultAndDestroysOnce) {
    // The timer runs during the modal loop, so the test also checks that no tick is logged after
    // the window is destroyed.
    dialog.onInit = [&] { host.SetTimer(10, 5); };
    // The logic ends the dialog with the command id, so Esc's IDCANCEL becomes RunModal's return
    // value.
    dialog.onCommand = [&](int id) { host.EndDialog(id); };
    // With the host as context, the single shot fires inside RunModal's own event loop, 20 ms
    // after it starts.
    QTimer::singleShot(20, &host, [&] { Key(KeyTarget(host), Qt::Key_Escape); });
    EXPECT_EQ(host.RunModal(), plat::kIdCancel);
    EXPECT_FALSE(host.isVisible());
    EXPECT_EQ(dialog.log.back(), "destroy");
    // The window is destroyed only once, although both EndDialog and the end of the modal run lead
    // to its end.
    EXPECT_EQ(std::count(dialog.log.begin(), dialog.log.end(), "destroy"), 1);
}

// Message boxes: icon from the flags, caption, text exactly as given.
struct BoxCase {
    // The message box flags; the icon is chosen from these.
    unsigned flags;
    std::string caption;
    std::string text;
    QMessageBox::Icon icon;
    // The expected title; an empty caption falls back to the title configured on the host.
    QString shownTitle;
    QString shownText;
};

class MessageBoxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxes, ShowTheTextAsItIs) {
    const BoxCase& c = GetParam();
    RecordingDialog dialog(MainDialogTemplate());
    qttest::RecordingShell shell;
    // The fourth argument's first member supplies the fallback title used by the cases with an
    // empty caption.
    QtDialogHost host(dialog, shell, nullptr, {"kvrt-test", {}, {}});
    host.Create();
    // Records each box Qt would show and answers it, so MessageBox returns instead of waiting for
    // a user.
    qttest::BoxAnswerer answerer;
    EXPECT_EQ(host.MessageBox(c.text, c.caption, c.flags), plat::kIdOk);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    const auto& box = answerer.boxes[0];
    EXPECT_EQ(box.icon, c.icon);
    EXPECT_EQ(box.title, c.shownTitle);
    EXPECT_EQ(box.text, c.shownText);
    // Plain-text format means markup such as "<b>" is shown literally and never rendered.
    EXPECT_EQ(box.format, Qt::PlainText);
}

// Each icon flag maps to a Qt icon, and plain kMbOk maps to none. Trailing spaces and line breaks
// pass through untouched. Non-UTF-8 bytes are decoded the same way control texts are.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageBoxes,
    ::testing::Values(BoxCase{plat::kMbIconExclamation, "Pellicon ATZB Mobile Module Update",
                              "Unable to open the firmware hex file:     \n     fw.bin     ",
                              QMessageBox::Warning, "Pellicon ATZB Mobile Module Update",
                              "Unable to open the firmware hex file:     \n     fw.bin     "},
                      BoxCase{plat::kMbIconInformation, "Firmware Update Complete",
                              "Done <b>now</b>", QMessageBox::Information,
                              "Firmware Update Complete", "Done <b>now</b>"},
                      BoxCase{plat::kMbIconError, "Firmware Update Error", "x",
                              QMessageBox::Critical, "Firmware Update Error", "x"},
                      BoxCase{plat::kMbOk, "",
                              "There are no serial ports installed on this computer.     ",
                              QMessageBox::NoIcon, "kvrt-test",
                              "There are no serial ports installed on this computer.     "},
                      BoxCase{plat::kMbIconExclamation, "",
                              "Gr\xFC\xDF"
                              "e",
                              QMessageBox::Warning, "kvrt-test", QString::fromUtf8("Grüße")}));

// The child must run as a QtDialogHost parented to the owner's window. The test presses Esc on it
// and checks the child logic's result.
TEST(QtDialogHost, ChildWindowRunsModallyOverItsOwner) {
    RecordingDialog main(MainDialogTemplate());
    RecordingDialog child(AboutDialogTemplate());
    qttest::RecordingShell shell;
    QtDialogHost host(main, shell);
    host.Create();
    child.onCommand = [&](int id) { child.host().EndDialog(id); };
    bool seenHost = false;
    QWidget* owner = nullptr;
    // Called with the modal widget once it is shown; Esc goes to its focus widget if it has one,
    // otherwise to the window itself.
    qttest::WhenModalShown([&](QWidget* modal) {
        seenHost = qobject_cast<QtDialogHost*>(modal) != nullptr;
        owner = modal ? modal->parentWidget() : nullptr;
        if (modal)
            Key(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key_Escape);
    });
    EXPECT_EQ(host.RunModalChild(child), plat::kIdCancel);
    EXPECT_TRUE(seenHost);
    EXPECT_EQ(owner, &host);
    // The child logic sees only the command from Esc and its own destruction, and it keeps no host
    // after the run.
    EXPECT_EQ(child.log, (Log{"command 2", "destroy"}));
    EXPECT_FALSE(child.HasHost());
}

// Links report a left-button press over their text, and focus entering them.
class Links : public ::testing::Test {
  protected:
    // The link control is cast to DialogLink so its text rectangle can be read; it must be created
    // with this text before the cast and the clicks.
    void SetUp() override {
        host.Create();
        host.SetDlgItemText(IDC_SALES_LINK, "sales@vornholt.example");
        ShowAndActivate(host);
        link = static_cast<plat::DialogLink*>(host.control(IDC_SALES_LINK));
    }
    // For a release, the held-buttons state is NoButton because the button is no longer down; for
    // a press or move it is the event's own button.
    void Mouse(QEvent::Type type, Qt::MouseButton button, QPoint at) {
        QMouseEvent e(type, at, link->mapToGlobal(at), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        QApplication::sendEvent(link, &e);
    }

    RecordingDialog dialog{AboutDialogTemplate()};
    qttest::RecordingShell shell;
    QtDialogHost host{dialog, shell};
    plat::DialogLink* link = nullptr;
};

TEST_F(Links, OnlyALeftPressOverTheTextReportsAClick) {
    const QPoint onText = link->textRect().center();
    const QPoint pastText(link->textRect().right() + 2, onText.y());
    // Makes sure the point past the text still lies inside the control, so a missed click is due
    // to the text rectangle, not the widget's edge.
    ASSERT_LT(pastText.x(), link->width()) << "the control is wider than its text";
    Mouse(QEvent::MouseMove, Qt::NoButton, onText);
    Mouse(QEvent::MouseButtonPress, Qt::RightButton, onText);
    Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, onText);
    Mouse(QEvent::MouseButtonPress, Qt::LeftButton, pastText);
    EXPECT_EQ(dialog.log, Log{});
    // Only this left press over the text is reported, with the link id and the link's current
    // text. The move, the right press, the release and the press beside the text all reported
    // nothing.
    Mouse(QEvent::MouseButtonPress, Qt::LeftButton, onText);
    EXPECT_EQ(dialog.log, (Log{"link 1082 sales@vornholt.example"}));
}

TEST_F(Links, FocusEnteringALinkIsReportedAndShellOpenGoesToTheShell) {
    // Focus entering by mouse is reported, just as Tab focus was in the About window case.
    link->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(dialog.log, (Log{"link focus 1082"}));
    // ShellOpen hands the string to the shell unchanged, spaces and query included.
    host.ShellOpen("mailto:sales@vornholt.example?Subject=Firmware Update Program");
    EXPECT_EQ(shell.opened, (std::vector<std::string>{
                                "mailto:sales@vornholt.example?Subject=Firmware Update Program"}));
}

// Static texts: "&" as the style says, colours asked for at every paint.
class StaticText : public ::testing::Test {
  protected:
    // Controls 10 and 11 must render alike, because "&" shows as itself without a prefix and "&&"
    // shows as one "&" with one. Controls 12 and 13 must render alike, because a prefix "&" only
    // marks a mnemonic that is not drawn. Control 14 is the one the colour test recolours.
    static plat::DialogTemplate Template() {
        using plat::kStyleNoPrefix;
        plat::DialogTemplate t{1, "Statics", 200, 120, true, false, false, {}};
        t.controls = {
            {10, ControlKind::Static, "Press & hold", 4, 4, 120, 10, kStyleNoPrefix},
            {11, ControlKind::Static, "Press && hold", 4, 16, 120, 10, 0},
            {12, ControlKind::Static, "&Save", 4, 28, 120, 10, 0},
            {13, ControlKind::Static, "Save", 4, 40, 120, 10, kStyleNoPrefix},
            {14, ControlKind::Static, "Waiting for the module", 4, 52, 120, 10, kStyleNoPrefix},
        };
        return t;
    }
    // Grabs the control's current rendering, so each call paints again and asks the logic for
    // colours again.
    QImage Shot(int id) { return host.control(id)->grab().toImage(); }
    // Counts pixels that are clearly red with little green or blue; text drawn in Rgb(192, 0, 0)
    // passes, default text colours do not.
    static int RedPixels(const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() > 140 && c.green() < 90 && c.blue() < 90;
            }
        return n;
    }

    // Declared before dialog so the template exists before the dialog is built from it.
    plat::DialogTemplate tmpl = Template();
    RecordingDialog dialog{tmpl};
    qttest::RecordingShell shell;
    QtDialogHost host{dialog, shell};
};

TEST_F(StaticText, AmpersandsShowAsTheStyleSays) {
    host.Create();
    EXPECT_EQ(Shot(10), Shot(11)) << "no prefix: \"&\" shows as itself";
    EXPECT_EQ(Shot(12), Shot(13)) << "prefix: \"&\" marks a hidden mnemonic";
    // Controls 10 and 13 differ, so the two equalities above are not trivially true for every
    // static.
    EXPECT_NE(Shot(10), Shot(13));
}

TEST_F(StaticText, ColourAndFontFollowTheLogicAtEveryPaint) {
    const plat::FontSpec bold{"Microsoft Sans Serif", 90, 700};
    bool armed = false;
    // Read at every paint: while armed, control 14 gets red with the bold font, otherwise a
    // default CtlColor. bold lives until the test ends, so the pointer stays valid.
    dialog.colors = [&](int id) {
        if (id == 14 && armed)
            return plat::CtlColor{true, plat::Rgb(192, 0, 0), &bold, true};
        return plat::CtlColor{};
    };
    host.Create();
    EXPECT_EQ(RedPixels(Shot(14)), 0);
    armed = true;
    const QImage armedShot = Shot(14);
    // More than 20 red pixels right after arming shows the next paint follows the logic, with no
    // cached look.
    EXPECT_GT(RedPixels(armedShot), 20);
    armed = false;
    EXPECT_EQ(RedPixels(Shot(14)), 0);
    EXPECT_NE(armedShot, Shot(14));
}

TEST(QtDialogHost, PointFontsMapToPixelsAt96DpiInTheDialogFontsFamily) {
    const struct {
        plat::FontSpec wanted;
        int pixels;
        int weight;
        bool dialogFamily;
    } cases[] = {
        {{"Microsoft Sans Serif", 90, 700}, 12, QFont::Bold, true},
        {{"MS Shell Dlg", 80, 400}, 11, QFont::Normal, true},
        {{"Tahoma", 100, 0}, 13, QFont::Normal, true},
        {{"Courier New", 90, 400}, 12, QFont::Normal, false},
    };
    // QFontInfo reports the family actually resolved, which can differ from the one requested.
    const QString dialogFamily = QFontInfo(plat::DialogFont()).family();
    for (const auto& c : cases) {
        const QFont font = plat::MapFont(c.wanted);
        EXPECT_EQ(font.pixelSize(), c.pixels) << c.wanted.face;
        EXPECT_EQ(font.weight(), c.weight) << c.wanted.face;
        if (c.dialogFamily)
            EXPECT_EQ(QFontInfo(font).family(), dialogFamily) << c.wanted.face;
        else
            EXPECT_EQ(font.families().front(), QString::fromStdString(c.wanted.face));
    }
    // The dialog font itself is 11 px, the size that 8 pt maps to.
    EXPECT_EQ(plat::DialogFont().pixelSize(), 11);
}

// The logic's bytes come back from GetDlgItemText exactly as given, while the widget shows them
// decoded. Valid UTF-8 is decoded as UTF-8. Other bytes fall back to Latin-1, including an
// incomplete UTF-8 sequence, and an empty text stays empty.
TEST(QtDialogHost, ControlsKeepTheLogicsBytesAndShowThemDecoded) {
    struct {
        std::string bytes;
        QString shown;
    } cases[] = {
        {"Firmware file  =  fw.bin", "Firmware file  =  fw.bin"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         QString::fromUtf8("Grüße")},
        {"Gr\xFC\xDF"
         "e",
         QString::fromUtf8("Grüße")},      // not UTF-8: Latin-1
        {"\xC3", QString::fromUtf8("Ã")},  // cut-off UTF-8
        {"", ""},
    };
    RecordingDialog dialog(MainDialogTemplate());
    qttest::RecordingShell shell;
    QtDialogHost host(dialog, shell);
    host.Create();
    for (const auto& c : cases) {
        EXPECT_EQ(plat::DecodeDialogText(c.bytes), c.shown);
        host.SetDlgItemText(IDC_COM1, c.bytes);
        EXPECT_EQ(host.GetDlgItemText(IDC_COM1), c.bytes);
        EXPECT_EQ(static_cast<QAbstractButton*>(host.control(IDC_COM1))->text(), c.shown);
    }
}

TEST(QtDialogHost, RadioButtonsFollowTheLogicAndTheOperator) {
    RecordingDialog dialog(MainDialogTemplate());
    qttest::RecordingShell shell;
    QtDialogHost host(dialog, shell);
    host.Create();
    // IDC_COM1 + 4 checked by the logic is read back as the group's checked id.
    host.CheckRadioButton(IDC_COM1, IDC_COM22, IDC_COM1 + 4);
    EXPECT_EQ(host.GetCheckedRadioButton(IDC_COM1, IDC_COM22), IDC_COM1 + 4);
    // A check outside the range clears them all, exclusive group or not.
    host.CheckRadioButton(IDC_COM1, IDC_COM22, 0);
    EXPECT_EQ(host.GetCheckedRadioButton(IDC_COM1, IDC_COM22), 0);

    // Operator clicks check the button and report its id as a command: IDC_COM22 logs 2022 and
    // IDC_COM1 + 2 logs 2003, so IDC_COM1 is 2001.
    static_cast<QAbstractButton*>(host.control(IDC_COM22))->click();
    static_cast<QAbstractButton*>(host.control(IDC_COM1 + 2))->click();
    EXPECT_EQ(host.GetCheckedRadioButton(IDC_COM1, IDC_COM22), IDC_COM1 + 2);
    EXPECT_EQ(dialog.log, (Log{"command 2022", "command 2003"}));

    // Clicking a disabled radio button changes neither the check nor the log.
    host.EnableDlgItem(IDC_COM22, false);
    static_cast<QAbstractButton*>(host.control(IDC_COM22))->click();
    EXPECT_EQ(host.GetCheckedRadioButton(IDC_COM1, IDC_COM22), IDC_COM1 + 2);
}

TEST(QtDialogHost, WindowPlacementKeepsTheSizeAndTheWaitCursorNests) {
    RecordingDialog dialog(MainDialogTemplate());
    qttest::RecordingShell shell;
    QtDialogHost host(dialog, shell);
    host.Create();
    const plat::Rect before = host.GetWindowRect();
    // A negative x is kept as given, and moving changes only the position: width and height stay
    // as before.
    host.MoveWindow(-85, 40);
    const plat::Rect after = host.GetWindowRect();
    EXPECT_EQ(after.left, -85);
    EXPECT_EQ(after.top, 40);
    EXPECT_EQ(after.Width(), before.Width());
    EXPECT_EQ(after.Height(), before.Height());
    // ScreenWidth reports the primary screen's full geometry width.
    EXPECT_EQ(host.ScreenWidth(), QGuiApplication::primaryScreen()->geometry().width());

    // Wait cursors nest: after two begins, one end still leaves the wait cursor in place, and only
    // the matching second end removes the override.
    host.BeginWaitCursor();
    host.BeginWaitCursor();
    host.EndWaitCursor();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    host.EndWaitCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace

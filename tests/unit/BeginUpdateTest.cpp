// Begin Update and Cancel Update on the virtual serial line under the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "UpdateLineBench.h"
#include "res/Resource.h"

namespace {

using bench::Exists;
using bench::Paged;
using bench::ReadWholeFile;
using bench::UpdateBench;
using Event = plat::VirtualSerialLine::Event;
using Bytes = std::vector<uint8_t>;

// Flags expected on most error boxes; the conversion failures further down expect plain kMbOk
// instead.
constexpr unsigned kErrorBox = plat::kMbOk | plat::kMbIconExclamation;

// Copies the characters of s, without any terminator, so byte literals such as "\xD0OK\r" compare
// directly against recorded writes.
Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Returns the line events recorded from index first onward, so a test can look only at what
// happened after a mark; first must not exceed the number of events.
std::vector<Event> EventsSince(const plat::VirtualSerialLine& line, size_t first) {
    const auto& all = line.events();
    return std::vector<Event>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
}

// Checks the whole set-up sequence from a press: the port opens at once, six writes go out at
// fixed rates with fixed gaps, and the dialog arms 1210 ms after the last write.
TEST(BeginUpdate, SetsUpTheBaseAtItsRatesWithItsPausesThenArms) {
    struct Sent {
        Bytes bytes;
        uint32_t baud;
        // Gaps between writes add up: the third write comes 60 ms after the second and 90 ms after
        // the open.
        uint64_t sincePrevious;  // ms since the previous write (the first: since the open)
    };
    const Bytes wake = {0x1B, 0x24, 0x3A, 0x55, 0x39};
    const Bytes unit = {0x3C, 0x3C, 0x24, 0x3A, 0x55, 0x39};
    const std::vector<Sent> expected = {
        {wake, 38400, 0},
        {wake, 19200, 30},
        {unit, 9600, 30 + 30},
        {unit, 19200, 200 + 10},
        {{0x3C, 0x0D}, 38400, 200 + 10},
        {{0x3C, 0x3C, 0x52, 0x53, 0x3C, 0x23, 0x43, 0x31, 0x34}, 38400, 200 + 10},
    };
    // 500 + 500 + 10 + 200 = 1210 ms between the last set-up write and the moment the wait is
    // armed.
    constexpr uint64_t kArmedAfterLastWrite = 500 + 500 + 10 + 200;

    // Once from tick 0, once across the wrap of the 32-bit tick counter.
    for (uint32_t startTick : {0u, 0xFFFFFE00u}) {
        SCOPED_TRACE(startTick);
        // The 0xFFFFFE00 start is 512 ticks before the 32-bit counter wraps, so the set-up, which
        // spans more than 512 ms, runs across the wrap.
        UpdateBench b(bench::FirmwareImage(300), startTick);
        b.Create();
        // Taken before the press: the Open event must carry this same time, which shows the port
        // opens with no wait first.
        const uint64_t pressed = b.p.clock.Elapsed();
        ASSERT_TRUE(b.Press());

        const auto& events = b.p.line.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().kind, Event::Open);
        EXPECT_EQ(events.front().time, pressed);

        const auto writes = b.p.line.writes();
        ASSERT_EQ(writes.size(), expected.size());
        // Starts at the open time, so the first expected gap of 0 means the first write goes out
        // at the moment of the open.
        uint64_t previous = events.front().time;
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(writes[i].bytes, expected[i].bytes);
            EXPECT_EQ(writes[i].format, (plat::LineFormat{expected[i].baud, 'N', 8, 1}));
            EXPECT_EQ(writes[i].time - previous, expected[i].sincePrevious);
            previous = writes[i].time;
        }
        EXPECT_EQ(b.p.clock.Elapsed() - previous, kArmedAfterLastWrite);
        EXPECT_EQ(b.dlg.m_bArmed, 1);
        // The blink starts on the tick of arming; in the wrap case this is the 32-bit value after
        // the wrap.
        EXPECT_EQ(b.dlg.m_dwBlinkTick, b.p.clock.GetTickCount());
        EXPECT_EQ(b.dlg.m_bBlinkOn, 1);
        EXPECT_TRUE(b.p.line.isOpen());
        // The line is left at 38400 baud, the rate of the last set-up writes.
        EXPECT_EQ(b.p.line.format().baud, 38400u);
    }
}

// After a press the dialog must leave only Cancel and the chosen port usable, clear the earlier
// texts and write the paged firmware file.
TEST(BeginUpdate, ArmedWindowLocksAllButCancelAndTheChosenPort) {
    UpdateBench b;
    b.Create();
    for (int id : {IDC_BOOTLOADER_VERSION, IDC_PROGRESS, IDC_RESULT, IDC_STEP_TEXT})
        b.host.SetDlgItemText(id, "from before");
    // A hidden button (no port behind it) must be left exactly as it is.
    const int hidden = IDC_COM1 + 5;
    // Enabled before the press; the checks below expect it still enabled and still hidden, so
    // arming must not touch it.
    b.host.EnableDlgItem(hidden, true);

    ASSERT_TRUE(b.Press());

    EXPECT_EQ(b.Text(IDC_BEGIN_UPDATE), "Cancel Update");
    // The set of usable controls must match ArmedUsable exactly, so any control left enabled by
    // mistake fails here.
    EXPECT_EQ(b.Usable(), UpdateBench::ArmedUsable());
    EXPECT_TRUE(b.host.control(hidden).enabled);
    EXPECT_FALSE(b.host.control(hidden).visible);
    for (int id : {IDC_BOOTLOADER_VERSION, IDC_PROGRESS, IDC_RESULT, IDC_STEP_TEXT})
        EXPECT_EQ(b.Text(id), "") << id;
    EXPECT_EQ(b.host.waitCursorDepth(), 0);
    EXPECT_TRUE(b.host.messageBoxes().empty());

    EXPECT_EQ(b.dlg.m_nPageSize, 256);
    // The temporary page file must hold exactly Paged(firmware) at a page size of 256.
    EXPECT_EQ(ReadWholeFile(b.PagePath()), Paged(b.firmware));

    // The operator cannot leave or start anything else.
    EXPECT_FALSE(b.host.PressEsc());
    EXPECT_FALSE(b.host.CloseBox());
    EXPECT_FALSE(b.host.Click(IDC_REFRESH_PORTS));
    EXPECT_FALSE(b.host.Click(IDC_COM1 + 2));
    EXPECT_FALSE(b.host.ended());
    // The chosen port stays checked even though clicking another port button was refused.
    EXPECT_EQ(b.host.GetCheckedRadioButton(IDC_COM1, IDC_COM22), UpdateBench::kPortButton);
}

// Covers a borrowed port: the first open fails, the test program is asked to release COM5, and the
// second attempt succeeds 1000 ms after the press.
TEST(CancelUpdate, SendsTheClosingCommandClosesThePortAndRestoresIdle) {
    UpdateBench b;
    // The serial test program holds COM5: the first open fails and it is asked to let go.
    b.p.windows.Hold(UpdateBench::kPort);
    b.Create();
    const uint64_t pressed = b.p.clock.Elapsed();
    ASSERT_TRUE(b.Press());
    // Two attempts, both on port 5: one before the release and one after.
    EXPECT_EQ(b.p.opener.attempts, (std::vector<int>{5, 5}));
    ASSERT_FALSE(b.p.line.events().empty());
    EXPECT_EQ(b.p.line.events().front().time - pressed, 1000u);
    ASSERT_EQ(b.dlg.m_bArmed, 1);

    // Events recorded before this index belong to the set-up; only later ones are checked against
    // the cancel.
    const size_t mark = b.p.line.events().size();
    const uint64_t cancelled = b.p.clock.Elapsed();
    ASSERT_TRUE(b.Press());

    struct Expected {
        Event::Kind kind;
        uint64_t after;  // ms after the press
        Bytes bytes;
    };
    // The closing command goes out at once; 200 ms later DTR and RTS drop and the port closes, all
    // within the same millisecond.
    const std::vector<Expected> expected = {
        {Event::Write, 0, {0x3C, 0x57}},
        {Event::Dtr, 200, {}},
        {Event::Rts, 200, {}},
        {Event::Close, 200, {}},
    };
    const auto events = EventsSince(b.p.line, mark);
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].kind, expected[i].kind);
        EXPECT_EQ(events[i].time - cancelled, expected[i].after);
        EXPECT_EQ(events[i].bytes, expected[i].bytes);
        EXPECT_EQ(events[i].format.baud, 38400u);
        // level is false for every event, so both modem lines are driven low before the close.
        EXPECT_FALSE(events[i].level);
    }

    EXPECT_EQ(b.Text(IDC_BEGIN_UPDATE), "Begin Update");
    EXPECT_EQ(b.Usable(), UpdateBench::IdleUsable());
    EXPECT_EQ(b.Text(IDC_RESULT), "");
    EXPECT_EQ(b.dlg.m_bArmed, 0);
    EXPECT_EQ(b.dlg.m_bBootLoaderStarted, 0);
    EXPECT_FALSE(Exists(b.PagePath()));
    EXPECT_TRUE(b.host.messageBoxes().empty());

    // The port goes back to the test program only once it is closed.
    using Post = testing_support::RecordingWindowPoster::PostRecord;
    // The release is posted first (during Begin Update) and the reopen second (during Cancel
    // Update), both for port 5.
    EXPECT_EQ(b.p.windows.posts,
              (std::vector<Post>{{42, WM_SERIAL_TEST_PORT, SERIAL_TEST_RELEASE_PORT, 5},
                                 {42, WM_SERIAL_TEST_PORT, SERIAL_TEST_REOPEN_PORT, 5}}));
    ASSERT_EQ(b.p.windows.lineEventsAtPost.size(), 2u);
    // The second post saw every line event recorded so far, so the reopen was posted only after
    // the close.
    EXPECT_EQ(b.p.windows.lineEventsAtPost[1], b.p.line.events().size());
    // -1 means no port is borrowed any more.
    EXPECT_EQ(b.dlg.m_nBorrowedPort, -1);

    // Idle again: the timer polls nothing.
    b.host.RunFor(3000);
    // No new events over 3000 ms of timer ticks once idle.
    EXPECT_EQ(b.p.line.events().size(), mark + expected.size());
}

// Each way an open can fail gives two attempts on port 5, one message box and a return to idle;
// only the test-program case waits 1000 ms and posts two messages.
TEST(BeginUpdate, APortThatCannotBeOpenedIsTriedTwiceAndReportedOnce) {
    struct Case {
        const char* name;
        bool portExists;
        bool heldByTestProgram;
        bool testProgramLetsGo;
        std::string message;
        uint64_t waitedMs;
        size_t posts;
    };
    const std::string head = "Unable to open serial port COM5     \n\n";
    const Case cases[] = {
        {"no such port", false, false, false, head + "COM5 does not exist.", 0, 0},
        {"held by a program that is not the test program", true, false, false,
         head + "COM5 is in use by another program.", 0, 0},
        {"the test program does not let go", true, true, false,
         head + "COM5 is in use by another program.", 1000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateBench b;
        if (!c.portExists) {
            b.p.line.Disconnect();  // no device: every open fails as for a missing port
        } else if (c.heldByTestProgram) {
            b.p.windows.Hold(UpdateBench::kPort);
            b.p.windows.letsGo = c.testProgramLetsGo;
        } else {
            // Held by some other program, so no release is asked for and no message is posted.
            b.p.line.SetHeld(UpdateBench::kPort, true);
        }
        b.Create();
        // Set before the press so the test can check that a failed open still clears the result
        // text.
        b.host.SetDlgItemText(IDC_RESULT, "from before");
        const uint64_t pressed = b.p.clock.Elapsed();

        ASSERT_TRUE(b.Press());

        EXPECT_EQ(b.p.opener.attempts, (std::vector<int>{5, 5}));
        EXPECT_EQ(b.p.clock.Elapsed() - pressed, c.waitedMs);
        ASSERT_EQ(b.host.messageBoxes().size(), 1u);
        EXPECT_EQ(b.host.messageBoxes()[0].text, c.message);
        EXPECT_EQ(b.host.messageBoxes()[0].caption, "Firmware Update Error");
        EXPECT_EQ(b.host.messageBoxes()[0].flags, kErrorBox);
        EXPECT_EQ(b.p.windows.posts.size(), c.posts);

        EXPECT_EQ(b.Text(IDC_BEGIN_UPDATE), "Begin Update");
        EXPECT_EQ(b.Text(IDC_RESULT), "");
        EXPECT_EQ(b.Usable(), UpdateBench::IdleUsable());
        EXPECT_EQ(b.dlg.m_bArmed, 0);
        // No write reaches the line when the port never opens.
        EXPECT_TRUE(b.p.line.writes().empty());
        EXPECT_FALSE(Exists(b.PagePath()));
    }
}

// The firmware file is removed after the dialog is created and before the press, so the failure
// shows up only after the first stage of the set-up.
TEST(BeginUpdate, FirmwareFileGoneStopsAfterTheFirstStageWithoutArming) {
    UpdateBench b;
    b.Create();
    std::remove(b.FirmwarePath().c_str());

    ASSERT_TRUE(b.Press());

    ASSERT_EQ(b.host.messageBoxes().size(), 1u);
    EXPECT_EQ(b.host.messageBoxes()[0].text,
              "Unable to open the firmware hex file:     \n     module.bin     ");
    EXPECT_EQ(b.host.messageBoxes()[0].caption, "Pellicon ATZB Mobile Module Update");
    EXPECT_EQ(b.Text(IDC_BEGIN_UPDATE), "Begin Update");
    // Compared with IdleUsable(false), not the default idle set used by the other tests.
    EXPECT_EQ(b.Usable(), UpdateBench::IdleUsable(false));
    EXPECT_EQ(b.dlg.m_bArmed, 0);
    // No cancel message is posted here, unlike the conversion failures, which arm first and then
    // cancel.
    EXPECT_EQ(b.host.pendingMessages(), 0u);
    EXPECT_FALSE(Exists(b.PagePath()));
    // Only the two wake-up commands of the first stage went out.
    const Bytes wake = {0x1B, 0x24, 0x3A, 0x55, 0x39};
    const auto writes = b.p.line.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, wake);
    EXPECT_EQ(writes[1].bytes, wake);

    // Not armed: the timer neither polls nor reports.
    b.host.RunFor(3000);
    EXPECT_EQ(b.p.line.writes().size(), 2u);
    EXPECT_EQ(b.host.messageBoxes().size(), 1u);
}

// A zero-length firmware file is refused with no line event at all: the port is never opened.
TEST(BeginUpdate, AnEmptyFirmwareFileIsRefusedBeforeThePortIsOpened) {
    UpdateBench b;
    b.Create();
    { std::ofstream emptied(b.FirmwarePath(), std::ios::trunc); }

    ASSERT_TRUE(b.Press());

    ASSERT_EQ(b.host.messageBoxes().size(), 1u);
    EXPECT_EQ(b.host.messageBoxes()[0].text,
              "The firmware file is empty: there is nothing to send to the Pellicon ATZB Mobile "
              "Module.     ");
    EXPECT_EQ(b.host.messageBoxes()[0].caption, "Firmware Update Error");
    EXPECT_EQ(b.host.messageBoxes()[0].flags, kErrorBox);
    EXPECT_EQ(b.Text(IDC_BEGIN_UPDATE), "Begin Update");
    EXPECT_EQ(b.dlg.m_bArmed, 0);
    EXPECT_TRUE(b.p.line.events().empty());
    EXPECT_FALSE(Exists(b.PagePath()));

    // Firmware put back: the next press goes ahead.
    b.program.Write("module.bin", std::string(300, '\x5A'));
    ASSERT_TRUE(b.Press());
    EXPECT_EQ(b.dlg.m_bArmed, 1);
}

// Each case spoils one thing the page-file conversion needs, then checks that the error box
// appears, the dialog arms, and its posted message cancels back to idle.
TEST(BeginUpdate, FailedConversionShowsItsMessageThenCancelsToIdle) {
    struct Case {
        const char* name;
        void (*spoil)(UpdateBench&);
        std::string message;
    };
    const Case cases[] = {
        {"symlink planted at the page file",
         [](UpdateBench& b) {
             b.program.Write("target.txt", "keep me");
             // A symlink at the page path; the check at the end requires the file it points to to
             // keep its contents.
             ASSERT_EQ(::symlink((b.program.path() + "target.txt").c_str(), b.PagePath().c_str()),
                       0);
         },
         "Unable to create the temporary firmware file."},
        {"no temporary folder", [](UpdateBench& b) { b.dlg.m_strTempDir.clear(); },
         "Unable to create the temporary firmware file."},
        {"firmware beyond 65535 pages",
         [](UpdateBench& b) {
             // 65535 * 256 + 1 bytes need one more page than 65535, so the message names 65536
             // pages.
             ASSERT_EQ(::truncate(b.FirmwarePath().c_str(), 65535LL * 256 + 1), 0);
         },
         "The firmware file is too large: it needs 65536 pages of 256 bytes, and at most 65535 "
         "pages can be sent.     "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateBench b;
        b.Create();
        c.spoil(b);
        // A message box runs the window's ticks while it is open; the wait is not armed yet.
        b.host.onMessageBox = [&](const plat::HeadlessDialogHost::MessageBoxRecord&) {
            b.dlg.OnTimer(TIMER_POLL);
            return plat::kIdOk;
        };

        ASSERT_TRUE(b.Press());
        // Six writes: the set-up only, with no poll added from the timer call in the box.
        EXPECT_EQ(b.p.line.writes().size(), 6u);  // the set-up, and no poll
        ASSERT_EQ(b.host.messageBoxes().size(), 1u);
        EXPECT_EQ(b.host.messageBoxes()[0].text, c.message);
        EXPECT_EQ(b.host.messageBoxes()[0].caption, "Firmware Update Error");
        EXPECT_EQ(b.host.messageBoxes()[0].flags, plat::kMbOk);
        // The procedure still arms; its posted message then cancels.
        EXPECT_EQ(b.dlg.m_bArmed, 1);
        ASSERT_EQ(b.host.pendingMessages(), 1u);
        const size_t mark = b.p.line.events().size();
        const uint64_t posted = b.p.clock.Elapsed();

        // Runs the posted message: the cancel begins with the closing write at the moment of
        // posting and ends with a Close.
        b.host.DispatchPending();

        const auto events = EventsSince(b.p.line, mark);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().bytes, (Bytes{0x3C, 0x57}));
        EXPECT_EQ(events.front().time, posted);
        EXPECT_EQ(events.back().kind, Event::Close);
        EXPECT_FALSE(b.p.line.isOpen());
        EXPECT_EQ(b.dlg.m_bArmed, 0);
        EXPECT_EQ(b.Text(IDC_BEGIN_UPDATE), "Begin Update");
        EXPECT_EQ(b.Usable(), UpdateBench::IdleUsable());
        EXPECT_EQ(b.host.messageBoxes().size(), 1u);
        // PagePath depends on the temporary folder, so the check is skipped in the case that
        // cleared it.
        if (!b.dlg.m_strTempDir.empty()) {
            EXPECT_FALSE(Exists(b.PagePath()));
        }
        const auto target = ReadWholeFile(b.program.path() + "target.txt");
        // target.txt exists only in the symlink case.
        if (target) {
            EXPECT_EQ(*target, "keep me");
        }
    }
}

// Replies that arrive during the set-up must be used up before arming, so none of them can look
// like the module starting.
TEST(BeginUpdate, BaseAnswersDuringTheSetUpNeverReachTheWait) {
    UpdateBench b;
    // A chatty Base: every command is answered, with a byte that looks like the start byte.
    b.p.line.onHostBytes = [&](const uint8_t*, size_t, const plat::LineFormat&) {
        b.p.line.DeviceSend(B("\xD0OK\r"));
    };
    b.Create();
    ASSERT_TRUE(b.Press());
    ASSERT_EQ(b.dlg.m_bArmed, 1);
    // Nothing is left waiting on the host side when the wait is armed.
    EXPECT_EQ(b.p.line.hostPending(), 0u);

    // Stops the replies, so during the next 500 ms of ticks only the leftovers from the set-up
    // could start the boot loader, and none must.
    b.p.line.onHostBytes = nullptr;
    b.host.RunFor(500);
    EXPECT_EQ(b.dlg.m_bBootLoaderStarted, 0);
    EXPECT_EQ(b.host.pendingMessages(), 0u);
}

// A device that disappears while armed is noticed by the timer, reported once, and the dialog
// returns to idle with the port closed.
TEST(BeginUpdate, ADeviceLostWhileArmedCancelsAndSaysSo) {
    UpdateBench b;
    b.Arm();
    b.p.line.Disconnect();

    // 500 ms of ticks is long enough for the poll timer to see the loss.
    b.host.RunFor(500);

    ASSERT_EQ(b.host.messageBoxes().size(), 1u);
    EXPECT_EQ(b.host.messageBoxes()[0].text,
              "The connection to serial port COM5 was lost while waiting for the Pellicon ATZB "
              "Mobile Module.     ");
    EXPECT_EQ(b.host.messageBoxes()[0].caption, "Firmware Update Error");
    EXPECT_EQ(b.host.messageBoxes()[0].flags, kErrorBox);
    EXPECT_EQ(b.dlg.m_bArmed, 0);
    EXPECT_FALSE(b.p.line.isOpen());
    EXPECT_TRUE(b.p.line.writes().empty());
    EXPECT_EQ(b.Text(IDC_BEGIN_UPDATE), "Begin Update");
    EXPECT_EQ(b.Usable(), UpdateBench::IdleUsable());
    EXPECT_FALSE(Exists(b.PagePath()));

    // Nothing more happens on later ticks.
    b.host.RunFor(2000);
    EXPECT_EQ(b.host.messageBoxes().size(), 1u);
}

}  // namespace

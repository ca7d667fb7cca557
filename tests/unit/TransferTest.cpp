// Whole updates on the virtual serial line under the virtual clock: the wait for the boot
// loader, the handshake, the pages, and how each way of ending is reported.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ChildReport.h"
#include "ScriptedModule.h"
#include "UpdateLineBench.h"
#include "res/ProductInfo.h"
#include "res/Resource.h"
#include "sim/SimModule.h"
#include "sim/SimVirtualLink.h"

namespace {

using bench::Exists;
using bench::FirmwareImage;
using bench::Paged;
using bench::ScriptedModule;
using bench::UpdateBench;
using testing_support::ChildReport;
using Chunk = ScriptedModule::Chunk;
using LoseLine = ScriptedModule::LoseLine;
using Event = plat::VirtualSerialLine::Event;

const std::string kProduct = "Pellicon ATZB Mobile Module";
// This is the expected reason when no version line arrives. It is followed by Advice(), and in the
// lost-line cases by kLost and then Advice().
const std::string kNoVersion = "No response from the " + kProduct +
                               ".\n\nThis procedure is trying to update a Raza Darura Rododa "
                               "with the ATZB Radio Module.";
// The handshake reasons end in five spaces that belong to the program's text, so the comparisons
// match them character for character.
const std::string kInvalidVersion = "Invalid version response from the " + kProduct + ".     ";
const std::string kNoReady = "No ready response from the " + kProduct + ".     ";
const std::string kInvalidReady = "Invalid ready response from the " + kProduct + ".     ";
// This is the reason when a page gets no reply. Unlike the handshake reasons it has no trailing
// spaces.
const std::string kNoPageReply = "No response from the " + kProduct + ".";
// The program inserts this between the reason and Advice() when the port goes away. COM5 agrees
// with the ComPort value 5 that ExpectSuccess finds saved.
const std::string kLost = "\n\nThe connection to serial port COM5 was lost.";

// Every transfer failure ends with this tail. The CONTACT_* macros from res/ProductInfo.h are
// joined in by string-literal concatenation, so the expected text follows whatever those macros
// hold.
std::string Advice() {
    return "\n\nFirmware update terminated.\n\nIf some of the firmware file was transferred, the "
           "firmware in the Pellicon ATZB Mobile Module may be corrupt.     \n\nYou should retry "
           "the firmware update procedure.\n\nIf you continue to have problems, contact Vornholt "
           "Systems for support.\n     Office hours " CONTACT_HOURS "\n     " CONTACT_PHONE
           "\n     " CONTACT_SUPPORT_EMAIL "\n     " CONTACT_WEB "\n\n";
}

// Builds the progress text for page `page` of `count`, counted from 1, with two spaces on each
// side of the numbers. For example, Progress(2, 2) gives "Sending firmware page  2  of  2".
std::string Progress(int page, int count) {
    return "Sending firmware page  " + std::to_string(page) + "  of  " + std::to_string(count);
}

// The tests expect this page checksum: the byte sum modulo 256. It adds into an unsigned and
// truncates once at the end, so bytes 0xFF and 0x02 make 0x101, which becomes 0x01.
uint8_t Sum(const std::string& bytes) {
    unsigned sum = 0;
    for (char c : bytes)
        sum += static_cast<uint8_t>(c);
    return static_cast<uint8_t>(sum);
}

// Scans the whole event log and overwrites on each match, so the latest event of that kind wins.
// It is empty if no such event was logged.
std::optional<uint64_t> LastTime(const plat::VirtualSerialLine& line, Event::Kind kind) {
    std::optional<uint64_t> at;
    for (const Event& e : line.events()) {
        if (e.kind == kind)
            at = e.time;
    }
    return at;
}

// One update from Begin Update to the message box that ends it, with the progress line's
// history and what the progress line showed at each repaint.
struct Update {
    // Builds the bench on a fresh image of imageSize bytes and plugs in the scripted module. The
    // progress hook is installed here, before Run, so it sees every progress text.
    explicit Update(size_t imageSize, ScriptedModule::Script script = {}, bool wireTime = false)
        : b(FirmwareImage(imageSize)) {
        // m keeps the address of the module Plug returns, for the assertions made after Run.
        m = &b.Plug(std::move(script));
        // The tests check exact millisecond gaps only when wire time is off.
        b.p.line.SetWireTime(wireTime);
        // Records each non-empty progress text in order. Texts that clear the line are not
        // counted.
        b.host.onTextChanged = [this](int id, const std::string& text) {
            if (id != IDC_PROGRESS || text.empty())
                return;
            progress.push_back(text);
            // Takes a snapshot of the usable controls only at the first progress text, that is,
            // once page 1 is going out.
            if (!whileSending)
                whileSending = b.Usable();
        };
    }
    void Run() {
        // The repaint hook is set only after Arm, so repaints made while arming are not recorded.
        b.Arm();
        b.host.onRepaint = [this] { repainted.push_back(b.Text(IDC_PROGRESS)); };
        // Every test that calls Run then expects exactly one message box.
        b.RunUntilReported();
    }

    UpdateBench b;
    // Points at the module the bench owns, so it is valid only while b is.
    ScriptedModule* m = nullptr;
    std::vector<std::string> progress;
    std::vector<std::string> repainted;
    // What the operator could use once the pages were going out.
    std::optional<std::map<std::string, bool>> whileSending;
};

// While page k is current: a full repaint on every fourth page, and one message let through
// (the posted repaint) on every page.
std::vector<std::string> RepaintsOfPages(int count) {
    // For a count of 5 this gives page 1 twice, pages 2 to 4 once, and page 5 twice, because k = 0
    // and k = 4 are multiples of 4.
    std::vector<std::string> texts;
    for (int k = 0; k < count; ++k) {
        texts.insert(texts.end(), k % 4 == 0 ? 2 : 1, Progress(k + 1, count));
    }
    return texts;
}

// However an update ends, the window is idle again with the port closed and no page file.
void ExpectIdleAfterwards(UpdateBench& b) {
    // Shared by the success and failure checks. The label is restored, the flags are cleared, the
    // port is closed, the page file is gone, and only one box was shown.
    EXPECT_EQ(b.Text(IDC_BEGIN_UPDATE), "Begin Update");
    EXPECT_EQ(b.Usable(), UpdateBench::IdleUsable());
    EXPECT_EQ(b.dlg.m_bArmed, 0);
    EXPECT_EQ(b.dlg.m_bBootLoaderStarted, 0);
    EXPECT_FALSE(b.p.line.isOpen());
    EXPECT_FALSE(Exists(b.PagePath()));
    // A nonzero depth would mean some path began a wait cursor and never ended it.
    EXPECT_EQ(b.host.waitCursorDepth(), 0);
    EXPECT_EQ(b.host.messageBoxes().size(), 1u);
}

void ExpectSuccess(UpdateBench& b) {
    ASSERT_EQ(b.host.messageBoxes().size(), 1u);
    const auto& box = b.host.messageBoxes()[0];
    EXPECT_EQ(box.text, "The " + kProduct + " firmware has been successfully updated.     ");
    EXPECT_EQ(box.caption, "Firmware Update Complete");
    EXPECT_EQ(box.flags, plat::kMbOk | plat::kMbIconInformation);
    EXPECT_EQ(b.Text(IDC_RESULT), kProduct + " firmware successfully updated");
    // Success saves the port number, and 5 matches COM5 in kLost.
    EXPECT_EQ(b.p.settings.GetProfileInt("Settings", "ComPort", -1), 5);
    // The device-side checks run only when the bench has a module object.
    if (b.module) {
        EXPECT_TRUE(b.module->endMarkerAt.has_value());
        // The received image must equal the firmware as Paged lays it out.
        EXPECT_EQ(b.module->Image(), Paged(b.firmware));
    }
    ExpectIdleAfterwards(b);
}

void ExpectFailure(UpdateBench& b, const std::string& text) {
    ASSERT_EQ(b.host.messageBoxes().size(), 1u);
    const auto& box = b.host.messageBoxes()[0];
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, "Firmware Update Error");
    EXPECT_EQ(box.flags, plat::kMbOk | plat::kMbIconExclamation);
    EXPECT_EQ(b.Text(IDC_RESULT), "Firmware update failed");
    // A failure saves no port, so the -1 default comes back.
    EXPECT_EQ(b.p.settings.GetProfileInt("Settings", "ComPort", -1), -1);
    if (b.module) {
        // On failure the end marker must not have been sent.
        EXPECT_FALSE(b.module->endMarkerAt.has_value());
    }
    ExpectIdleAfterwards(b);
}

TEST(Transfer, WholeImagesArriveAsNumberedCheckedPages) {
    struct Case {
        const char* name;
        size_t size;
        bool wireTime;
    };
    // The sizes sit around the 256-byte page: 100 is one partial page, 300 is two pages, and 65536
    // is exactly 256 full pages.
    const Case cases[] = {
        {"one page", 100, false},
        {"two pages, the last one filled", 300, false},
        {"64 KiB", 65536, false},
        {"two pages with wire time", 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Update u(c.size, {}, c.wireTime);
        u.Run();
        ExpectSuccess(u.b);
        const ScriptedModule& m = *u.m;
        // Rounds up to whole pages: 100 gives 1, 300 gives 2, and 65536 gives 256.
        const int n = static_cast<int>((c.size + 255) / 256);

        EXPECT_EQ(m.malformedFrames, 0);
        // The module must have received exactly this identification string from the program.
        EXPECT_EQ(m.identification, "~^!-PL-QRT-417-6.08");
        EXPECT_TRUE(m.afterEnd.empty());
        ASSERT_EQ(m.pages.size(), static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            const auto& page = m.pages[static_cast<size_t>(k)];
            // Pages are numbered from 0 on the line, while the progress text counts from 1.
            EXPECT_EQ(page.page, k);
            EXPECT_EQ(page.checksum, Sum(page.data)) << k;
            // Every page, including a short last one, arrives as three data frames of 86, 86 and
            // 84 bytes, 256 in all.
            EXPECT_EQ(page.dataFrames, (std::vector<size_t>{86, 86, 84})) << k;
        }

        std::vector<std::string> expectedProgress;
        for (int k = 1; k <= n; ++k)
            expectedProgress.push_back(Progress(k, n));
        EXPECT_EQ(u.progress, expectedProgress);
        // After the end, the progress line still shows the last page.
        EXPECT_EQ(u.b.Text(IDC_PROGRESS), Progress(n, n));
        EXPECT_EQ(u.b.Text(IDC_BOOTLOADER_VERSION), "Boot loader version  =  PL-QRT-2.31");
        EXPECT_EQ(u.repainted, RepaintsOfPages(n));
        // While pages go out, everything usable when armed stays usable except Begin, which is
        // disabled.
        auto locked = UpdateBench::ArmedUsable();
        locked["Begin"] = false;
        EXPECT_EQ(u.whileSending, locked);
        // Cases with wire time stop here, because the exact gaps below hold only without it.
        if (c.wireTime)
            continue;

        // The first poll finds nothing; the tick that finds the start byte still polls; the
        // request follows the 100 ms settle pause.
        ASSERT_EQ(m.polls.size(), 2u);
        // The polls are one 500 ms timer period apart.
        EXPECT_EQ(m.polls[1] - m.polls[0], 500u);
        ASSERT_TRUE(m.identifiedAt.has_value());
        EXPECT_EQ(*m.identifiedAt - m.polls[1], 100u);
        // 20 ms after each payload; the next page as soon as the reply (30 ms) is in.
        for (int k = 0; k < n; ++k) {
            SCOPED_TRACE(k);
            const auto& page = m.pages[static_cast<size_t>(k)];
            EXPECT_EQ(page.dataAt - page.numberAt, 20u);
            EXPECT_EQ(page.checksumAt - page.dataAt, 20u);
            // For the last page, the next thing after the checksum is the end marker, so the 30 ms
            // reply gap is measured to that instead.
            const uint64_t next =
                k + 1 < n ? m.pages[static_cast<size_t>(k) + 1].numberAt : *m.endMarkerAt;
            EXPECT_EQ(next - page.checksumAt, 30u);
        }
        // The end marker needs no reply: 20 ms later the Base is told to stop.
        const auto writes = u.b.p.line.writes();
        ASSERT_FALSE(writes.empty());
        // The last write on the line must be exactly these two bytes.
        EXPECT_EQ(writes.back().bytes, (std::vector<uint8_t>{0x3C, 0x57}));
        EXPECT_EQ(writes.back().time - *m.endMarkerAt, 20u);
        // The port closes 200 ms after that write, which is 20 + 200 = 220 ms after the end
        // marker.
        EXPECT_EQ(LastTime(u.b.p.line, Event::Close), *m.endMarkerAt + 220);
    }
}

TEST(Transfer, RepliesToAPageDecideBetweenNextPageResendAndFailure) {
    using Replies = std::function<std::string(int page, int send)>;
    struct Case {
        const char* name;
        Replies replies;
        int sendsOfLastPage;
        std::optional<std::string> reason;  // none: success
        uint64_t closedAfterLastChecksum;   // ms
    };
    // Builds a reply script that affects only page 1, the last of two pages. Send n gets
    // replies[n]; later sends and other pages get "!".
    const auto onLastPage = [](std::vector<std::string> replies) -> Replies {
        return [replies](int page, int send) {
            return page == 1 && send < static_cast<int>(replies.size())
                       ? replies[static_cast<size_t>(send)]
                       : "!";
        };
    };
    // Worked close time for the accepted case: 30 ms reply, 20 ms to the stop command, 200 ms to
    // close, giving 250. Four "@" then "!" makes five sends, and five "@" also stops at five
    // sends.
    const Case cases[] = {
        {"four resends, then accepted", onLastPage({"@", "@", "@", "@", "!"}), 5, std::nullopt,
         30 + 20 + 200},
        {"a fifth resend request fails", onLastPage({"@", "@", "@", "@", "@"}), 5,
         kInvalidReady + Advice(), 30 + 200},
        {"another byte fails at once", onLastPage({"?"}), 1, kInvalidReady + Advice(), 30 + 200},
        {"a zero byte fails at once", onLastPage({std::string(1, '\0')}), 1,
         kInvalidReady + Advice(), 30 + 200},
        {"no reply fails after 3000 ms", onLastPage({""}), 1, kNoPageReply + Advice(),
         20 + 3000 + 200},
        {"a second byte is the next page's reply",
         [](int page, int send) -> std::string {
             // Page 0's reply carries an extra "@" and page 1's first send gets no reply of its
             // own. The case still succeeds with two sends of page 1, so the stray "@" is taken as
             // page 1's first reply, a resend request.
             if (page == 0)
                 return "!@";
             return send == 0 ? "" : "!";
         },
         2, std::nullopt, 30 + 20 + 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModule::Script script;
        script.pageReply = c.replies;
        Update u(300, script);
        u.Run();
        const ScriptedModule& m = *u.m;
        if (c.reason) {
            ExpectFailure(u.b, *c.reason);
        } else {
            ExpectSuccess(u.b);
        }

        // Page 0 is sent only once in every case; only the number of sends of page 1 varies.
        EXPECT_EQ(m.SendsOf(0), 1);
        EXPECT_EQ(m.SendsOf(1), c.sendsOfLastPage);
        // A resent page is the same page again, read once.
        for (const auto& page : m.pages) {
            if (page.page == 1) {
                EXPECT_EQ(page.data, m.pages[1].data);
                EXPECT_EQ(page.checksum, m.pages[1].checksum);
            }
        }
        // Progress shows each page once, however many times it was sent.
        EXPECT_EQ(u.progress, (std::vector<std::string>{Progress(1, 2), Progress(2, 2)}));
        EXPECT_EQ(u.b.Text(IDC_PROGRESS), Progress(2, 2));
        EXPECT_EQ(u.repainted, RepaintsOfPages(2));
        ASSERT_FALSE(m.pages.empty());
        // The close time is measured from the last send's checksum, adding the case's figure.
        EXPECT_EQ(LastTime(u.b.p.line, Event::Close),
                  m.pages.back().checksumAt + c.closedAfterLastChecksum);
    }
}

TEST(Transfer, HandshakeAcceptsOnlyAKnownVersionFollowedByReady) {
    struct Case {
        const char* name;
        std::string startBurst;
        std::vector<Chunk> reply;
        std::optional<std::string> reason;  // none: success
        std::string versionLine;
        uint64_t closedAfterRequest;  // ms, for failures
    };
    const std::string v231 = "Boot loader version  =  PL-QRT-2.31";
    std::vector<Chunk> trickle;
    // Sends the twelve characters of the version line one at a time, 300 ms apart, so the CR comes
    // at 3600 ms. The 3000 ms limit therefore covers the whole reply, not each gap.
    for (size_t i = 0; i < 12; ++i)
        trickle.push_back(
            {static_cast<uint32_t>(300 * (i + 1)), std::string(1, "PL-QRT-2.31\r"[i])});
    // Each reply chunk is {delay, bytes}. To pass, the version must be exactly eleven characters
    // plus CR, one of the known versions, and then the "!" ready byte. With CR LF, the LF is taken
    // as the ready reply.
    const Case cases[] = {
        {"2.31, then ready", "\xD0", {{5, "PL-QRT-2.31\r"}, {10, "!"}}, std::nullopt, v231, 0},
        {"2.32, then ready",
         "\xD0",
         {{5, "PL-QRT-2.32\r"}, {10, "!"}},
         std::nullopt,
         "Boot loader version  =  PL-QRT-2.32",
         0},
        {"ready in the same burst", "\xD0", {{5, "PL-QRT-2.31\r!"}}, std::nullopt, v231, 0},
        {"noise around the start byte",
         std::string("\x01\x7F\xC0\xD0PL", 6),
         {{5, "PL-QRT-2.31\r"}, {10, "!"}},
         std::nullopt,
         v231,
         0},
        {"10 characters", "\xD0", {{5, "PL-QRT-2.3\r!"}}, kInvalidVersion, "", 10 + 200},
        {"12 characters", "\xD0", {{5, "PL-QRT-2.311\r!"}}, kInvalidVersion, "", 10 + 200},
        {"lower case", "\xD0", {{5, "pl-qrt-2.31\r!"}}, kInvalidVersion, "", 10 + 200},
        {"well-formed, unknown: 2.33",
         "\xD0",
         {{5, "PL-QRT-2.33\r!"}},
         kInvalidVersion,
         "",
         10 + 200},
        {"well-formed, unknown: 2.30",
         "\xD0",
         {{5, "PL-QRT-2.30\r!"}},
         kInvalidVersion,
         "",
         10 + 200},
        {"endless", "\xD0", {{5, std::string(100, 'X')}}, kInvalidVersion, "", 10 + 200},
        {"no CR", "\xD0", {{5, "PL-QRT-2.31"}}, kNoVersion, "", 10 + 3000 + 200},
        {"no reply", "\xD0", {}, kNoVersion, "", 10 + 3000 + 200},
        {"quick characters, slow reply", "\xD0", trickle, kNoVersion, "", 10 + 3000 + 200},
        {"CR LF", "\xD0", {{5, "PL-QRT-2.31\r\n"}, {10, "!"}}, kInvalidReady, v231, 10 + 200},
        {"no ready", "\xD0", {{1000, "PL-QRT-2.31\r"}}, kNoReady, v231, 1000 + 2000 + 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModule::Script script;
        script.startBurst = c.startBurst;
        script.versionReply = c.reply;
        Update u(300, script);
        u.Run();
        const ScriptedModule& m = *u.m;
        // The version line is shown only for a valid version. It stays shown when ready then
        // fails.
        EXPECT_EQ(u.b.Text(IDC_BOOTLOADER_VERSION), c.versionLine);
        if (!c.reason) {
            ExpectSuccess(u.b);
            continue;
        }
        ExpectFailure(u.b, *c.reason + Advice());
        // A handshake failure sends no page and leaves the progress line empty.
        EXPECT_TRUE(m.pages.empty());
        EXPECT_EQ(u.b.Text(IDC_PROGRESS), "");
        ASSERT_TRUE(m.identifiedAt.has_value());
        // Measured from the identification request. For example, no reply closes at 10 + 3000 +
        // 200 = 3210 ms after it.
        EXPECT_EQ(LastTime(u.b.p.line, Event::Close), *m.identifiedAt + c.closedAfterRequest);
    }
}

TEST(Transfer, WithoutAStartByteTheWaitPollsEveryHalfSecondForever) {
    ScriptedModule::Script script;
    // With startOnPoll 0, no poll in this test is answered with the start byte, so the wait never
    // ends by itself.
    script.startOnPoll = 0;
    Update u(300, script);
    u.b.Arm();
    u.b.host.RunFor(60000);

    const auto& polls = u.m->polls;
    // 60 s at one poll every 500 ms gives about 120 polls. The check asks for at least 119 to
    // allow for where the first poll falls.
    ASSERT_GE(polls.size(), 119u);
    for (size_t i = 1; i < polls.size(); ++i)
        EXPECT_EQ(polls[i] - polls[i - 1], 500u) << i;
    EXPECT_EQ(u.m->malformedFrames, 0);
    EXPECT_EQ(u.b.dlg.m_bArmed, 1);
    EXPECT_TRUE(u.b.host.messageBoxes().empty());
    EXPECT_EQ(u.b.Text(IDC_RESULT), "");  // the blink has no text of its own
    // The page file exists during the whole wait.
    EXPECT_TRUE(Exists(u.b.PagePath()));

    // Cancel Update still ends it.
    ASSERT_TRUE(u.b.Press());
    EXPECT_FALSE(u.b.p.line.isOpen());
    EXPECT_FALSE(Exists(u.b.PagePath()));
}

TEST(Transfer, TheWaitingLineBlinksOnForFourTicksAndOffForOne) {
    ScriptedModule::Script script;
    script.startOnPoll = 0;
    Update u(300, script);
    u.b.Arm();
    // The blink text is set directly on the dialog, after arming.
    u.b.dlg.m_strBlinkText = "Waiting";
    std::vector<std::pair<uint64_t, std::string>> changes;
    // This replaces Update's hook, so only result-line changes are logged, each with its time.
    u.b.host.onTextChanged = [&](int id, const std::string& text) {
        if (id == IDC_RESULT)
            changes.emplace_back(u.b.p.clock.Elapsed(), text);
    };
    const uint64_t armed = u.b.p.clock.Elapsed();
    u.b.host.RunFor(20000);

    ASSERT_GE(changes.size(), 10u);
    // The blink starts "on" at arming, with the line already empty: the first visible change
    // is the text coming back after its first blank phase.
    EXPECT_EQ(changes[0].second, "Waiting");
    // The first change comes after one full cycle: more than 1750 ms and at most 2000 + 500 = 2500
    // ms after arming.
    EXPECT_GT(changes[0].first - armed, 1500u + 250u);
    EXPECT_LE(changes[0].first - armed, 2500u);
    for (size_t i = 1; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        // Even entries are the text coming back after a one-tick (500 ms) blank. Odd entries are
        // the blank after four ticks (2000 ms) of text.
        const bool on = i % 2 == 0;
        EXPECT_EQ(changes[i].second, on ? "Waiting" : "");
        EXPECT_EQ(changes[i].first - changes[i - 1].first, on ? 500u : 2000u);
    }
}

TEST(Transfer, AFirmwareFileGoneBeforeTheStartByteEndsWithItsMessageOnly) {
    Update u(300);
    u.b.Arm();
    // The firmware file is removed while the wait is still polling, before any start byte is
    // handled.
    std::remove(u.b.FirmwarePath().c_str());
    u.b.RunUntilReported(5000);

    ASSERT_EQ(u.b.host.messageBoxes().size(), 1u);
    // The message names the file and uses its own caption, not the update-error caption.
    EXPECT_EQ(u.b.host.messageBoxes()[0].text,
              "Unable to open the firmware hex file:     \n     module.bin     ");
    EXPECT_EQ(u.b.host.messageBoxes()[0].caption, kProduct + " Update");
    EXPECT_TRUE(u.m->identification.empty());
    const auto writes = u.b.p.line.writes();
    ASSERT_FALSE(writes.empty());
    // Nothing is written after the last poll, so no stop command goes out on this path.
    EXPECT_EQ(writes.back().time, u.m->polls.back());  // the last poll; no closing command
    // This path does not set the result line to the failure text.
    EXPECT_NE(u.b.Text(IDC_RESULT), "Firmware update failed");
    EXPECT_FALSE(Exists(u.b.PagePath()));
    EXPECT_EQ(u.b.dlg.m_bArmed, 0);
    // The buttons come back, the port buttons stay as the wait left them.
    auto usable = UpdateBench::IdleUsable();
    // Unlike a normal idle window, COM2 and COM7 stay disabled, as the wait left them.
    usable["COM2"] = usable["COM7"] = false;
    EXPECT_EQ(u.b.Usable(), usable);
    EXPECT_EQ(u.b.Text(IDC_BEGIN_UPDATE), "Begin Update");
}

// The operator cancels between the tick that saw the start byte and the transfer it posted:
// the cancelled update stays cancelled.
TEST(Transfer, CancelBeforeThePostedTransferRunsStartsNothing) {
    Update u(300);
    u.b.Arm();
    u.b.dlg.OnTimer(TIMER_POLL);  // first poll; the module answers with the start byte
    u.b.p.clock.Advance(10);
    u.b.dlg.OnTimer(TIMER_POLL);  // finds it and posts the transfer
    // The transfer is queued as one pending message rather than run inside the timer handler, and
    // cancelling now must turn it into a no-op.
    ASSERT_EQ(u.b.host.pendingMessages(), 1u);
    ASSERT_TRUE(u.b.Press());  // Cancel Update
    // Line events are counted at the moment of cancelling. Running on must add none, which shows
    // the queued transfer never touched the port.
    const size_t events = u.b.p.line.events().size();

    u.b.host.RunFor(10000);

    EXPECT_TRUE(u.b.host.messageBoxes().empty());
    EXPECT_TRUE(u.m->identification.empty());
    EXPECT_EQ(u.b.p.line.events().size(), events);
    EXPECT_EQ(u.b.Text(IDC_RESULT), "");
    EXPECT_EQ(u.b.Text(IDC_BEGIN_UPDATE), "Begin Update");
    EXPECT_EQ(u.b.Usable(), UpdateBench::IdleUsable());
    EXPECT_FALSE(u.b.p.line.isOpen());
}

// Should the transfer ever run without an open port, its waits sleep out their time-outs.
TEST(Transfer, OnAClosedPortTheWaitsRunOutInsteadOfSpinning) {
    Update u(300);
    // Only creates the dialog. No port is opened before TransferFirmware is called directly.
    u.b.Create();
    const uint64_t start = u.b.p.clock.Elapsed();
    u.b.dlg.TransferFirmware();
    // The clock moves on by exactly the sum of the fixed waits, 3310 ms, rather than staying put
    // while reads fail.
    EXPECT_EQ(u.b.p.clock.Elapsed() - start, 100u + 10u + 3000u + 200u);
    ASSERT_EQ(u.b.host.messageBoxes().size(), 1u);
    // A closed port gives the ordinary no-version message, with no note about a lost connection.
    EXPECT_EQ(u.b.host.messageBoxes()[0].text, kNoVersion + Advice());
}

TEST(Transfer, ALostDeviceEndsTheRunningWaitAtOnce) {
    struct Case {
        const char* name;
        LoseLine where;
        std::string message;
        uint64_t closedWithinMs;  // of the loss
    };
    // closedWithinMs is an upper bound from the loss to the close. While waiting it allows up to
    // one 500 ms poll plus 200 ms.
    const Case cases[] = {
        {"waiting for the start byte", LoseLine::Waiting,
         "The connection to serial port COM5 was lost while waiting for the " + kProduct + ".     ",
         500 + 200},
        {"waiting for the version", LoseLine::Identification, kNoVersion + kLost + Advice(),
         10 + 200},
        {"waiting for ready", LoseLine::Ready, kNoReady + kLost + Advice(), 200},
        {"in the middle of a page", LoseLine::PageData, kNoPageReply + kLost + Advice(),
         20 + 20 + 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModule::Script script;
        script.loseLine = c.where;
        // losePage matters only for the PageData case, where the line goes during page 1, the
        // second page.
        script.losePage = 1;
        // The Ready case gets a version reply with no ready byte, so the loss falls on the wait
        // for ready.
        if (c.where == LoseLine::Ready)
            script.versionReply = {{5, "PL-QRT-2.31\r"}};
        Update u(300, script);
        u.Run();
        const ScriptedModule& m = *u.m;

        ASSERT_EQ(u.b.host.messageBoxes().size(), 1u);
        EXPECT_EQ(u.b.host.messageBoxes()[0].text, c.message);
        EXPECT_EQ(u.b.host.messageBoxes()[0].flags, plat::kMbOk | plat::kMbIconExclamation);
        EXPECT_EQ(u.b.p.settings.GetProfileInt("Settings", "ComPort", -1), -1);
        EXPECT_FALSE(m.endMarkerAt.has_value());
        ExpectIdleAfterwards(u.b);
        ASSERT_TRUE(m.lostAt.has_value());
        const auto closed = LastTime(u.b.p.line, Event::Close);
        ASSERT_TRUE(closed.has_value());
        // The running wait must end soon after the loss instead of running out its full time-out.
        EXPECT_LE(*closed - *m.lostAt, c.closedWithinMs);
    }
}

TEST(Transfer, ADeviceLostAfterTheEndMarkerStillCompletesTheUpdate) {
    ScriptedModule::Script script;
    script.loseLine = LoseLine::EndMarker;
    Update u(300, script);
    u.Run();
    // A device lost after the end marker still counts as a success: the success box, the saved
    // port and the idle window.
    ExpectSuccess(u.b);
    EXPECT_TRUE(u.m->lostAt.has_value());
}

// The page file changes under the transfer, or holds no page: never a success, and the
// window always ends idle.
TEST(Transfer, PageFileTroubleEndsTheUpdate) {
    const std::string emptyReason =
        "The firmware file is empty: there is nothing to send to the " + kProduct + ".     ";
    struct Case {
        const char* name;
        size_t imageSize;
        int watchId;  // the change to this line sets off the trouble
        std::string watchText;
        // Runs inside the text-change hook, in the middle of the transfer, at the moment watchText
        // is shown on watchId.
        void (*trouble)(UpdateBench&);
        std::string message;
        unsigned flags;
        std::string result;
        size_t pagesSent;
    };
    // A removed page file gets its own message with plain OK flags and an empty result line. The
    // other cases fail the normal way, with Advice.
    const Case cases[] = {
        {"page file removed", 300, IDC_BOOTLOADER_VERSION, "Boot loader version  =  PL-QRT-2.31",
         [](UpdateBench& b) { std::remove(b.PagePath().c_str()); },
         "Unable to open the temporary firmware file.               ", plat::kMbOk, "", 0},
        {"page file emptied", 300, IDC_BOOTLOADER_VERSION, "Boot loader version  =  PL-QRT-2.31",
         [](UpdateBench& b) { ASSERT_EQ(::truncate(b.PagePath().c_str(), 0), 0); },
         emptyReason + Advice(), plat::kMbOk | plat::kMbIconExclamation, "Firmware update failed",
         0},
        {"page file grown past 65535 pages", 300, IDC_BOOTLOADER_VERSION,
         "Boot loader version  =  PL-QRT-2.31",
         [](UpdateBench& b) { ASSERT_EQ(::truncate(b.PagePath().c_str(), 65536LL * 256), 0); },
         "The firmware file is too large to be sent to the " + kProduct + ".     " + Advice(),
         plat::kMbOk | plat::kMbIconExclamation, "Firmware update failed", 0},
        {"page file cut short while sending", 300, IDC_PROGRESS, Progress(2, 2),
         [](UpdateBench& b) { ASSERT_EQ(::truncate(b.PagePath().c_str(), 300), 0); },
         "Unable to read the temporary firmware file.     " + Advice(),
         plat::kMbOk | plat::kMbIconExclamation, "Firmware update failed", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Update u(c.imageSize);
        // Replaces the progress hook installed by Update, so u.progress stays empty in this test.
        u.b.host.onTextChanged = [&](int id, const std::string& text) {
            if (c.trouble && id == c.watchId && text == c.watchText)
                c.trouble(u.b);
        };
        u.Run();

        ASSERT_EQ(u.b.host.messageBoxes().size(), 1u);
        EXPECT_EQ(u.b.host.messageBoxes()[0].text, c.message);
        EXPECT_EQ(u.b.host.messageBoxes()[0].caption, "Firmware Update Error");
        EXPECT_EQ(u.b.host.messageBoxes()[0].flags, c.flags);
        EXPECT_EQ(u.b.Text(IDC_RESULT), c.result);
        EXPECT_EQ(u.m->pages.size(), c.pagesSent);
        EXPECT_FALSE(u.m->endMarkerAt.has_value());
        EXPECT_EQ(u.b.p.settings.GetProfileInt("Settings", "ComPort", -1), -1);
        ExpectIdleAfterwards(u.b);
    }
}

// Makes every lseek of this process fail with EIO from now on (for a child process only).
bool FailEverySeek() {
#if defined(__x86_64__)
    // Loads the architecture and allows the call unless it is x86-64. It then loads the syscall
    // number, returns EIO for lseek, and allows everything else.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_lseek, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // no_new_privs must be set before an unprivileged process may install a filter. The filter
    // cannot be removed afterwards, which is why only a child process calls this.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    // On other architectures no filter is installed, and the test then skips.
    return false;
#endif
}

// A page file whose start cannot be sought cannot be read, whatever its length: the reason
// says so (not "empty", not "too large"). Run in a child process, which the filter binds.
TEST(Transfer, APageFileThatCannotBeSoughtIsReportedAsUnreadable) {
    // The lambda runs in a child process, and the string it returns comes back as child.text.
    const ChildReport child = ChildReport::Run([] {
        std::string report = "no seek filter";
        Update u(3 * 256);
        bool failing = false;
        // The version reply has come: the page file is opened next.
        u.b.host.onTextChanged = [&](int id, const std::string& text) {
            // Installs the filter once, when the version line first shows text, just before the
            // page file is opened.
            if (id == IDC_BOOTLOADER_VERSION && !text.empty() && !failing)
                failing = FailEverySeek();
        };
        u.Run();
        // Without a filter the report stays "no seek filter", which makes the parent skip.
        if (failing) {
            const auto& boxes = u.b.host.messageBoxes();
            report =
                boxes.size() == 1 ? boxes[0].text : std::to_string(boxes.size()) + " message boxes";
            // If any page went out even though seeks fail, this note makes the comparison below
            // fail.
            if (!u.m->pages.empty())
                report += " (pages were sent)";
        }
        return report;
    });
    ASSERT_TRUE(child.exited) << child.text;
    const std::string& report = child.text;
    if (report == "no seek filter")
        GTEST_SKIP() << "no seccomp filter for lseek on this machine";
    EXPECT_EQ(report, "Unable to read the temporary firmware file.     " + Advice());
}

// Whole updates against the simulated Base and module, a device model written apart from
// this program: it checks every frame, the set-up commands and their line rates, the page
// sequence and the checksums, and keeps the image it received.
struct SimUpdate {
    // link is declared after b and module, so both exist by the time it is built from them.
    SimUpdate(size_t imageSize, sim::SimOptions options, bool wireTime)
        : b(FirmwareImage(imageSize)), module(std::move(options)), link(b.p.line, module) {
        b.p.line.SetWireTime(wireTime);
        // The simulated device is powered on before the test arms the bench.
        link.PowerOn();
    }
    UpdateBench b;
    sim::SimModule module;
    sim::SimVirtualLink link;
};

TEST(TransferWithSimulatedModule, EndsAsTheModuleBehaves) {
    using Tweak = std::function<void(sim::SimOptions&)>;
    using sim::DisconnectAt;
    struct Case {
        const char* name;
        size_t imageSize;
        Tweak tweak;
        bool wireTime;
        std::optional<std::string> message;  // none: success
    };
    // Adds the lost-connection note and the advice to a reason.
    const auto lostWhile = [](const std::string& reason) { return reason + kLost + Advice(); };
    const Case cases[] = {
        {"one page", 100, [](sim::SimOptions&) {}, false, std::nullopt},
        {"two pages", 300, [](sim::SimOptions&) {}, false, std::nullopt},
        {"64 KiB", 65536, [](sim::SimOptions&) {}, false, std::nullopt},
        {"64 KiB on the wire, slow replies, chatty Base", 65536,
         [](sim::SimOptions& o) {
             o.replyDelayMs = 50;
             o.setupReply = {'O', 'K', '\r', 0xD0};
         },
         true, std::nullopt},
        {"pressed 10 s late, noise meanwhile", 300,
         [](sim::SimOptions& o) {
             o.startDelayMs = 10000;
             o.noiseIntervalMs = 70;
         },
         true, std::nullopt},
        {"garbage before the start byte", 300,
         [](sim::SimOptions& o) {
             o.garbageBeforeStart = {0x01, 0xC0, 0x7F, 0x0D};
         },
         false, std::nullopt},
        {"version 2.32", 300, [](sim::SimOptions& o) { o.version = "PL-QRT-2.32"; }, false,
         std::nullopt},
        {"ready in the same burst", 300, [](sim::SimOptions& o) { o.readyInSameBurst = true; },
         true, std::nullopt},
        {"four resends, then accepted", 300,
         [](sim::SimOptions& o) {
             o.resendPage = 2;
             o.resendCount = 4;
         },
         false, std::nullopt},
        {"five resends", 300,
         [](sim::SimOptions& o) {
             o.resendPage = 2;
             o.resendCount = 5;
         },
         false, kInvalidReady + Advice()},
        {"another reply byte", 300, [](sim::SimOptions& o) { o.otherReplyPage = 1; }, false,
         kInvalidReady + Advice()},
        {"no reply to a page", 300, [](sim::SimOptions& o) { o.silentPage = 2; }, false,
         kNoPageReply + Advice()},
        {"10-character version", 300, [](sim::SimOptions& o) { o.version = "PL-QRT-2.3"; }, false,
         kInvalidVersion + Advice()},
        {"12-character version", 300, [](sim::SimOptions& o) { o.version = "PL-QRT-2.311"; }, false,
         kInvalidVersion + Advice()},
        {"lower-case version", 300, [](sim::SimOptions& o) { o.version = "pl-qrt-2.31"; }, false,
         kInvalidVersion + Advice()},
        {"version without CR", 300,
         [](sim::SimOptions& o) { o.versionEnd = sim::VersionEnd::None; }, false,
         kNoVersion + Advice()},
        {"version trickling in", 300, [](sim::SimOptions& o) { o.versionCharGapMs = 300; }, false,
         kNoVersion + Advice()},
        {"CR LF", 300, [](sim::SimOptions& o) { o.versionEnd = sim::VersionEnd::CrLf; }, false,
         kInvalidReady + Advice()},
        {"no ready", 300, [](sim::SimOptions& o) { o.noReady = true; }, false, kNoReady + Advice()},
        {"lost while waiting", 300,
         [](sim::SimOptions& o) {
             o.startDelayMs = 2000;
             o.disconnectAt = DisconnectAt::Start;
         },
         false,
         "The connection to serial port COM5 was lost while waiting for the " + kProduct +
             ".     "},
        {"lost instead of the version", 300,
         [](sim::SimOptions& o) { o.disconnectAt = DisconnectAt::Ident; }, false,
         lostWhile(kNoVersion)},
        {"lost instead of ready", 300,
         [](sim::SimOptions& o) {
             o.disconnectAt = DisconnectAt::Ready;
             o.readyDelayMs = 100;  // the version reply is read before the line goes
         },
         false, lostWhile(kNoReady)},
        {"lost after the first page", 300,
         [](sim::SimOptions& o) {
             o.disconnectAt = DisconnectAt::AfterPage;
             o.disconnectPage = 1;
         },
         true, lostWhile(kNoPageReply)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimOptions options;
        options.requireSetup = true;  // frames pass only once the set-up opened the link
        c.tweak(options);
        SimUpdate u(c.imageSize, options, c.wireTime);
        u.b.Arm();
        u.b.RunUntilReported();
        // The model's summary is attached to any failure reported below.
        SCOPED_TRACE(u.module.Summary());

        if (c.message) {
            ASSERT_EQ(u.b.host.messageBoxes().size(), 1u);
            EXPECT_EQ(u.b.host.messageBoxes()[0].text, *c.message);
            EXPECT_EQ(u.b.host.messageBoxes()[0].caption, "Firmware Update Error");
            EXPECT_EQ(u.b.p.settings.GetProfileInt("Settings", "ComPort", -1), -1);
            EXPECT_FALSE(u.module.loader().completed());
            ExpectIdleAfterwards(u.b);
        } else {
            ExpectSuccess(u.b);
            EXPECT_TRUE(u.module.loader().completed());
            const std::string image(u.module.loader().image().begin(),
                                    u.module.loader().image().end());
            // The image the simulated loader kept must match the firmware as Paged lays it out.
            EXPECT_TRUE(image == Paged(u.b.firmware));
        }
        // The Base saw its set-up at the right rates and, unless the line was lost, was
        // told to stop at the end.
        using sim::BaseCommand;
        // Every case expects these six set-up commands, in this order and at these rates. The stop
        // command at 38400 is added only when no disconnect was scripted.
        std::vector<std::pair<BaseCommand, uint32_t>> expected = {
            {BaseCommand::WakeEsc, 38400}, {BaseCommand::WakeEsc, 19200},
            {BaseCommand::Wake, 9600},     {BaseCommand::Wake, 19200},
            {BaseCommand::Return, 38400},  {BaseCommand::RadioSetup, 38400}};
        if (options.disconnectAt == sim::DisconnectAt::Never)
            expected.emplace_back(BaseCommand::Close, 38400);
        std::vector<std::pair<BaseCommand, uint32_t>> seen;
        for (const auto& command : u.module.base().commands())
            seen.emplace_back(command.command, command.format.baud);
        EXPECT_EQ(seen, expected);
        // Whatever happened, the program itself sent nothing malformed or out of place.
        EXPECT_EQ(u.module.base().malformed(), 0);
        // A nonzero count would mean the program sent frames before the set-up had opened the
        // link.
        EXPECT_EQ(u.module.base().framesWhileClosed(), 0);
        EXPECT_EQ(u.module.loader().protocolErrors(), 0);
        EXPECT_EQ(u.module.loader().checksumErrors(), 0);
        // Resend requests equal the scripted count only where a resend page is set. For example,
        // five resends gives 5 even though that update fails.
        EXPECT_EQ(u.module.loader().resendRequests(),
                  options.resendPage > 0 ? options.resendCount : 0);
    }
}

}  // namespace

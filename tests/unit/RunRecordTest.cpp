/*
 * Checks the text a CRunRecord produces: UTC times with milliseconds, the one-line summary of
 * key=value fields, and the trace header naming port and firmware. The tests fill records field by
 * field through small lambdas. For the summary, Start and End bracket the filling. The elapsed
 * time is End's first argument minus Start's: 1334 - 100 = 1234 ms, shown as time=1.234s. That
 * time is also added to the wall start for the line's time stamp.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless/RunRecord.h"
#include "platform/clock/WallClock.h"

namespace {

// 2026-01-01 00:00:00 UTC.
constexpr int64_t kWallStart = 1767225600000;

TEST(RunRecord, TimesAreUtcWithMilliseconds) {
    EXPECT_EQ(plat::IsoUtc(kWallStart), "2026-01-01T00:00:00.000Z");
    // Milliseconds keep three digits, so 9410 ms reads as 09.410.
    EXPECT_EQ(plat::IsoUtc(kWallStart + 9410), "2026-01-01T00:00:09.410Z");
    // One millisecond before the start rolls back through every field of the time, down to the
    // year, so negative offsets are covered.
    EXPECT_EQ(plat::IsoUtc(kWallStart - 1), "2025-12-31T23:59:59.999Z");
}

// The summary line: one line that grep and a person can read, whatever the texts from files
// and settings hold, with "-" for what is not known.
TEST(RunRecord, TheSummaryLineKeepsItsFieldsApart) {
    struct Case {
        const char* name;
        void (*fill)(CRunRecord&);
        std::string line;
    };
    // Texts with blanks or quotes are wrapped in double quotes, with quotes and backslashes
    // escaped. A control character is first written as \x1B-style text, whose backslash is then
    // escaped in turn. A line feed becomes a blank, so the forged result= stays inside the
    // firmware field. Unknown values show as "-".
    const Case cases[] = {
        {"nothing known", [](CRunRecord&) {},
         "2026-01-01T00:00:01.234Z result=not-begun exit=2 reason=usage retry=fix-first "
         "device=- com=- firmware=- sha256=- pages=0/- resends=0 time=1.234s"},
        {"texts with blanks, quotes and control characters",
         [](CRunRecord& r) {
             r.device = "/dev/serial/by-id/usb-My Base";
             r.com = 12;
             r.firmware.version = "2.31 \"beta\"\x1b[2J";
             r.firmware.sha256 = std::string(64, 'a');
             r.pagesTotal = 16;
             r.pagesSent = 3;
             r.resends = 7;
         },
         "2026-01-01T00:00:01.234Z result=not-begun exit=2 reason=usage retry=fix-first "
         "device=\"/dev/serial/by-id/usb-My Base\" com=COM12 firmware=\"2.31 "
         "\\\"beta\\\"\\\\x1B[2J\" "
         "sha256=" +
             std::string(64, 'a') + " pages=3/16 resends=7 time=1.234s"},
        {"a line feed", [](CRunRecord& r) { r.firmware.version = "2.31\nresult=updated"; },
         "2026-01-01T00:00:01.234Z result=not-begun exit=2 reason=usage retry=fix-first "
         "device=- com=- firmware=\"2.31 result=updated\" sha256=- pages=0/- resends=0 "
         "time=1.234s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRunRecord r;
        r.Start(100, kWallStart);
        c.fill(r);
        // The usage reason carries the retry fix-first into the line.
        r.End(1334, "not-begun", 2, RunReason::kUsage);
        EXPECT_EQ(r.SummaryLine(), c.line);
        // Whatever the fields hold, the summary never contains a line feed.
        EXPECT_EQ(r.SummaryLine().find('\n'), std::string::npos);
    }
}

TEST(RunRecord, TheTraceHeaderNamesThePortAndTheFirmware) {
    struct Case {
        const char* name;
        void (*fill)(CRunRecord&);
        std::vector<std::string> header;
    };
    // The resolved device is added in parentheses only when it differs from the named one. An
    // image with no size or hash reads "not readable", and file names get the same \xHH escaping.
    // With nothing set, the port is "not chosen yet" and the firmware "none".
    const Case cases[] = {
        {"a window run before a port is chosen, no release",
         [](CRunRecord&) {},
         {"port: not chosen yet", "firmware: none"}},
        {"a link to a device, a pinned image",
         [](CRunRecord& r) {
             r.com = 3;
             r.device = "/dev/serial/by-id/usb-FTDI-if00";
             r.deviceResolved = "/dev/ttyUSB0";
             // Field order, as the header shows: version, file, size, actual hash, expected hash.
             r.firmware = {"2.32", "module.bin", 4096, std::string(64, 'b'), std::string(64, 'B')};
         },
         {"port: COM3, /dev/serial/by-id/usb-FTDI-if00 (/dev/ttyUSB0)",
          "firmware: module.bin, version 2.32, 4096 bytes, sha256 " + std::string(64, 'b') +
              "; expected sha256 " + std::string(64, 'B')}},
        {"the device itself, an image that cannot be read",
         [](CRunRecord& r) {
             r.com = 7;
             r.device = "/dev/pts/4";
             r.deviceResolved = "/dev/pts/4";
             r.firmware.version = "2.32";
             r.firmware.file = "module\x1b.bin";
         },
         {"port: COM7, /dev/pts/4", "firmware: module\\x1B.bin, version 2.32, not readable"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRunRecord r;
        c.fill(r);
        EXPECT_EQ(r.TraceHeader(), c.header);
    }
}

}  // namespace

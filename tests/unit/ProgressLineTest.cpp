/*
 * Checks the progress line's text and its output over a transfer. Text counts the pages before the
 * current one as done and estimates the time left from the average time per done page. In plain
 * mode, Update writes only some pages as separate lines. In terminal mode, one line is rewritten
 * in place, Break ends it before other output, Complete writes a final 100% line, and an update
 * back at page 1 restarts the clock.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "headless/ProgressLine.h"
#include "platform/output/StreamOutputSink.h"

namespace {

TEST(ProgressLine, TextCountsDonePagesAndEstimatesTheRest) {
    struct Case {
        int page, pages;
        uint32_t elapsedMs;
        const char* text;
    };
    // Page 2 counts one of 96 pages as done (1%), and 120 ms × 95 remaining ≈ 11.4 s gives 0:11.
    // Page 1 has no done pages, so it shows no estimate. In the long run, 39999 pages are done
    // (61%), and 3,700,000 ms / 39999 × 25536 ≈ 2362 s gives 39:22.
    const Case cases[] = {
        {1, 96, 0, "Page 1 of 96  0%  elapsed 0:00"},
        {2, 96, 120, "Page 2 of 96  1%  elapsed 0:00  about 0:11 left"},
        {49, 96, 6000, "Page 49 of 96  50%  elapsed 0:06  about 0:06 left"},
        {96, 96, 11875, "Page 96 of 96  98%  elapsed 0:11  about 0:00 left"},
        {1, 1, 0, "Page 1 of 1  0%  elapsed 0:00"},
        // Long runs: hours show, and a large page count does not overflow the percentage.
        {40000, 65535, 3'700'000, "Page 40000 of 65535  61%  elapsed 1:01:40  about 39:22 left"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CProgressLine::Text(c.page, c.pages, c.elapsedMs), c.text);
}

TEST(ProgressLine, PlainLinesAtTheStartEveryTenthAndTheEnd) {
    std::ostringstream out;
    plat::StreamOutputSink sink(out);
    CProgressLine progress(sink, false);
    // Forty pages at 100 ms each. Pages 1, 5, 9 and so on, one step per tenth of 40, become lines.
    // The last page is shown by Update and again by Complete.
    for (int page = 1; page <= 40; ++page)
        progress.Update(page, 40, static_cast<uint32_t>(page * 100));
    progress.Complete(4100);

    std::istringstream lines(out.str());
    std::string line;
    std::vector<int> shown;
    while (std::getline(lines, line)) {
        int page = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "Page %d of 40", &page), 1) << line;
        shown.push_back(page);
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 40, 40}));
    // Complete shows 100% and no estimate, and 4100 ms is shown as 0:04.
    EXPECT_NE(out.str().find("Page 40 of 40  100%  elapsed 0:04\n"), std::string::npos);
    // Plain mode must write no carriage returns or escape sequences, only printable text and
    // newlines.
    for (char c : out.str())
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

TEST(ProgressLine, OnATerminalOneLineIsRewrittenAndEndedBeforeOtherOutput) {
    std::ostringstream out;
    plat::StreamOutputSink sink(out);
    CProgressLine progress(sink, true);
    progress.Update(1, 3, 1000);
    progress.Update(2, 3, 2000);
    progress.Break();
    progress.Break();  // once is enough
    out << "a status line\n";
    progress.Update(3, 3, 3000);
    progress.Complete(4000);
    // Each update starts with a carriage return and an erase-line sequence and ends without a
    // newline. Break adds one newline only while a line is open, so the second Break adds nothing.
    EXPECT_EQ(out.str(),
              "\r\x1b[KPage 1 of 3  0%  elapsed 0:00"
              "\r\x1b[KPage 2 of 3  33%  elapsed 0:01  about 0:02 left\n"
              "a status line\n"
              "\r\x1b[KPage 3 of 3  66%  elapsed 0:02  about 0:01 left"
              "\r\x1b[KPage 3 of 3  100%  elapsed 0:03\n");
}

TEST(ProgressLine, ANewTransferStartsTheClockAgain) {
    std::ostringstream out;
    plat::StreamOutputSink sink(out);
    CProgressLine progress(sink, false);
    progress.Update(1, 4, 1000);
    // The update for page 1 after page 2 restarts the clock at 500000 ms. Page 4 then shows 3000
    // ms elapsed with three pages done, 1000 ms each, so about 0:01 is left.
    progress.Update(2, 4, 61000);  // then it failed; the operator tries again
    progress.Update(1, 4, 500000);
    progress.Update(4, 4, 503000);
    EXPECT_NE(out.str().find("Page 4 of 4  75%  elapsed 0:03  about 0:01 left"), std::string::npos)
        << out.str();
}

}  // namespace

#pragma once

#include <cstdint>
#include <string>

#include "platform/output/OutputSink.h"

// Shows the page transfer's progress on an output: on a terminal one line rewritten in
// place, elsewhere (a pipe, a log file) plain lines at the first page, every tenth of the
// way and the last page, so that logs stay short and free of control characters. A state
// the output cannot take at once is skipped; the completed line always arrives.
class CProgressLine {
  public:
    CProgressLine(plat::OutputSink& out, bool terminal);

    // Page `page` of `pages` (counting from 1) is being sent; nowMs on any millisecond clock.
    void Update(int page, int pages, uint32_t nowMs);
    // Every page has been accepted.
    void Complete(uint32_t nowMs);
    // Ends the line in place, if one is showing, so that other output starts on a line of
    // its own.
    void Break();
    // The next Update belongs to another transfer (the next module of a station), whatever
    // its page: its time is counted from there.
    void NewTransfer();

    // "Page 12 of 96  11%  elapsed 0:01  about 0:07 left"
    static std::string Text(int page, int pages, uint32_t elapsedMs);
    // "0:07", "1:02:03"
    static std::string Duration(uint32_t ms);

  private:
    void Show(int page, int pages, uint32_t nowMs);

    plat::OutputSink& m_out;
    const bool m_terminal;
    bool m_lineOpen = false;  // a line in place is showing and not yet ended
    bool m_started = false;
    uint32_t m_startMs = 0;
    int m_pages = 0;
    int m_lastPage = 0;
    int m_lastTenth = -1;  // the tenth of the way last reported on a plain line
};

#include "headless/ProgressLine.h"

#include <cstdio>
#include <string_view>

namespace {

// Back to the start of the line, then erase to its end.
constexpr std::string_view kRewriteLine = "\r\x1b[K";

}  // namespace

CProgressLine::CProgressLine(plat::OutputSink& out, bool terminal)
    : m_out(out), m_terminal(terminal) {}

std::string CProgressLine::Duration(uint32_t ms) {
    const uint32_t seconds = ms / 1000;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
    return text;
}

std::string CProgressLine::Text(int page, int pages, uint32_t elapsedMs) {
    // Pages before this one are done; the estimate assumes the rest go as fast.
    const int done = page - 1;
    const int percent = pages > 0 ? static_cast<int>(int64_t{done} * 100 / pages) : 0;
    std::string text = "Page " + std::to_string(page) + " of " + std::to_string(pages) + "  " +
                       std::to_string(percent) + "%  elapsed " + Duration(elapsedMs);
    if (done > 0 && pages >= done) {
        const uint64_t left =
            uint64_t{elapsedMs} * static_cast<uint64_t>(pages - done) / static_cast<uint64_t>(done);
        text += "  about " + Duration(static_cast<uint32_t>(left)) + " left";
    }
    return text;
}

void CProgressLine::Update(int page, int pages, uint32_t nowMs) {
    // A new transfer (or a retry from the first page) starts the clock anew.
    if (!m_started || page < m_lastPage || pages != m_pages) {
        m_started = true;
        m_startMs = nowMs;
        m_lastTenth = -1;
    }
    m_pages = pages;
    m_lastPage = page;
    const int tenth = pages > 0 ? static_cast<int>(int64_t{page - 1} * 10 / pages) : 0;
    if (!m_terminal && page != 1 && page != pages && tenth == m_lastTenth)
        return;
    m_lastTenth = tenth;
    Show(page, pages, nowMs);
}

void CProgressLine::Complete(uint32_t nowMs) {
    if (!m_started)
        return;
    // As if the page after the last one were due: every page done, nothing left.
    const uint32_t elapsed = nowMs - m_startMs;
    std::string text = "Page " + std::to_string(m_pages) + " of " + std::to_string(m_pages) +
                       "  100%  elapsed " + Duration(elapsed);
    m_out.Write(std::string(m_terminal ? kRewriteLine : "") + text + '\n');
    m_lineOpen = false;
    m_started = false;
}

void CProgressLine::Show(int page, int pages, uint32_t nowMs) {
    const std::string text = Text(page, pages, nowMs - m_startMs);
    if (m_terminal) {
        if (m_out.Offer(std::string(kRewriteLine) + text))
            m_lineOpen = true;
    } else {
        m_out.Offer(text + '\n');
    }
}

void CProgressLine::Break() {
    if (!m_lineOpen)
        return;
    m_out.Write("\n");
    m_lineOpen = false;
}

void CProgressLine::NewTransfer() {
    Break();
    m_started = false;
}

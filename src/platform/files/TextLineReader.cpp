/*
 * Lines come out of one growing buffer: ReadLine looks for an LF from m_pos, and when none is
 * there Fill drops the bytes already handed out and appends up to 4096 more. Once a read returns
 * nothing or fails, m_end stops every later read.
 */
#include "platform/files/TextLineReader.h"

namespace {
constexpr int kChunk = 4096;
}

bool TextLineReader::Fill() {
    if (m_end)
        return false;
    m_buffer.erase(0, m_pos);
    m_pos = 0;
    const size_t old = m_buffer.size();
    m_buffer.resize(old + kChunk);
    const int n = m_file.Read(m_buffer.data() + old, kChunk);
    m_buffer.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n <= 0)
        m_end = true;
    return n > 0;
}

bool TextLineReader::ReadLine(std::string* line) {
    line->clear();
    size_t searchFrom = m_pos;
    for (;;) {
        const size_t lf = m_buffer.find('\n', searchFrom);
        if (lf != std::string::npos) {
            size_t end = lf;
            if (end > m_pos && m_buffer[end - 1] == '\r')
                --end;
            line->assign(m_buffer, m_pos, end - m_pos);
            m_pos = lf + 1;
            return true;
        }
        const size_t scanned = m_buffer.size() - m_pos;
        if (!Fill()) {
            if (m_pos >= m_buffer.size())
                return false;
            line->assign(m_buffer, m_pos, std::string::npos);
            m_pos = m_buffer.size();
            return true;
        }
        // Fill moved the unread bytes to the front, so the search resumes past those already
        // checked: 10 bytes scanned leaves m_pos 0 and searchFrom 10.
        searchFrom = m_pos + scanned;
    }
}

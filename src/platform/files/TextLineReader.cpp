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
    if (m_tooLong)
        return false;
    size_t searchFrom = m_pos;
    for (;;) {
        const size_t lf = m_buffer.find('\n', searchFrom);
        if (lf != std::string::npos) {
            size_t end = lf;
            if (end > m_pos && m_buffer[end - 1] == '\r')
                --end;
            if (end - m_pos > m_max)
                break;
            line->assign(m_buffer, m_pos, end - m_pos);
            m_pos = lf + 1;
            return true;
        }
        const size_t scanned = m_buffer.size() - m_pos;
        // One byte over the bound may be the CR of a line end still to come.
        if (scanned > m_max + 1)
            break;
        if (!Fill()) {
            if (m_pos >= m_buffer.size())
                return false;
            if (m_buffer.size() - m_pos > m_max)
                break;
            line->assign(m_buffer, m_pos, std::string::npos);
            m_pos = m_buffer.size();
            return true;
        }
        searchFrom = m_pos + scanned;
    }
    m_tooLong = true;
    m_buffer.clear();
    m_pos = 0;
    return false;
}

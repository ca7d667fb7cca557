/*
 * Collects what an ostream writes in a fixed 4096-byte array and passes each filled or flushed run
 * to the sink's Write.
 */
#include "platform/output/OutputSinkStreamBuf.h"

#include <string_view>

namespace plat {

OutputSinkStreamBuf::OutputSinkStreamBuf(OutputSink& sink) : m_sink(sink) {
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

OutputSinkStreamBuf::~OutputSinkStreamBuf() {
    sync();
}

// The full buffer is handed on first to make room for ch; an eof argument only flushes.
OutputSinkStreamBuf::int_type OutputSinkStreamBuf::overflow(int_type ch) {
    sync();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

int OutputSinkStreamBuf::sync() {
    if (pptr() > pbase())
        m_sink.Write(std::string_view(pbase(), static_cast<size_t>(pptr() - pbase())));
    // The put area restarts at the front of the array after each hand-over.
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return 0;
}

}  // namespace plat

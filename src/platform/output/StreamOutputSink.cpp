/*
 * Writes each piece straight to the stream and flushes it; Offer is refused only while readerBusy
 * is set.
 */
#include "platform/output/StreamOutputSink.h"

#include <ostream>

namespace plat {

StreamOutputSink::StreamOutputSink(std::ostream& out) : m_out(out) {}

void StreamOutputSink::Write(std::string_view text) {
    m_out << text << std::flush;
}

bool StreamOutputSink::Offer(std::string_view text) {
    if (readerBusy)
        return false;
    Write(text);
    return true;
}

}  // namespace plat

/*
 * Turns the serial traffic of a run into text lines on the output stream. Written bytes are cut by
 * Split into packet-command frames and raw commands. The shared CTraceProtocol tracker names each
 * piece, DescribePiece describes it, and each piece gets one line. Received bytes go to the same
 * tracker, which cuts them into labelled parts. These collect in m_rx until a part completes or
 * the label, port or line format changes; FlushReceived then writes them as one line, stamped with
 * the time of the first byte. Every other kind of output calls FlushReceived first, so held
 * received bytes never appear after later events.
 */
#include "trace/SerialTrace.h"

#include <cstdio>
#include <cstring>
#include <ostream>

#include "serial/CRS232.h"

namespace {

// The packet command: "<$:P", three count digits (bytes behind them), the fixed header,
// the payload length, the payload and two zero bytes.
constexpr char kPrefix[] = "<$:P";
constexpr size_t kPrefixLength = 4;
constexpr size_t kDigitsLength = 3;
// Offsets inside a frame follow in order: prefix, count digits, header, one length byte, payload,
// trailer.
constexpr size_t kHeaderAt = kPrefixLength + kDigitsLength;
constexpr size_t kHeaderLength = sizeof CRS232::FRAME_HEADER;
constexpr size_t kLengthAt = kHeaderAt + kHeaderLength;
constexpr size_t kPayloadAt = kLengthAt + 1;
constexpr size_t kTrailerLength = 2;
// Count digits cover the header, the length byte, the payload and the trailer.
constexpr int kCountOverhead = static_cast<int>(kHeaderLength + 1 + kTrailerLength);

bool StartsFrame(const uint8_t* data, size_t len) {
    return len >= kPrefixLength && std::memcmp(data, kPrefix, kPrefixLength) == 0;
}

// Size of the frame at data as its length byte gives it, 0 when the bytes cannot hold one.
size_t FrameSize(const uint8_t* data, size_t len) {
    // A frame needs at least the prefix and its length byte; returning 0 leaves the byte in a raw
    // piece.
    if (!StartsFrame(data, len) || len <= kLengthAt)
        return 0;
    // With a length byte of 5, the frame spans kPayloadAt + 5 + 2 bytes. A length that reaches
    // past len gives 0, so a frame that is cut off is shown raw.
    const size_t size = kPayloadAt + data[kLengthAt] + kTrailerLength;
    return size <= len ? size : 0;
}

bool Printable(const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        // CR and LF count as printable, so text that carries line ends still gets the quoted form.
        if ((data[i] < 0x20 || data[i] >= 0x7F) && data[i] != '\r' && data[i] != '\n')
            return false;
    }
    // An empty range is not printable, so an empty payload gets no empty quotes.
    return len > 0;
}

std::string DescribeFrame(const uint8_t* f, size_t size) {
    const size_t payload = f[kLengthAt];
    std::string text = "frame " + std::to_string(payload) + ":";
    // The hex bytes are shown for any non-empty payload; the quoted text follows only when every
    // byte is printable.
    if (payload > 0)
        text += " " + CSerialTrace::Hex(f + kPayloadAt, payload);
    if (Printable(f + kPayloadAt, payload))
        text += " " + CSerialTrace::Quoted(f + kPayloadAt, payload);

    // The fixed parts only when the Base would object to them.
    std::string faults;
    const std::string digits(reinterpret_cast<const char*>(f) + kPrefixLength, kDigitsLength);
    char expected[8];
    // The expected count is the payload length plus kCountOverhead, as three zero-padded digits.
    // It is compared with the frame's digits as text, so a count that is not digits also shows as
    // a fault.
    std::snprintf(expected, sizeof expected, "%03d", static_cast<int>(payload) + kCountOverhead);
    if (digits != expected)
        faults += ", count " + digits + " should be " + expected;
    if (std::memcmp(f + kHeaderAt, CRS232::FRAME_HEADER, kHeaderLength) != 0)
        faults +=
            ", header " + CSerialTrace::Hex(f + kHeaderAt, kHeaderLength) + " is not the Base's";
    // A zero length byte, or one above the Base's payload limit, is flagged even though FrameSize
    // accepted the frame.
    if (payload == 0 || payload > static_cast<size_t>(CRS232::MAX_FRAME_PAYLOAD))
        faults += ", length out of range";
    // FrameSize makes size at least kPayloadAt plus the trailer, so these two reads stay inside
    // the frame.
    if (f[size - 2] != 0 || f[size - 1] != 0)
        faults += ", trailer " + CSerialTrace::Hex(f + size - kTrailerLength, kTrailerLength) +
                  " is not 00 00";
    if (!faults.empty())
        text += "  (malformed" + faults + ")";
    return text;
}

std::string DescribeRaw(const uint8_t* data, size_t len) {
    // The space is left out when there are no bytes, which leaves just the empty quotes.
    return CSerialTrace::Hex(data, len) + (len > 0 ? " " : "") + CSerialTrace::Quoted(data, len);
}

std::string DescribePiece(const uint8_t* data, const CSerialTrace::Piece& p) {
    return p.frame ? DescribeFrame(data + p.offset, p.size) : DescribeRaw(data + p.offset, p.size);
}

}  // namespace

// m_start is taken once, here, so every stamp counts from construction, not from when a port
// opened.
CSerialTrace::CSerialTrace(std::ostream& out, plat::TickClock& clock)
    : m_out(out), m_clock(clock), m_start(clock.GetTickCount()) {}

// Writes any received bytes still held, so the last reply is not lost when the trace ends.
CSerialTrace::~CSerialTrace() {
    FlushReceived();
}

std::string CSerialTrace::Stamp(uint32_t tick) const {
    // Unsigned subtraction wraps modulo 2^32, so the elapsed time stays right across a wrap of the
    // tick counter.
    return CTraceProtocol::Seconds(tick - m_start);
}

std::string CSerialTrace::Head(uint32_t tick, int port, const char* direction,
                               const plat::LineFormat* format) const {
    // Ends with a space, so the caller can append the label directly.
    return Stamp(tick) + " COM" + std::to_string(port) + " " + direction + " " +
           (format ? FormatText(*format) : std::string("(format not set)")) + " ";
}

void CSerialTrace::Comment(const std::string& text) {
    FlushReceived();
    m_out << "# " << text << std::endl;
}

void CSerialTrace::Event(int port, const std::string& what) {
    FlushReceived();
    m_out << Stamp(m_clock.GetTickCount()) << " COM" << port << " " << what << std::endl;
}

void CSerialTrace::Opened(int port) {
    // Resets the tracker before the open line, so the session's counters and its summary time
    // start here.
    m_protocol.Begin(m_clock.GetTickCount());
    Event(port, "open");
}

void CSerialTrace::Gone(int port) {
    m_protocol.DeviceGone();
    Event(port, "device gone");
}

void CSerialTrace::Closed(int port) {
    FlushReceived();
    const uint32_t now = m_clock.GetTickCount();
    // A wait still open at close is logged as a time-out before the close line, and it counts in
    // the summary that follows.
    if (const auto timeout = m_protocol.WaitGivenUp(now))
        Event(port, *timeout);
    Event(port, "close");
    Event(port, "summary: " + m_protocol.Summary(now));
}

void CSerialTrace::Written(int port, const plat::LineFormat* format, const uint8_t* data,
                           size_t len, bool ok) {
    // Held received bytes go out first, so the log keeps the order in which things happened.
    FlushReceived();
    const uint32_t now = m_clock.GetTickCount();
    const std::string head = Head(now, port, "TX", format);
    // An empty write still yields one empty raw piece, so it gets a line of its own.
    const std::vector<Piece> pieces = Split(data, len);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        std::string label;
        if (p.frame) {
            // The tracker is given only the payload and its length byte, not the frame's fixed
            // parts.
            label = m_protocol.Frame(data + p.offset + kPayloadAt, data[p.offset + kLengthAt], now);
        } else {
            label = CTraceProtocol::RawCommand(data + p.offset, p.size);
            // The program goes on to shut the link down: the wait it was in is over.
            if (label == "Base shut-down") {
                // Written with '\n'; the flush at the end of the method pushes it out.
                if (const auto timeout = m_protocol.WaitGivenUp(now))
                    m_out << Stamp(now) << " COM" << port << " " << *timeout << '\n';
            }
        }
        m_out << head << label << "  " << DescribePiece(data, p);
        // The buffer was one write, so a failure is marked once, on the line of the last piece.
        if (!ok && i + 1 == pieces.size())
            m_out << " (write failed)";
        m_out << '\n';
    }
    // Lines in this method end with '\n' rather than endl, so this one flush sends them all.
    m_out.flush();
}

void CSerialTrace::Read(int port, const plat::LineFormat* format, const uint8_t* data, size_t len) {
    const uint32_t now = m_clock.GetTickCount();
    // True when this read's format equals the format of the held bytes, including when neither has
    // one. A change of format starts a new line.
    const bool sameFormat =
        (format != nullptr) == m_rxHasFormat &&
        (!format ||
         (format->baud == m_rxFormat.baud && format->parity == m_rxFormat.parity &&
          format->dataBits == m_rxFormat.dataBits && format->stopBits == m_rxFormat.stopBits));
    for (const CTraceProtocol::Part& part : m_protocol.Received(data, len, now)) {
        // The end of a reply may say more about it ("version reply, not a known version").
        if (!m_rx.empty() && part.label.rfind(m_rxLabel, 0) == 0)
            m_rxLabel = part.label;
        // A change of label, port or format ends the held line before these bytes are added.
        if (!m_rx.empty() && (part.label != m_rxLabel || port != m_rxPort || !sameFormat))
            FlushReceived();
        // A new group takes its time, port and format from this read; later reads extend it
        // without changing the stamp.
        if (m_rx.empty()) {
            m_rxLabel = part.label;
            m_rxPort = port;
            m_rxTick = now;
            m_rxHasFormat = format != nullptr;
            if (format)
                m_rxFormat = *format;
        }
        m_rx.insert(m_rx.end(), data + part.offset, data + part.offset + part.length);
        // A complete part, such as a one-byte answer or a version reply ended by CR, is written at
        // once.
        if (part.complete)
            FlushReceived();
    }
}

void CSerialTrace::FlushReceived() {
    if (m_rx.empty())
        return;
    m_out << Head(m_rxTick, m_rxPort, "RX", m_rxHasFormat ? &m_rxFormat : nullptr) << m_rxLabel
          << "  " << DescribeRaw(m_rx.data(), m_rx.size()) << std::endl;
    m_rx.clear();
}

std::string CSerialTrace::FormatText(const plat::LineFormat& format) {
    return std::to_string(format.baud) + " " + std::to_string(format.dataBits) + format.parity +
           std::to_string(format.stopBits);
}

std::string CSerialTrace::Hex(const uint8_t* data, size_t len) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(len * 3);
    for (size_t i = 0; i < len; ++i) {
        if (i > 0)
            text += ' ';
        // High nibble first: 0x8C gives "8C".
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

std::string CSerialTrace::Quoted(const uint8_t* data, size_t len) {
    std::string text = "\"";
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = data[i];
        switch (b) {
            case '\r':
                text += "\\r";
                break;
            case '\n':
                text += "\\n";
                break;
            case '"':
            case '\\':
                text += '\\';
                text += static_cast<char>(b);
                break;
            default:
                // Any other byte outside printable ASCII becomes \x with two lower-case hex
                // digits, so 0x1b gives \x1b.
                if (b >= 0x20 && b < 0x7F) {
                    text += static_cast<char>(b);
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", b);
                    text += hex;
                }
        }
    }
    return text + "\"";
}

std::vector<CSerialTrace::Piece> CSerialTrace::Split(const uint8_t* data, size_t len) {
    std::vector<Piece> pieces;
    size_t rawStart = 0;
    size_t i = 0;
    // The scan moves one byte at a time until FrameSize finds a whole frame, then jumps past it.
    // The bytes passed over collect into a raw piece.
    while (i < len) {
        const size_t size = FrameSize(data + i, len - i);
        if (size == 0) {
            ++i;
            continue;
        }
        // For "<W" followed by a frame, the raw piece covers offsets 0 and 1, and the frame starts
        // at 2.
        if (i > rawStart)
            pieces.push_back({false, rawStart, i - rawStart});
        pieces.push_back({true, i, size});
        i += size;
        rawStart = i;
    }
    // Trailing raw bytes form the last piece. With len 0 this adds one empty piece, so the result
    // is never empty.
    if (len > rawStart || len == 0)
        pieces.push_back({false, rawStart, len - rawStart});
    return pieces;
}

std::string CSerialTrace::Describe(const uint8_t* data, size_t len) {
    std::string text;
    for (const Piece& p : Split(data, len)) {
        if (!text.empty())
            text += '\n';
        text += DescribePiece(data, p);
    }
    return text;
}

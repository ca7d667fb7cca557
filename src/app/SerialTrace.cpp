/*
 * Writes a timestamped text trace of serial traffic, one line per item: comments, port events,
 * written data and read data. Written bytes are split into raw runs and packet frames, and each
 * frame is shown field by field with what the Base would object to; read bytes are shown only as
 * hex and quoted text. Times are milliseconds since construction, printed as seconds.
 */
#include "app/SerialTrace.h"

#include <cstdio>
#include <cstring>
#include <ostream>

#include "serial/CRS232.h"

namespace {

// The packet command: "<$:P", three count digits (bytes behind them), the fixed header,
// the payload length, the payload and two zero bytes.
constexpr char kPrefix[] = "<$:P";
// Field offsets: the header follows the 4 prefix bytes and 3 count digits, the length byte follows
// the header, and the payload follows the length byte.
constexpr size_t kPrefixLength = 4;
constexpr size_t kDigitsLength = 3;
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
    // Example: with a length byte of 5 the frame is kPayloadAt + 5 + 2 bytes long; if the buffer
    // ends sooner, the answer is 0 and those bytes stay raw.
    if (!StartsFrame(data, len) || len <= kLengthAt)
        return 0;
    const size_t size = kPayloadAt + data[kLengthAt] + kTrailerLength;
    return size <= len ? size : 0;
}

std::string DescribeFrame(const uint8_t* f, size_t size) {
    const size_t payload = f[kLengthAt];
    const std::string digits(reinterpret_cast<const char*>(f) + kPrefixLength, kDigitsLength);
    std::string text = "frame prefix " + CSerialTrace::Quoted(f, kPrefixLength) + " count " +
                       digits + " header " + CSerialTrace::Hex(f + kHeaderAt, kHeaderLength) +
                       " length " + std::to_string(payload) + " payload " +
                       CSerialTrace::Hex(f + kPayloadAt, payload) + " trailer " +
                       CSerialTrace::Hex(f + size - kTrailerLength, kTrailerLength);

    // What the Base would object to.
    std::string faults;
    char expected[8];
    // The expected count is the payload length plus the header, the length byte and the trailer,
    // zero-padded to three digits and compared as text with the digits sent.
    std::snprintf(expected, sizeof expected, "%03d", static_cast<int>(payload) + kCountOverhead);
    if (digits != expected)
        faults += std::string(", count should be ") + expected;
    if (std::memcmp(f + kHeaderAt, CRS232::FRAME_HEADER, kHeaderLength) != 0)
        faults += ", header is not the Base's";
    if (payload == 0 || payload > static_cast<size_t>(CRS232::MAX_FRAME_PAYLOAD))
        faults += ", length out of range";
    if (f[size - 2] != 0 || f[size - 1] != 0)
        faults += ", trailer is not 00 00";
    if (!faults.empty())
        text += "  (malformed" + faults + ")";
    return text;
}

std::string DescribeRaw(const uint8_t* data, size_t len) {
    return "raw " + CSerialTrace::Hex(data, len) + " " + CSerialTrace::Quoted(data, len);
}

}  // namespace

CSerialTrace::CSerialTrace(std::ostream& out, plat::TickClock& clock)
    : m_out(out), m_clock(clock), m_start(clock.GetTickCount()) {}

// Example: 12345 ms after construction prints as "12.345".
std::string CSerialTrace::Stamp() {
    const uint32_t ms = m_clock.GetTickCount() - m_start;
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u", ms / 1000, ms % 1000);
    return text;
}

void CSerialTrace::Comment(const std::string& text) {
    m_out << "# " << text << std::endl;
}

void CSerialTrace::Event(int port, const std::string& what) {
    m_out << Stamp() << " COM" << port << " " << what << std::endl;
}

void CSerialTrace::Written(int port, const plat::LineFormat* format, const uint8_t* data,
                           size_t len, bool ok) {
    const std::string head = Stamp() + " COM" + std::to_string(port) + " TX " +
                             (format ? FormatText(*format) : std::string("(format not set)")) + " ";
    std::string lines = Describe(data, len);
    if (!ok)
        lines += " (write failed)";
    // Every line of the description gets the same stamp and head, so one write holding raw bytes
    // and frames becomes several lines; a failed write is marked on the last line only.
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos)
            end = lines.size();
        m_out << head << lines.substr(start, end - start) << '\n';
        start = end + 1;
    }
    m_out.flush();
}

// Read data is not split into frames; it is logged only as hex and quoted text.
void CSerialTrace::Read(int port, const plat::LineFormat* format, const uint8_t* data, size_t len) {
    m_out << Stamp() << " COM" << port << " RX "
          << (format ? FormatText(*format) : std::string("(format not set)")) << " "
          << Hex(data, len) << " " << Quoted(data, len) << std::endl;
}

// Example: 9600 baud, 8 data bits, parity 'N' and 1 stop bit give "9600 8N1".
std::string CSerialTrace::FormatText(const plat::LineFormat& format) {
    return std::to_string(format.baud) + " " + std::to_string(format.dataBits) + format.parity +
           std::to_string(format.stopBits);
}

// Uppercase pairs separated by spaces, e.g. bytes 0x0A 0xFF give "0A FF"; no input gives an empty
// string.
std::string CSerialTrace::Hex(const uint8_t* data, size_t len) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(len * 3);
    for (size_t i = 0; i < len; ++i) {
        if (i > 0)
            text += ' ';
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

// Printable ASCII is kept; CR, LF, quote and backslash are escaped C-style, and any other byte
// becomes \x with two lowercase hex digits. Example: 'A', 0x00, CR give "A\x00\r" inside quotes.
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

// Scans one byte at a time for a complete frame; the bytes before each frame go out as one raw
// line, the frame as one described line, and scanning resumes after it. Example: two stray bytes
// and then a complete frame give a raw line and a frame line.
std::string CSerialTrace::Describe(const uint8_t* data, size_t len) {
    std::string text;
    auto add = [&text](const std::string& line) {
        if (!text.empty())
            text += '\n';
        text += line;
    };
    size_t rawStart = 0;
    size_t i = 0;
    while (i < len) {
        const size_t size = FrameSize(data + i, len - i);
        if (size == 0) {
            ++i;
            continue;
        }
        if (i > rawStart)
            add(DescribeRaw(data + rawStart, i - rawStart));
        add(DescribeFrame(data + i, size));
        i += size;
        rawStart = i;
    }
    // Bytes left after the last frame form a final raw line, and empty input still gives one raw
    // line, so every write leaves a trace line.
    if (len > rawStart || len == 0)
        add(DescribeRaw(data + rawStart, len - rawStart));
    return text;
}

/*
 * Follows the update exchange from the bytes that pass in both directions, to name them, report
 * time-outs and give a closing summary. Frame receives each written packet-command payload, and
 * Received each batch of read bytes. Both drive one state machine: polling, the start byte,
 * identification, the version reply and the ready byte, then for each page its number, data,
 * checksum and answer. It runs until the end marker or a stop on a bad reply. StartWait and
 * WaitGivenUp track the reply being awaited, and counters of accepted pages, resends and time-outs
 * feed Summary.
 */
#include "trace/TraceProtocol.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kPollByte = 0xC0;
constexpr uint8_t kStartByte = 0xD0;
constexpr char kIdentification[] = "~^!-PL-QRT-417-6.08";
constexpr const char* kKnownVersions[] = {"PL-QRT-2.31", "PL-QRT-2.32"};
constexpr uint8_t kReady = '!';
constexpr uint8_t kAccepted = '!';
constexpr uint8_t kResend = '@';
// Tracking stops once a single page has drawn this many resend requests.
constexpr int kResendLimit = 5;
// A page holds this many data bytes; once they have all been sent, the next one-byte frame is read
// as the checksum.
constexpr size_t kPageSize = 256;

struct Command {
    const char* bytes;
    const char* name;
};
// Each entry is matched against a whole raw piece; any other raw bytes are named "raw".
constexpr Command kCommands[] = {
    {"\x1b$:U9", "Base set-up: wake-up"},
    {"<<$:U9", "Base set-up: unit command"},
    {"<\r", "Base set-up: return"},
    {"<<RS<#C14", "Base set-up: radio mode"},
    {"<W", "Base shut-down"},
};

bool Equals(const uint8_t* data, size_t len, const char* text) {
    // Exact match only: the same length and the same bytes, so a prefix or a longer run does not
    // match.
    return len == std::strlen(text) && std::memcmp(data, text, len) == 0;
}

std::string HexByte(uint8_t b) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

std::string Count(int n, const char* one, const char* many) {
    // 1 gives "1 page"; 0 gives "0 pages" and 2 gives "2 pages".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Assigning a default object restarts the state, counters, waits and page count together; the
// session start is then noted for Summary.
void CTraceProtocol::Begin(uint32_t nowMs) {
    *this = CTraceProtocol();
    m_sessionStart = nowMs;
}

std::string CTraceProtocol::Seconds(uint32_t ms) {
    char text[32];
    // 12345 ms gives "12.345".
    std::snprintf(text, sizeof text, "%u.%03u", ms / 1000, ms % 1000);
    return text;
}

void CTraceProtocol::StartWait(const std::string& what, uint32_t nowMs) {
    m_wait = what;
    m_waitStart = nowMs;
    // Cleared so WaitGivenUp can tell a silent device from one that answered only in part.
    m_bReplied = false;
}

std::string CTraceProtocol::PageName() const {
    // m_page counts from 0: page number 0 with 12 pages gives "page 1 of 12". The count is left
    // out while it is not known.
    return "page " + std::to_string(m_page + 1) +
           (m_pageCount > 0 ? " of " + std::to_string(m_pageCount) : "");
}

std::string CTraceProtocol::RawCommand(const uint8_t* data, size_t len) {
    for (const Command& c : kCommands) {
        if (Equals(data, len, c.bytes))
            return c.name;
    }
    return "raw";
}

std::string CTraceProtocol::Frame(const uint8_t* payload, size_t len, uint32_t nowMs) {
    // Checksum and data are checked first, so page bytes that happen to look like a poll or the
    // identification are still read as page data.
    if (m_state == State::PageChecksum && len == 1) {
        m_state = State::AwaitAnswer;
        StartWait("answer to " + PageName(), nowMs);
        return PageName() + ": checksum " + HexByte(payload[0]);
    }
    if (m_state == State::PageData) {
        // Byte positions are 1-based: with 0 bytes held, a 64-byte frame reads "data 1..64" and
        // the next one "data 65..128".
        const size_t first = m_pageBytes + 1;
        m_pageBytes += len;
        if (m_pageBytes >= kPageSize)
            m_state = State::PageChecksum;
        return PageName() + ": data " + std::to_string(first) + ".." + std::to_string(m_pageBytes);
    }
    // The tick that sees the start byte still sends its poll.
    if (len == 1 && payload[0] == kPollByte &&
        (m_state == State::SetUp || m_state == State::Polling || m_state == State::Started)) {
        // Only the first poll after set-up sets m_firstPoll, so the polling time-out counts from
        // it.
        if (m_state == State::SetUp)
            m_firstPoll = nowMs;
        if (m_state != State::Started)
            m_state = State::Polling;
        return "poll";
    }
    if (Equals(payload, len, kIdentification)) {
        // A fresh identification restarts the version text and drops any text from an earlier
        // reply.
        m_state = State::AwaitVersion;
        m_version.clear();
        StartWait("version reply", nowMs);
        return "identification";
    }
    // Two-byte frames count as page numbers or the end marker only between pages, after the ready
    // byte or an answer to a page.
    if (len == 2 && (m_state == State::Ready || m_state == State::Ended)) {
        if (payload[0] == 0xFF && payload[1] == 0xFF) {
            m_state = State::Ended;
            return "end marker";
        }
        // Big-endian: bytes 00 03 give page number 3, which is named page 4.
        const int number = payload[0] << 8 | payload[1];
        // The per-page resend count restarts only when the number changes, so a resent page keeps
        // counting toward kResendLimit.
        if (number != m_page)
            m_pageResends = 0;
        m_page = number;
        m_pageBytes = 0;
        m_state = State::PageData;
        return PageName() + ": number";
    }
    return "payload";
}

std::vector<CTraceProtocol::Part> CTraceProtocol::Received(const uint8_t* data, size_t len,
                                                           uint32_t nowMs) {
    std::vector<Part> parts;
    // Replies of one byte are whole at once; the version reply with its CR; other bytes run on.
    auto add = [&parts](const std::string& label, size_t at, bool complete = true) {
        // A byte with the same label as an open part extends it; otherwise a new one-byte part
        // starts. Setting complete closes the part, so the next byte starts a new one.
        if (!parts.empty() && parts.back().label == label && !parts.back().complete)
            ++parts.back().length;
        else
            parts.push_back({label, at, 1, false});
        parts.back().complete = complete;
    };
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = data[i];
        // Any byte that arrives during a wait counts as a reply, even one that does not fit the
        // state.
        if (!m_wait.empty())
            m_bReplied = true;
        switch (m_state) {
            case State::Polling:
                if (b == kStartByte) {
                    m_bStartSeen = true;
                    m_state = State::Started;
                    add("start byte", i);
                } else {
                    add("before the start byte", i, false);
                }
                break;
            case State::AwaitVersion:
                // Bytes up to the CR build the version text; the CR is added to the same part and
                // completes it.
                if (b != '\r') {
                    m_version += static_cast<char>(b);
                    add("version reply", i, false);
                    break;
                }
                add("version reply", i);
                {
                    bool known = false;
                    for (const char* v : kKnownVersions)
                        known = known || m_version == v;
                    if (!known) {
                        // The part keeps its bytes and gets a longer label. The break leaves the
                        // switch, so no wait for ready is started.
                        parts.back().label = "version reply, not a known version";
                        m_failure = "invalid version reply";
                        m_state = State::Stopped;
                        m_wait.clear();
                        break;
                    }
                }
                m_state = State::AwaitReady;
                StartWait("ready", nowMs);
                break;
            case State::AwaitReady:
                // The first byte decides the ready wait either way.
                m_wait.clear();
                if (b == kReady) {
                    m_state = State::Ready;
                    add("ready", i);
                } else {
                    m_state = State::Stopped;
                    m_failure = "invalid ready reply";
                    add("not the ready byte", i);
                }
                break;
            case State::AwaitAnswer:
                m_wait.clear();
                if (b == kAccepted) {
                    ++m_pagesAccepted;
                    m_state = State::Ready;
                    add("accepted", i);
                } else if (b == kResend) {
                    ++m_resends;
                    ++m_pageResends;
                    // A resend goes back to Ready, where the number frame of the same page is
                    // expected next.
                    m_state = State::Ready;
                    add("resend requested (" + std::to_string(m_pageResends) + ")", i);
                    // Once requests for one page reach kResendLimit, tracking stops and the
                    // failure names the count and the page.
                    if (m_pageResends >= kResendLimit) {
                        m_state = State::Stopped;
                        m_failure = "resend requested " + std::to_string(m_pageResends) +
                                    " times for " + PageName();
                    }
                } else {
                    m_state = State::Stopped;
                    m_failure = "invalid answer to " + PageName();
                    add("not an answer to " + PageName(), i);
                }
                break;
            default:
                // Bytes in any other state collect into one open-ended "received" part.
                add("received", i, false);
                break;
        }
    }
    return parts;
}

std::optional<std::string> CTraceProtocol::WaitGivenUp(uint32_t nowMs) {
    // The wait for the start byte has no limit of its own: the operator (or --wait-timeout)
    // ends it.
    if (m_state == State::Polling && !m_bGone && !m_bPollsEnded) {
        // The flag makes this line appear once; later calls go on to the ordinary wait check.
        m_bPollsEnded = true;
        return "no start byte after " + Seconds(nowMs - m_firstPoll) + " s of polls";
    }
    if (m_wait.empty() || m_bGone)
        return std::nullopt;
    const std::string waited = Seconds(nowMs - m_waitStart) + " s";
    std::string line;
    // A version reply with text but no CR is reported as incomplete. Any other wait is a time-out
    // only if nothing came at all: 2.500 s of silence after identification gives "time-out: no
    // version reply within 2.500 s".
    if (m_state == State::AwaitVersion && !m_version.empty())
        line = "time-out: version reply incomplete after " + waited;
    else if (!m_bReplied)
        line = "time-out: no " + m_wait + " within " + waited;
    else
        return std::nullopt;
    ++m_timeouts;
    // The first failure is kept, so a time-out after a bad reply does not replace its reason.
    if (m_failure.empty())
        m_failure = "time-out waiting for the " + m_wait;
    // Clearing the wait makes a second call return nothing.
    m_wait.clear();
    return line;
}

std::string CTraceProtocol::Summary(uint32_t nowMs) const {
    std::string outcome;
    // Success needs the end marker and a device that is still there. A run that saw the start byte
    // but did not succeed has failed, and the loss of the device takes precedence over the
    // recorded failure.
    if (m_state == State::Ended && !m_bGone) {
        outcome = "update complete";
    } else if (m_bStartSeen) {
        std::string why = m_bGone ? "the device went away" : m_failure;
        outcome = "update failed" + (why.empty() ? "" : " (" + why + ")");
    } else if (m_state == State::Polling) {
        outcome = "no start byte: stopped while waiting for the boot loader";
    } else {
        outcome = "no update began";
    }
    // For example: "update complete; 12 pages sent, 0 resends, 1 time-out, 45.200 s since the port
    // was opened".
    return outcome + "; " + Count(m_pagesAccepted, "page", "pages") + " sent, " +
           Count(m_resends, "resend", "resends") + ", " +
           Count(m_timeouts, "time-out", "time-outs") + ", " + Seconds(nowMs - m_sessionStart) +
           " s since the port was opened";
}

/*
 * Receives the host's bytes one at a time, and any token starts with '<' or ESC. StepCommand
 * matches the growing token against the raw commands and the frame prefix. Once the prefix is
 * complete, StepFrame checks the count digits, header, length and trailer. Any failure goes
 * through Reject, which counts the fault and empties the token, while OnTime, driven by the caller
 * through Deadline, cuts tokens that stall. Recognised commands are logged and open or close the
 * link, which decides whether FinishFrame passes a payload on.
 */
#include "sim/SimBase.h"

#include <string_view>

namespace sim {
namespace {

constexpr uint8_t kEsc = 0x1B;

struct CommandBytes {
    BaseCommand command;
    std::string_view bytes;
};
// "<<$:U9" and "<<RS<#C14" share "<<", so a token stays pending while it is still a prefix of any
// entry.
constexpr CommandBytes kCommands[] = {
    {BaseCommand::WakeEsc, "\x1b$:U9"}, {BaseCommand::Wake, "<<$:U9"},
    {BaseCommand::Return, "<\r"},       {BaseCommand::RadioSetup, "<<RS<#C14"},
    {BaseCommand::Close, "<W"},
};
constexpr std::string_view kFramePrefix = "<$:P";
constexpr uint8_t kFrameHeader[12] = {0x41, 0x8C, 0x11, 0xEE, 0xEE, 0xFF,
                                      0xFF, 0x00, 0x00, 0x22, 0x00, 0x46};
// Offsets within a frame token: the digits sit at 4 to 6, the header at 7 to 18, the length at 19
// and the payload from 20.
constexpr size_t kDigitsAt = 4;
constexpr size_t kHeaderAt = 7;
constexpr size_t kLengthAt = 19;
constexpr size_t kPayloadAt = 20;
constexpr int kMaxPayload = 86;
constexpr int kCountOverhead = 15;  // header, length byte and trailer behind the digits

bool StartsToken(uint8_t b) {
    return b == '<' || b == kEsc;
}

// An empty token counts as a prefix of anything.
bool IsPrefixOf(const std::vector<uint8_t>& token, std::string_view full) {
    if (token.size() > full.size())
        return false;
    for (size_t i = 0; i < token.size(); ++i) {
        if (token[i] != static_cast<uint8_t>(full[i]))
            return false;
    }
    return true;
}

}  // namespace

const char* BaseCommandName(BaseCommand command) {
    switch (command) {
        case BaseCommand::WakeEsc:
            return "ESC $:U9";
        case BaseCommand::Wake:
            return "<<$:U9";
        case BaseCommand::Return:
            return "< CR";
        case BaseCommand::RadioSetup:
            return "<<RS<#C14";
        case BaseCommand::Close:
            return "<W";
    }
    return "?";
}

const char* FrameFaultName(FrameFault fault) {
    switch (fault) {
        case FrameFault::Stray:
            return "stray bytes";
        case FrameFault::Prefix:
            return "unknown command";
        case FrameFault::Digits:
            return "bad count digits";
        case FrameFault::Header:
            return "bad header";
        case FrameFault::Length:
            return "bad length";
        case FrameFault::Trailer:
            return "bad trailer";
        case FrameFault::Rate:
            return "wrong line format";
        case FrameFault::Cut:
            return "cut short";
    }
    return "?";
}

SimBase::SimBase(const SimOptions& options, SimScheduler& scheduler)
    : m_options(options), m_scheduler(scheduler), m_linkOpen(!options.requireSetup) {}

void SimBase::PowerOn() {
    m_token.clear();
    m_inFrame = false;
    m_inStray = false;
    m_linkOpen = !m_options.requireSetup;
}

void SimBase::Feed(const uint8_t* data, size_t len, const plat::LineFormat& format,
                   uint64_t nowMs) {
    for (size_t i = 0; i < len; ++i)
        FeedByte(data[i], format, nowMs);
}

// With the last byte at 1000 ms and a tokenTimeoutMs of 200, the token is cut at 1200.
std::optional<uint64_t> SimBase::Deadline() const {
    if (m_token.empty())
        return std::nullopt;
    return m_lastByteMs + m_options.tokenTimeoutMs;
}

void SimBase::OnTime(uint64_t nowMs) {
    if (!m_token.empty() && nowMs >= m_lastByteMs + m_options.tokenTimeoutMs)
        Reject(FrameFault::Cut);
}

void SimBase::FeedByte(uint8_t b, const plat::LineFormat& format, uint64_t nowMs) {
    // A stale token is cut before this byte is looked at, so this byte can start a new one.
    OnTime(nowMs);
    // Every byte of a token must arrive at the format its first byte came in.
    if (!m_token.empty() && !(format == m_tokenFormat))
        Reject(FrameFault::Rate);
    if (m_token.empty()) {
        if (!StartsToken(b)) {
            // A run of stray bytes counts as one Stray fault, but each byte adds to m_strayBytes:
            // "abc" gives 1 and 3.
            if (!m_inStray)
                Reject(FrameFault::Stray);
            m_inStray = true;
            ++m_strayBytes;
            return;
        }
        m_inStray = false;
        m_tokenFormat = format;
    }
    m_token.push_back(b);
    m_lastByteMs = nowMs;

    // StepCommand never sets a fault, so a failed command reports Prefix. The command value is
    // only read after a Done result.
    FrameFault fault = FrameFault::Prefix;
    BaseCommand command = BaseCommand::Close;
    const Step step = m_inFrame ? StepFrame(b, &fault) : StepCommand(&command);
    if (step == Step::More)
        return;
    if (step == Step::Fail) {
        // A token that was only this byte is not restarted. For "<<$<", the failure at the last
        // '<' leaves "<" as a new token.
        const bool restart = m_token.size() > 1 && StartsToken(b);
        Reject(fault);
        if (restart) {
            // The offending byte may well be the start of the next command.
            m_token.push_back(b);
            m_tokenFormat = format;
            m_lastByteMs = nowMs;
        }
        return;
    }
    if (m_inFrame) {
        FinishFrame(nowMs);
        return;
    }
    m_commands.push_back({command, m_tokenFormat, nowMs});
    m_token.clear();
    if (command == BaseCommand::RadioSetup)
        m_linkOpen = true;
    else if (command == BaseCommand::Close)
        m_linkOpen = false;
    // The reply is posted after each recognised command, not only after RadioSetup, and is delayed
    // by replyDelayMs.
    if (!m_options.setupReply.empty() && send) {
        m_scheduler.Post(nowMs + m_options.replyDelayMs, [this] { send(m_options.setupReply); });
    }
    if (onCommand)
        onCommand(command, nowMs);
}

// Returns Done on an exact match and More while the token is still a prefix of any command or of
// "<$:P". On exactly "<$:P" it switches to frame mode, so the next byte goes to StepFrame.
SimBase::Step SimBase::StepCommand(BaseCommand* matched) {
    bool prefix = false;
    for (const auto& c : kCommands) {
        if (!IsPrefixOf(m_token, c.bytes))
            continue;
        if (m_token.size() == c.bytes.size()) {
            *matched = c.command;
            return Step::Done;
        }
        prefix = true;
    }
    if (IsPrefixOf(m_token, kFramePrefix)) {
        if (m_token.size() == kFramePrefix.size())
            m_inFrame = true;
        return Step::More;
    }
    return prefix ? Step::More : Step::Fail;
}

SimBase::Step SimBase::StepFrame(uint8_t b, FrameFault* fault) {
    const size_t pos = m_token.size() - 1;
    if (pos < kHeaderAt) {
        if (b < '0' || b > '9') {
            *fault = FrameFault::Digits;
            return Step::Fail;
        }
        if (pos == kHeaderAt - 1) {
            // For "<$:P020" the count is 20, so the length byte must then be 5.
            m_count =
                (m_token[kDigitsAt] - '0') * 100 + (m_token[kDigitsAt + 1] - '0') * 10 + (b - '0');
            if (m_count < 1 + kCountOverhead || m_count > kMaxPayload + kCountOverhead) {
                *fault = FrameFault::Digits;
                return Step::Fail;
            }
        }
        return Step::More;
    }
    if (pos < kLengthAt) {
        if (b != kFrameHeader[pos - kHeaderAt]) {
            *fault = FrameFault::Header;
            return Step::Fail;
        }
        return Step::More;
    }
    if (pos == kLengthAt) {
        if (b == 0 || b > kMaxPayload || b + kCountOverhead != m_count) {
            *fault = FrameFault::Length;
            return Step::Fail;
        }
        return Step::More;
    }
    // Payload bytes are not inspected. With n = 5 the payload is at 20 to 24 and the zero bytes at
    // 25 and 26, so Done comes at a 27-byte token.
    const size_t n = m_token[kLengthAt];
    if (pos < kPayloadAt + n)
        return Step::More;
    if (b != 0) {
        *fault = FrameFault::Trailer;
        return Step::Fail;
    }
    return pos == kPayloadAt + n + 1 ? Step::Done : Step::More;
}

void SimBase::FinishFrame(uint64_t nowMs) {
    // The format is checked against frameFormat only for frames; commands are accepted at any
    // format.
    if (!(m_tokenFormat == m_options.frameFormat)) {
        Reject(FrameFault::Rate);
        return;
    }
    // Strips the 20 leading bytes and the two zero bytes at the end.
    std::vector<uint8_t> payload(m_token.begin() + kPayloadAt, m_token.end() - 2);
    m_token.clear();
    m_inFrame = false;
    // A good frame that arrives while the link is closed is still counted, but its payload is
    // dropped.
    if (!m_linkOpen) {
        ++m_framesWhileClosed;
        return;
    }
    ++m_goodFrames;
    if (onPayload)
        onPayload(payload.data(), payload.size(), nowMs);
}

// Counts the fault both in the total and by kind. Clearing m_inFrame puts the next token back in
// command mode; m_inStray is left alone.
void SimBase::Reject(FrameFault fault) {
    ++m_malformed;
    ++m_faults[static_cast<size_t>(fault)];
    m_token.clear();
    m_inFrame = false;
}

}  // namespace sim

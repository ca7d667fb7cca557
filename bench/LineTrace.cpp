/*
 * Rebuilds the host's packet frames from the per-byte records of the simulated line and derives
 * timing figures from them. HostFrames scans the host's bytes for a fixed prefix and header and
 * cuts out each payload. AnalyseTransfer, ReactionTimes and PauseErrors all start from the
 * identification frame in that list. AnalyseTransfer pairs each page message with the device's
 * reply and replays the exchange for an ideal host to get a lower bound. ReactionTimes measures
 * how soon each 2-byte payload follows the last due device byte. PauseErrors compares the mandated
 * gaps with their measured lengths.
 */
#include "LineTrace.h"

#include <algorithm>
#include <cstring>

namespace bench {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr uint8_t kFrameHeader[12] = {0x41, 0x8C, 0x11, 0xEE, 0xEE, 0xFF,
                                      0xFF, 0x00, 0x00, 0x22, 0x00, 0x46};
constexpr char kIdent[] = "~^!-PL-QRT-417-6.08";
constexpr uint8_t kPoll = 0xC0;
constexpr uint8_t kStart = 0xD0;
constexpr int64_t kTickNs = 500 * kMs;
constexpr int64_t kSettleNs = 100 * kMs;
constexpr int64_t kRequestPauseNs = 10 * kMs;
constexpr int64_t kGapNs = 20 * kMs;

// Bytes on the wire of a frame carrying n payload bytes.
constexpr int FrameBytes(int n) {
    // Twenty bytes come before the payload: a 4-byte prefix, 3 unchecked bytes, the 12-byte header
    // and the length byte. Two bytes follow it. So n = 1 gives 23 bytes and n = 86 gives 108.
    return n + 22;
}

bool IsPoll(const LineTrace::Frame& f) {
    return f.payload.size() == 1 && f.payload[0] == kPoll;
}

bool IsIdent(const LineTrace::Frame& f) {
    return f.payload.size() == std::strlen(kIdent) &&
           std::equal(f.payload.begin(), f.payload.end(), kIdent);
}

bool IsEndMarker(const LineTrace::Frame& f) {
    return f.payload == std::vector<uint8_t>{0xFF, 0xFF};
}

}  // namespace

std::vector<LineTrace::Frame> LineTrace::HostFrames() const {
    std::vector<const sim::SimPty::LineRecord*> host;
    for (const auto& r : m_records) {
        if (r.fromHost)
            host.push_back(&r);
    }
    std::vector<Frame> frames;
    size_t i = 0;
    while (i + 22 <= host.size()) {
        auto at = [&](size_t k) { return host[i + k]->byte; };
        const bool prefix = at(0) == '<' && at(1) == '$' && at(2) == ':' && at(3) == 'P';
        bool header = prefix;
        for (size_t k = 0; header && k < 12; ++k)
            header = at(7 + k) == kFrameHeader[k];
        // The payload length is the byte right after the header. A zero-length candidate is
        // skipped like any other non-match.
        const size_t n = header ? at(19) : 0;
        if (!header || n == 0 || i + FrameBytes(static_cast<int>(n)) > host.size()) {
            ++i;  // a set-up command, or a frame cut short
            continue;
        }
        Frame f;
        for (size_t k = 0; k < n; ++k)
            f.payload.push_back(at(20 + k));
        const size_t last = i + FrameBytes(static_cast<int>(n)) - 1;
        f.firstAtNs = host[i]->atNs;
        f.lastAtNs = host[last]->atNs;
        f.doneNs = host[last]->dueNs;
        frames.push_back(std::move(f));
        // Scanning resumes right after the frame, so bytes inside a recognised frame are never
        // tried as a new start.
        i = last + 1;
    }
    return frames;
}

std::optional<int64_t> LineTrace::HostByteAfter(uint8_t byte, int64_t afterNs) const {
    for (const auto& r : m_records) {
        if (r.fromHost && r.byte == byte && r.atNs > afterNs)
            return r.atNs;
    }
    return std::nullopt;
}

std::optional<LineTrace::Transfer> LineTrace::AnalyseTransfer(const Wire& wire,
                                                              std::string* why) const {
    const std::vector<Frame> frames = HostFrames();
    const auto ident = std::find_if(frames.begin(), frames.end(), IsIdent);
    if (ident == frames.end()) {
        *why = "no identification request";
        return std::nullopt;
    }
    // The tick that found the start byte sent the last poll before the identification; the
    // tick before it sets the phase of an ideal host's 500 ms ticks.
    std::vector<const Frame*> polls;
    for (auto it = frames.begin(); it != ident; ++it) {
        if (IsPoll(*it))
            polls.push_back(&*it);
    }
    if (polls.size() < 2) {
        *why = "fewer than two polls";
        return std::nullopt;
    }
    const Frame& detecting = *polls.back();
    const Frame& previous = *polls[polls.size() - 2];

    std::vector<const sim::SimPty::LineRecord*> device;
    for (const auto& r : m_records) {
        if (!r.fromHost)
            device.push_back(&r);
    }
    const sim::SimPty::LineRecord* start = nullptr;
    // Keeps the last start byte that had left the wire before the detecting poll was read, which
    // is the latest one the host could have acted on.
    for (const auto* r : device) {
        if (r->byte == kStart && r->dueNs < detecting.firstAtNs)
            start = r;
    }
    if (start == nullptr) {
        *why = "no start byte before the detecting poll";
        return std::nullopt;
    }
    // The first device byte handed to the wire at or after t.
    auto replyAfter = [&](int64_t t) -> const sim::SimPty::LineRecord* {
        for (const auto* r : device) {
            if (r->atNs >= t)
                return r;
        }
        return nullptr;
    };
    // The version reply runs from the first device byte handed out once the identification frame
    // had fully reached the device, up to and including the first carriage return. The byte after
    // that is the ready byte.
    const auto version = std::find_if(device.begin(), device.end(),
                                      [&](const auto* r) { return r->atNs >= ident->doneNs; });
    const auto versionEnd =
        std::find_if(version, device.end(), [](const auto* r) { return r->byte == '\r'; });
    if (versionEnd == device.end() || versionEnd + 1 == device.end()) {
        *why = "no version reply with a ready byte";
        return std::nullopt;
    }
    const int64_t versionAtNs = (*version)->atNs;
    const int64_t readyAtNs = (*(versionEnd + 1))->atNs;
    const int versionBytes = static_cast<int>(versionEnd - version) + 1;

    // Page messages: number, three data frames, checksum.
    struct Message {
        int64_t doneNs;
        int64_t replyDelayNs;
    };
    std::vector<Message> messages;
    const Frame* endMarker = nullptr;
    for (auto it = ident + 1; it != frames.end(); ++it) {
        if (IsEndMarker(*it)) {
            endMarker = &*it;
            break;
        }
        // Each page message begins with a 2-byte number frame followed by four more frames. Any
        // other frame before the end marker, or a number frame with too few frames after it, fails
        // the analysis.
        if (it->payload.size() != 2 || frames.end() - it < 5) {
            *why = "unexpected frame in the page transfer";
            return std::nullopt;
        }
        const Frame& checksum = *(it + 4);
        // The reply delay runs from the moment the whole checksum frame had reached the device to
        // the first device byte handed out at or after that moment.
        const auto* reply = replyAfter(checksum.doneNs);
        if (reply == nullptr) {
            *why = "page without a reply";
            return std::nullopt;
        }
        messages.push_back({checksum.doneNs, reply->atNs - checksum.doneNs});
        it += 4;
    }
    if (endMarker == nullptr) {
        *why = "no end marker";
        return std::nullopt;
    }

    // The ideal host: acts on the first tick after the start byte reached it, keeps every
    // pause exactly, and sends the next payload the moment it may. Its bytes queue on the
    // same wire; each reply leaves the device after the time the device actually took.
    auto floor = [&](int64_t versionDelay, int64_t readyDelay, auto pageDelay) {
        const int64_t B = wire.byteNs;
        // Ceiling division counts the 500 ms ticks from the previous poll to the start byte's
        // arrival. With the previous poll at 0 and the start byte due at 730 ms this gives 2
        // ticks, so the ideal tick is at 1000 ms. At least one tick is always taken.
        const int64_t ticks = (start->dueNs - previous.firstAtNs + kTickNs - 1) / kTickNs;
        const int64_t tick = previous.firstAtNs + std::max<int64_t>(1, ticks) * kTickNs;
        // tx is when the host's side of the wire is next free and rx the same for the device's
        // side. Each step waits for both the free wire and its mandated pause, then adds its
        // bytes' wire time.
        int64_t tx = tick + FrameBytes(1) * B;
        const int64_t identAt = tick + kSettleNs;
        tx = std::max(tx, identAt) + FrameBytes(19) * B;
        const int64_t versionAt = tx + versionDelay;
        int64_t rx = versionAt + versionBytes * B;
        rx = std::max(rx, versionAt + readyDelay) + B;
        int64_t t = std::max(rx, identAt + kRequestPauseNs);
        for (size_t i = 0; i < messages.size(); ++i) {
            tx = std::max(tx, t) + FrameBytes(2) * B;
            // The three data frames (86, 86 and 84 payload bytes) may start 20 ms after the
            // number. The checksum may start 40 ms after it. The next number waits for the reply
            // and for 60 ms after the previous number.
            tx = std::max(tx, t + kGapNs) + (FrameBytes(86) * 2 + FrameBytes(84)) * B;
            tx = std::max(tx, t + 2 * kGapNs) + FrameBytes(1) * B;
            rx = std::max(rx, tx + pageDelay(i)) + B;
            t = std::max(rx, t + 3 * kGapNs);
        }
        tx = std::max(tx, t) + FrameBytes(2) * B;
        // Measured from the start byte's hand-off to the wire, the same point as startNs, to the
        // end of the ideal host's end marker on the wire.
        return tx - start->atNs;
    };

    Transfer result;
    result.startNs = start->atNs;
    result.endNs = endMarker->doneNs;
    result.pages = static_cast<int>(messages.size());
    // floorNs replays the device's measured delays, each page with its own reply delay.
    // nominalFloorNs uses the wire's configured delays for all of them.
    result.floorNs = floor(versionAtNs - ident->doneNs, readyAtNs - versionAtNs,
                           [&](size_t i) { return messages[i].replyDelayNs; });
    result.nominalFloorNs =
        floor(wire.replyDelayNs, wire.readyDelayNs, [&](size_t) { return wire.replyDelayNs; });
    return result;
}

std::vector<int64_t> LineTrace::ReactionTimes() const {
    const std::vector<Frame> frames = HostFrames();
    std::vector<int64_t> times;
    const auto ident = std::find_if(frames.begin(), frames.end(), IsIdent);
    if (ident == frames.end())
        return times;
    for (auto it = ident + 1; it != frames.end(); ++it) {
        // Only 2-byte payloads count, except the first one after the identification. The end
        // marker also has a 2-byte payload, so it is measured here as well.
        if (it->payload.size() != 2 || it == ident + 1)
            continue;
        // The last device byte that was due before this payload left the host.
        int64_t due = -1;
        // Takes the latest due time among device bytes due no later than the payload's first byte.
        // If no device byte qualifies, the payload is left out.
        for (const auto& r : m_records) {
            if (!r.fromHost && r.dueNs <= it->firstAtNs)
                due = std::max(due, r.dueNs);
        }
        if (due >= 0)
            times.push_back(it->firstAtNs - due);
    }
    return times;
}

std::vector<int64_t> LineTrace::PauseErrors() const {
    const std::vector<Frame> frames = HostFrames();
    std::vector<int64_t> errors;
    const auto ident = std::find_if(frames.begin(), frames.end(), IsIdent);
    if (ident == frames.end())
        return errors;
    // The settle error is recorded only when the frame right before the identification is a poll.
    if (ident != frames.begin() && IsPoll(*(ident - 1)))
        errors.push_back(ident->firstAtNs - (ident - 1)->lastAtNs - kSettleNs);
    for (auto it = ident + 1; frames.end() - it >= 5; ++it) {
        if (it->payload.size() != 2 || IsEndMarker(*it))
            break;
        // Of each page message, only the number-to-first-data gap and the last-data-to-checksum
        // gap are checked.
        errors.push_back((it + 1)->firstAtNs - it->lastAtNs - kGapNs);
        errors.push_back((it + 4)->firstAtNs - (it + 3)->lastAtNs - kGapNs);
        it += 4;
    }
    return errors;
}

}  // namespace bench

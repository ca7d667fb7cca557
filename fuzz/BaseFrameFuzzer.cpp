// The simulated Base's frame decoder on any byte stream, at changing line formats and with
// pauses: every payload it passes on was sent as one whole, well-formed frame at the frame
// format without a stall inside it, and after a pause longer than its cut-off it decodes a
// good frame again whatever came before.
//
// Input: bytes as the host sends them; 0xFE starts a control pair: 0xFE 0xFF is the byte
// 0xFE, 0xFE c switches to format c % 4 and lets (c / 4) * 8 ms pass.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../tests/unit/FrameBytes.h"
#include "FuzzCheck.h"
#include "sim/SimBase.h"
#include "sim/SimOptions.h"
#include "sim/SimScheduler.h"

namespace {

const plat::LineFormat kFormats[4] = {
    {38400, 'N', 8, 1}, {9600, 'N', 8, 1}, {19200, 'N', 8, 1}, {38400, 'E', 7, 1}};

struct Sent {
    uint8_t byte;
    int format;
    uint64_t timeMs;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::SimOptions options;
    sim::SimScheduler scheduler;
    sim::SimBase base(options, scheduler);
    std::vector<std::vector<uint8_t>> payloads;
    base.onPayload = [&](const uint8_t* p, size_t n, uint64_t) { payloads.emplace_back(p, p + n); };

    std::vector<Sent> sent;
    int format = 0;
    uint64_t now = 0;
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = data[i];
        if (b == 0xFE && i + 1 < size) {
            const uint8_t c = data[++i];
            if (c != 0xFF) {
                format = c % 4;
                now += (c / 4) * 8;
                base.OnTime(now);
                continue;
            }
        }
        base.Feed(&b, 1, kFormats[format], now);
        sent.push_back({b, format, now});
    }

    // Each payload's frame, in order, among the bytes sent at the frame format, unbroken by a
    // stall of the cut-off or longer.
    size_t from = 0;
    for (const auto& p : payloads) {
        fuzz::Require(!p.empty() && p.size() <= 86, "payload of " + std::to_string(p.size()));
        const std::vector<uint8_t> frame = frame_bytes::Frame(p);
        bool found = false;
        for (size_t at = from; !found && at + frame.size() <= sent.size(); ++at) {
            bool match = true;
            for (size_t k = 0; match && k < frame.size(); ++k) {
                const Sent& s = sent[at + k];
                match = s.byte == frame[k] && s.format == 0 &&
                        (k == 0 || s.timeMs - sent[at + k - 1].timeMs < options.tokenTimeoutMs);
            }
            if (match) {
                found = true;
                from = at + frame.size();
            }
        }
        fuzz::Require(found, "a payload without its frame in the stream");
    }
    fuzz::Require(base.goodFrames() == static_cast<int>(payloads.size()), "good frames miscounted");

    // After a pause past the cut-off, a good frame gets through whatever came before.
    std::vector<uint8_t> probe(data, data + std::min<size_t>(size, 86));
    if (probe.empty())
        probe.push_back(0xC0);
    now += options.tokenTimeoutMs + 1;
    base.OnTime(now);
    const size_t before = payloads.size();
    const int closedBefore = base.framesWhileClosed();
    const std::vector<uint8_t> frame = frame_bytes::Frame(probe);
    base.Feed(frame.data(), frame.size(), kFormats[0], now);
    // With the link closed ("<W" came last) the frame is decoded and goes nowhere.
    const bool decoded =
        base.linkOpen() ? payloads.size() == before + 1 && payloads.back() == probe
                        : payloads.size() == before && base.framesWhileClosed() == closedBefore + 1;
    fuzz::Require(decoded, "a good frame after a pause was not decoded");
    return 0;
}

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/serial/SerialDevice.h"
#include "sim/SimOptions.h"
#include "sim/SimScheduler.h"

namespace sim {

// The raw commands the Base understands outside packet frames.
enum class BaseCommand {
    WakeEsc,     // ESC "$:U9"
    Wake,        // "<<$:U9"
    Return,      // "<" CR
    RadioSetup,  // "<<RS<#C14": opens the link to the module
    Close,       // "<W": closes it
};
const char* BaseCommandName(BaseCommand command);

// Why bytes from the host were thrown away.
enum class FrameFault {
    Stray,    // bytes that start no command or frame (one count per run)
    Prefix,   // a "<" or ESC that goes on as no known command or frame
    Digits,   // count digits not three decimal digits from 016 to 101
    Header,   // one of the 12 fixed header bytes differs
    Length,   // length byte 0, above 86, or not matching the count digits
    Trailer,  // the two closing bytes are not zero
    Rate,     // sent at a line format other than the Base's (or changed mid-way)
    Cut,      // the host stopped in the middle of a command or frame
};
constexpr size_t kFrameFaultKinds = 8;
const char* FrameFaultName(FrameFault fault);

struct BaseCommandRecord {
    BaseCommand command;
    plat::LineFormat format;
    uint64_t timeMs;
};

// The Base: takes the host's bytes as they come off the wire, recognises the raw set-up
// commands and the packet-command frames, checks every field of a frame, and hands the
// payload of each good frame on to the module while the link is open.
class SimBase {
  public:
    SimBase(const SimOptions& options, SimScheduler& scheduler);

    // Payload of a good frame, in order.
    std::function<void(const uint8_t* data, size_t len, uint64_t nowMs)> onPayload;
    // Bytes the Base itself sends back to the host.
    std::function<void(const std::vector<uint8_t>& bytes)> send;

    void Feed(const uint8_t* data, size_t len, const plat::LineFormat& format, uint64_t nowMs);
    // When a half-received command or frame will be dropped as cut.
    std::optional<uint64_t> Deadline() const;
    void OnTime(uint64_t nowMs);

    const std::vector<BaseCommandRecord>& commands() const { return m_commands; }
    bool linkOpen() const { return m_linkOpen; }
    int goodFrames() const { return m_goodFrames; }
    // Good frames that arrived while the link was closed; their payload went nowhere.
    int framesWhileClosed() const { return m_framesWhileClosed; }
    int malformed() const { return m_malformed; }
    int faults(FrameFault fault) const { return m_faults[static_cast<size_t>(fault)]; }
    uint64_t strayBytes() const { return m_strayBytes; }

  private:
    enum class Step { More, Done, Fail };

    void FeedByte(uint8_t b, const plat::LineFormat& format, uint64_t nowMs);
    Step StepCommand(BaseCommand* matched);
    Step StepFrame(uint8_t b, FrameFault* fault);
    void Reject(FrameFault fault);
    void FinishFrame(uint64_t nowMs);

    const SimOptions& m_options;
    SimScheduler& m_scheduler;
    std::vector<uint8_t> m_token;  // the command or frame being received
    plat::LineFormat m_tokenFormat;
    uint64_t m_lastByteMs = 0;
    bool m_inFrame = false;
    int m_count = 0;  // value of the count digits
    bool m_inStray = false;
    bool m_linkOpen;

    std::vector<BaseCommandRecord> m_commands;
    int m_goodFrames = 0;
    int m_framesWhileClosed = 0;
    int m_malformed = 0;
    std::array<int, kFrameFaultKinds> m_faults{};
    uint64_t m_strayBytes = 0;
};

}  // namespace sim

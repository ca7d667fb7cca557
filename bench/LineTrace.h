#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimPty.h"

namespace bench {

// Everything that crossed the simulated line during one update, as the device side recorded
// it, and the figures taken from it. Times are CLOCK_MONOTONIC ns.
class LineTrace {
  public:
    // Wire parameters of the simulator: one byte is 10 bit times at the rate in force.
    struct Wire {
        int64_t byteNs;        // 10e9 / baud, rounded down as the simulator does
        int64_t replyDelayNs;  // the simulated boot loader's processing time
        int64_t readyDelayNs;  // its delay of the ready byte after the version reply
    };

    // A packet-command frame the host wrote.
    struct Frame {
        std::vector<uint8_t> payload;
        int64_t firstAtNs;  // first byte read off the pty
        int64_t lastAtNs;   // last byte read off the pty
        int64_t doneNs;     // last byte through the wire: the device has the whole frame
    };

    struct Transfer {
        int64_t startNs;         // the device sent the start byte that the host acted on
        int64_t endNs;           // the end marker has reached the device
        int64_t floorNs;         // the same interval for an ideal host
        int64_t nominalFloorNs;  // the floor with the nominal reply times
        int pages;               // page messages sent, resends included
    };

    void Add(const sim::SimPty::LineRecord& record) { m_records.push_back(record); }

    std::vector<Frame> HostFrames() const;
    // When the first byte `byte` the host wrote after afterNs was read off the pty; nullopt
    // when none came.
    std::optional<int64_t> HostByteAfter(uint8_t byte, int64_t afterNs) const;
    // From the start byte to the end marker, and the protocol floor of that interval;
    // nullopt when the trace holds no complete update. *why says what is missing.
    std::optional<Transfer> AnalyseTransfer(const Wire& wire, std::string* why) const;
    // Each mandated pause between two payloads as the device saw it (arrival of the first
    // byte after it minus arrival of the last byte before it) minus its value, in ns: the
    // 20 ms gaps inside every page message and the 100 ms settle before the identification.
    std::vector<int64_t> PauseErrors() const;

    // For every page after the first: from the moment the reply to the page before it was
    // due at the host to the arrival of the page's number at the device, in ns. The ideal
    // host takes 0.
    std::vector<int64_t> ReactionTimes() const;

  private:
    std::vector<sim::SimPty::LineRecord> m_records;
};

}  // namespace bench

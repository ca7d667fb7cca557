#pragma once

// trace/: the serial trace (--trace): every byte, rate and protocol step of a run, as text.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/UpdateSteps.h"
#include "platform/clock/TickClock.h"
#include "platform/serial/SerialDevice.h"
#include "trace/TraceProtocol.h"

// A log of what goes over the serial line, for finding out in the field why an update
// failed: one line per event, stamped with the seconds since the trace began, naming the
// port and, for data, the line format in force and what the bytes mean (Base set-up
// commands, poll, start byte, identification, version reply, ready, each page's number, data
// and checksum, the module's answers, the end marker, the shut-down). A written Base packet
// command is one line per frame, its fixed parts checked and shown only when they are
// wrong. Bytes received together are one line. A wait that runs out is named with its
// length, and each port session ends with a summary. Lines are flushed at once, so the log
// is complete up to the moment a run ends, however it ends.
class CSerialTrace : public plat::UpdateSteps {
  public:
    CSerialTrace(std::ostream& out, plat::TickClock& clock);
    ~CSerialTrace() override;

    // UpdateSteps: pages are then named "page k of N".
    void PagesToSend(int pageCount) override { m_protocol.PagesToSend(pageCount); }

    // A comment line ("# ...") without a time.
    void Comment(const std::string& text);
    // "<time> COM<port> <what>"
    void Event(int port, const std::string& what);
    // A port session: opened, the device gone, closed (with the summary).
    void Opened(int port);
    void Gone(int port);
    void Closed(int port);
    void Written(int port, const plat::LineFormat* format, const uint8_t* data, size_t len,
                 bool ok);
    void Read(int port, const plat::LineFormat* format, const uint8_t* data, size_t len);

    // "38400 8N1"
    static std::string FormatText(const plat::LineFormat& format);
    // "41 8C 11"
    static std::string Hex(const uint8_t* data, size_t len);
    // The bytes as a C string literal: "<\r", "\x1b$:U9".
    static std::string Quoted(const uint8_t* data, size_t len);

    // Written bytes cut into the Base's packet-command frames and raw commands, in order.
    struct Piece {
        bool frame;
        size_t offset;
        size_t size;
    };
    static std::vector<Piece> Split(const uint8_t* data, size_t len);
    // One line per piece: "frame 1: C0" (payload length and bytes, text when printable, what
    // the Base would object to) or "3C 57 "<W"" for raw bytes.
    static std::string Describe(const uint8_t* data, size_t len);

  private:
    std::string Stamp(uint32_t tick) const;
    std::string Head(uint32_t tick, int port, const char* direction,
                     const plat::LineFormat* format) const;
    void FlushReceived();

    std::ostream& m_out;
    plat::TickClock& m_clock;
    const uint32_t m_start;
    CTraceProtocol m_protocol;
    // Received bytes not logged yet: the reply they belong to goes on in the next read (a
    // version reply that trickles in is one line, stamped with its first byte).
    std::vector<uint8_t> m_rx;
    std::string m_rxLabel;
    int m_rxPort = 0;
    uint32_t m_rxTick = 0;
    plat::LineFormat m_rxFormat{};
    bool m_rxHasFormat = false;
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "platform/SerialDevice.h"
#include "platform/TickClock.h"

// A log of what goes over the serial line, for diagnosing a problem in the field: one line
// per event, stamped with the seconds since the trace began, naming the port and, for data,
// the line format in force. Written bytes are cut into the Base's packet-command frames
// (each field shown on its own) and raw commands. Every line is flushed at once, so that the
// log is complete up to the moment a run ends, however it ends.
class CSerialTrace {
  public:
    CSerialTrace(std::ostream& out, plat::TickClock& clock);

    // A comment line ("# ...") without a time.
    void Comment(const std::string& text);
    // "<time> COM<port> <what>"
    void Event(int port, const std::string& what);
    void Written(int port, const plat::LineFormat* format, const uint8_t* data, size_t len,
                 bool ok);
    void Read(int port, const plat::LineFormat* format, const uint8_t* data, size_t len);

    // "38400 8N1"
    static std::string FormatText(const plat::LineFormat& format);
    // "41 8C 11"
    static std::string Hex(const uint8_t* data, size_t len);
    // The bytes as a C string literal: "<\r", "\x1b$:U9".
    static std::string Quoted(const uint8_t* data, size_t len);
    // One line per frame or raw run, in order: "frame prefix "<$:P" count 016 header ..."
    // or "raw 3C 57 "<W"". A run that starts like a frame but is cut short is raw.
    static std::string Describe(const uint8_t* data, size_t len);

  private:
    std::string Stamp();

    std::ostream& m_out;
    plat::TickClock& m_clock;
    const uint32_t m_start;
};

#pragma once

// platform/serial/: serial devices, their list and opener, UUCP locks, and a virtual serial line.

#include <cstdint>

namespace plat {

// Line settings as the serial port object wants them in force.
struct LineFormat {
    uint32_t baud = 9600;
    char parity = 'N';  // 'N', 'E', 'O', 'M', 'S'
    int dataBits = 8;
    int stopBits = 1;  // 1 or 2
    bool operator==(const LineFormat&) const = default;
};

// Modem status bits returned by GetModemStatus (same meaning as the classic MS_*_ON).
enum : uint32_t {
    kModemCts = 0x0010,
    kModemDsr = 0x0020,
    kModemRing = 0x0040,
    kModemRlsd = 0x0080,
};

// One open serial device. Owned by whoever opened it; closing is destruction.
// Raw 8-bit, no flow control, non-blocking reads.
class SerialDevice {
  public:
    virtual ~SerialDevice() = default;

    // Puts the format in force. Bytes already written leave at the rate that was in
    // force when they were written (the output is drained first).
    virtual bool SetFormat(const LineFormat& format) = 0;

    // Bytes waiting in the receive queue; -1 when the device failed or is gone.
    virtual int BytesAvailable() = 0;
    // Takes at most max waiting bytes without waiting; -1 on failure.
    virtual int Read(void* buffer, int max) = 0;
    // Hands all len bytes to the driver (blocking until it took them); false on failure.
    virtual bool Write(const void* data, int len) = 0;

    virtual bool PurgeInput() = 0;
    virtual bool PurgeOutput() = 0;

    // Devices without modem lines (ptys) refuse these; callers treat that as harmless.
    virtual bool SetDtr(bool on) = 0;
    virtual bool SetRts(bool on) = 0;
    virtual bool GetModemStatus(uint32_t* status) = 0;

    // Blocks until input is waiting, the device is gone, or timeoutMs passed.
    // Returns true when input is waiting. Never spins.
    virtual bool WaitReadable(uint32_t timeoutMs) = 0;

    // True once the device has disappeared (USB unplugged, pty peer closed).
    virtual bool IsGone() = 0;
};

}  // namespace plat

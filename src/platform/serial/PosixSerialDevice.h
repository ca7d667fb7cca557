#pragma once

#include <memory>

struct termios2;

#include "platform/serial/SerialDevice.h"
#include "platform/serial/UucpLock.h"

namespace plat {

// A serial device on a termios file descriptor. Owns the descriptor (opened non-blocking)
// and the lock file that guards it; closing drops both.
class PosixSerialDevice : public SerialDevice {
  public:
    PosixSerialDevice(int fd, std::unique_ptr<UucpLock> lock);
    ~PosixSerialDevice() override;
    PosixSerialDevice(const PosixSerialDevice&) = delete;
    PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

    // Puts the line into raw mode at the speed it already has: no echo, no line editing,
    // no flow control, reads that never wait. False when the descriptor is not a tty. The
    // settings the line had before are put back when the device is closed.
    bool MakeRaw();

    bool SetFormat(const LineFormat& format) override;
    int BytesAvailable() override;
    int Read(void* buffer, int max) override;
    bool Write(const void* data, int len) override;
    bool PurgeInput() override;
    bool PurgeOutput() override;
    bool SetDtr(bool on) override;
    bool SetRts(bool on) override;
    bool GetModemStatus(uint32_t* status) override;
    bool WaitReadable(uint32_t timeoutMs) override;
    bool IsGone() override;

  private:
    // Records the device as gone when errno says it went away; returns false for chaining.
    bool Failed();
    // Checks, without waiting, whether the line was hung up.
    bool CheckHangup();
    bool ModemLine(int bit, bool on);

    int m_fd;
    std::unique_ptr<UucpLock> m_lock;
    bool m_gone = false;
    std::unique_ptr<termios2> m_original;
};

}  // namespace plat

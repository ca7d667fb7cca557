#pragma once

#include <memory>

#include "platform/serial/SerialDeviceWrapper.h"
#include "trace/SerialTrace.h"

// A serial device that logs to a trace every byte written and read, format changes,
// purges, modem lines, the loss of the device and its closing, and otherwise passes every
// call through unchanged. Polls that change nothing (bytes waiting, waits for input) are
// not logged.
class CTraceSerialDevice : public plat::SerialDeviceWrapper {
  public:
    CTraceSerialDevice(std::unique_ptr<plat::SerialDevice> inner, int port, CSerialTrace& trace);
    ~CTraceSerialDevice() override;

    bool SetFormat(const plat::LineFormat& format) override;
    int BytesAvailable() override;
    int Read(void* buffer, int max) override;
    bool Write(const void* data, int len) override;
    bool PurgeInput() override;
    bool PurgeOutput() override;
    bool SetDtr(bool on) override;
    bool SetRts(bool on) override;
    bool IsGone() override;

  private:
    const plat::LineFormat* Format() const { return m_bFormatSet ? &m_format : nullptr; }
    void Result(const std::string& what, bool ok);
    void NoteGone();

    const int m_port;
    CSerialTrace& m_trace;
    plat::LineFormat m_format;
    bool m_bFormatSet = false;
    bool m_bGoneLogged = false;
};

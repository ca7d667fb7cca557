#pragma once

#include <memory>
#include <utility>

#include "platform/serial/SerialDevice.h"

namespace plat {

// A serial device that passes every call to the one it wraps (and owns, or shares with
// whoever keeps it open longer); a decorator derives from it and overrides only what it
// changes or watches.
class SerialDeviceWrapper : public SerialDevice {
  public:
    explicit SerialDeviceWrapper(std::shared_ptr<SerialDevice> target)
        : m_target(std::move(target)) {}

    SerialDevice& target() { return *m_target; }

    bool SetFormat(const LineFormat& format) override { return m_target->SetFormat(format); }
    int BytesAvailable() override { return m_target->BytesAvailable(); }
    int Read(void* buffer, int max) override { return m_target->Read(buffer, max); }
    bool Write(const void* data, int len) override { return m_target->Write(data, len); }
    bool PurgeInput() override { return m_target->PurgeInput(); }
    bool PurgeOutput() override { return m_target->PurgeOutput(); }
    bool SetDtr(bool on) override { return m_target->SetDtr(on); }
    bool SetRts(bool on) override { return m_target->SetRts(on); }
    bool GetModemStatus(uint32_t* status) override { return m_target->GetModemStatus(status); }
    bool WaitReadable(uint32_t timeoutMs) override { return m_target->WaitReadable(timeoutMs); }
    bool IsGone() override { return m_target->IsGone(); }

  protected:
    // Lets go of the wrapped device now (closing it, unless it is shared), before the
    // decorator's own end.
    void CloseTarget() { m_target.reset(); }

  private:
    std::shared_ptr<SerialDevice> m_target;
};

}  // namespace plat

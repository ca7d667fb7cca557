#pragma once

#include <memory>
#include <string>

#include "platform/serial/SerialPortOpener.h"

namespace plat {

// Opens ports through another opener, and keeps the device of the port it opened last open
// until Release() or its end, so that no other program can take the port between two uses:
// its lock and exclusive mode stay in force. What it hands out is a handle on that device:
// the logic opens, sets up and closes it as usual (closing it drops DTR and RTS as the logic
// asks), and a later open of the same port gets a new handle on the same device, its input
// thrown away as a fresh open would. Opening another port gives the held one up. A device
// that has gone (unplugged) is opened afresh.
class HoldingSerialPortOpener : public SerialPortOpener {
  public:
    explicit HoldingSerialPortOpener(SerialPortOpener& target) : m_target(target) {}
    ~HoldingSerialPortOpener() override;

    std::unique_ptr<SerialDevice> Open(int comNumber, OpenReport* report) override;

    // Gives the held device up (it closes once no handle is left).
    void Release();
    // The COM number of the port held, -1 for none.
    int HeldPort() const { return m_held ? m_port : -1; }

  private:
    SerialPortOpener& m_target;
    std::shared_ptr<SerialDevice> m_held;
    int m_port = -1;
    std::string m_device;  // the held port's device, as its open reported it
};

}  // namespace plat

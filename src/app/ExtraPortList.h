#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/serial/SerialPortListWrapper.h"

// The installed ports and one more that exists for this run only (the built-in simulated
// module, a device named on the command line). A device that is installed already keeps
// its COM number; any other takes the lowest COM number that no installed port uses at
// construction. Nothing about it is stored. Should a port plugged in later get the same
// number, the extra port keeps it for this run.
class CExtraPortList : public plat::SerialPortListWrapper {
  public:
    CExtraPortList(plat::SerialPortList& inner, std::string device, std::string description);

    // The extra port's COM number; 0 when every number from 1 to 100 was taken.
    int Number() const { return m_number; }

    std::optional<std::vector<plat::PortEntry>> Enumerate() override;
    std::string DevicePath(int comNumber) override;

  private:
    plat::PortEntry m_entry;
    int m_number = 0;
};

#pragma once

#include <memory>
#include <string>

#include "platform/serial/SerialDevice.h"
#include "platform/serial/SerialPortOpener.h"
#include "trace/SerialTrace.h"

// Opens ports through another opener and hands out devices that log everything done with
// them to a trace. The devices behave exactly like the ones they wrap.
class CTraceSerialPortOpener : public plat::SerialPortOpener {
  public:
    CTraceSerialPortOpener(plat::SerialPortOpener& inner, CSerialTrace& trace);

    std::unique_ptr<plat::SerialDevice> Open(int comNumber, plat::OpenReport* report) override;

  private:
    plat::SerialPortOpener& m_inner;
    CSerialTrace& m_trace;
};

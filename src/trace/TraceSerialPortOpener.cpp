/*
 * Opens a port through the inner opener and, when that succeeds, wraps the device so every later
 * call on it is traced. The open itself is logged as opened, or as failed with the inner report's
 * reason when there is one. The caller's report, if given, receives the inner report.
 */
#include "trace/TraceSerialPortOpener.h"

#include "platform/serial/SerialPortOpener.h"
#include "trace/TraceSerialDevice.h"

CTraceSerialPortOpener::CTraceSerialPortOpener(plat::SerialPortOpener& inner, CSerialTrace& trace)
    : m_inner(inner), m_trace(trace) {}

std::unique_ptr<plat::SerialDevice> CTraceSerialPortOpener::Open(int comNumber,
                                                                 plat::OpenReport* report) {
    plat::OpenReport result;
    std::unique_ptr<plat::SerialDevice> device = m_inner.Open(comNumber, &result);
    if (report)
        *report = result;
    if (!device) {
        const std::string& reason = result.why;
        m_trace.Event(comNumber, "open failed" + (reason.empty() ? "" : ": " + reason));
        return nullptr;
    }
    m_trace.Opened(comNumber);
    return std::make_unique<CTraceSerialDevice>(std::move(device), comNumber, m_trace);
}

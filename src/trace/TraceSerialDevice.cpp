/*
 * Passes each call to the wrapped device, returns its result unchanged and tells the shared trace
 * what happened, under one port number. Bytes read and written are logged with the format last
 * asked for, or with none before any SetFormat. Other calls become one event line, ending in
 * "(failed)" on failure. Failures and negative counts lead to NoteGone, which logs a loss once.
 * The destructor closes the target before the trace hears that the port closed.
 */
#include "trace/TraceSerialDevice.h"

#include <string>

CTraceSerialDevice::CTraceSerialDevice(std::unique_ptr<plat::SerialDevice> inner, int port,
                                       CSerialTrace& trace)
    : SerialDeviceWrapper(std::move(inner)), m_port(port), m_trace(trace) {}

CTraceSerialDevice::~CTraceSerialDevice() {
    CloseTarget();
    m_trace.Closed(m_port);
}

void CTraceSerialDevice::Result(const std::string& what, bool ok) {
    m_trace.Event(m_port, ok ? what : what + " (failed)");
}

void CTraceSerialDevice::NoteGone() {
    // A failure alone is not taken as a loss: the target must say it is gone, and the flag keeps
    // the loss to a single line.
    if (m_bGoneLogged || !target().IsGone())
        return;
    m_bGoneLogged = true;
    m_trace.Gone(m_port);
}

bool CTraceSerialDevice::SetFormat(const plat::LineFormat& format) {
    const bool ok = target().SetFormat(format);
    // The logic goes on at this format either way; bytes are logged at what it asked for.
    m_format = format;
    m_bFormatSet = true;
    Result("format " + CSerialTrace::FormatText(format), ok);
    return ok;
}

int CTraceSerialDevice::BytesAvailable() {
    const int n = target().BytesAvailable();
    if (n < 0)
        NoteGone();
    return n;
}

int CTraceSerialDevice::Read(void* buffer, int max) {
    const int n = target().Read(buffer, max);
    // A read of zero bytes logs nothing.
    if (n > 0)
        m_trace.Read(m_port, Format(), static_cast<const uint8_t*>(buffer), static_cast<size_t>(n));
    else if (n < 0)
        Result("read", false);
    if (n < 0)
        NoteGone();
    return n;
}

bool CTraceSerialDevice::Write(const void* data, int len) {
    const bool ok = target().Write(data, len);
    m_trace.Written(m_port, Format(), static_cast<const uint8_t*>(data),
                    len > 0 ? static_cast<size_t>(len) : 0, ok);
    if (!ok)
        NoteGone();
    return ok;
}

bool CTraceSerialDevice::PurgeInput() {
    // What is thrown away is worth knowing: a Base that answered when it should not have.
    const int waiting = target().BytesAvailable();
    const bool ok = target().PurgeInput();
    std::string what = "purge input";
    if (waiting > 0)
        what += " (" + std::to_string(waiting) + (waiting == 1 ? " byte" : " bytes") + " dropped)";
    Result(what, ok);
    return ok;
}

bool CTraceSerialDevice::PurgeOutput() {
    const bool ok = target().PurgeOutput();
    Result("purge output", ok);
    return ok;
}

bool CTraceSerialDevice::SetDtr(bool on) {
    const bool ok = target().SetDtr(on);
    Result(on ? "DTR on" : "DTR off", ok);
    return ok;
}

bool CTraceSerialDevice::SetRts(bool on) {
    const bool ok = target().SetRts(on);
    Result(on ? "RTS on" : "RTS off", ok);
    return ok;
}

bool CTraceSerialDevice::IsGone() {
    const bool gone = target().IsGone();
    if (gone)
        NoteGone();
    return gone;
}

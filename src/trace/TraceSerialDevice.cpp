#include "trace/TraceSerialDevice.h"

#include <string>

CTraceSerialDevice::CTraceSerialDevice(std::unique_ptr<plat::SerialDevice> inner, int port,
                                       CSerialTrace& trace)
    : m_inner(std::move(inner)), m_port(port), m_trace(trace) {}

CTraceSerialDevice::~CTraceSerialDevice() {
    m_inner.reset();
    m_trace.Closed(m_port);
}

void CTraceSerialDevice::Result(const std::string& what, bool ok) {
    m_trace.Event(m_port, ok ? what : what + " (failed)");
}

void CTraceSerialDevice::NoteGone() {
    if (m_bGoneLogged || !m_inner->IsGone())
        return;
    m_bGoneLogged = true;
    m_trace.Gone(m_port);
}

bool CTraceSerialDevice::SetFormat(const plat::LineFormat& format) {
    const bool ok = m_inner->SetFormat(format);
    // The logic goes on at this format either way; bytes are logged at what it asked for.
    m_format = format;
    m_bFormatSet = true;
    Result("format " + CSerialTrace::FormatText(format), ok);
    return ok;
}

int CTraceSerialDevice::BytesAvailable() {
    const int n = m_inner->BytesAvailable();
    if (n < 0)
        NoteGone();
    return n;
}

int CTraceSerialDevice::Read(void* buffer, int max) {
    const int n = m_inner->Read(buffer, max);
    if (n > 0)
        m_trace.Read(m_port, Format(), static_cast<const uint8_t*>(buffer), static_cast<size_t>(n));
    else if (n < 0)
        Result("read", false);
    if (n < 0)
        NoteGone();
    return n;
}

bool CTraceSerialDevice::Write(const void* data, int len) {
    const bool ok = m_inner->Write(data, len);
    m_trace.Written(m_port, Format(), static_cast<const uint8_t*>(data),
                    len > 0 ? static_cast<size_t>(len) : 0, ok);
    if (!ok)
        NoteGone();
    return ok;
}

bool CTraceSerialDevice::PurgeInput() {
    // What is thrown away is worth knowing: a Base that answered when it should not have.
    const int waiting = m_inner->BytesAvailable();
    const bool ok = m_inner->PurgeInput();
    std::string what = "purge input";
    if (waiting > 0)
        what += " (" + std::to_string(waiting) + (waiting == 1 ? " byte" : " bytes") + " dropped)";
    Result(what, ok);
    return ok;
}

bool CTraceSerialDevice::PurgeOutput() {
    const bool ok = m_inner->PurgeOutput();
    Result("purge output", ok);
    return ok;
}

bool CTraceSerialDevice::SetDtr(bool on) {
    const bool ok = m_inner->SetDtr(on);
    Result(on ? "DTR on" : "DTR off", ok);
    return ok;
}

bool CTraceSerialDevice::SetRts(bool on) {
    const bool ok = m_inner->SetRts(on);
    Result(on ? "RTS on" : "RTS off", ok);
    return ok;
}

bool CTraceSerialDevice::GetModemStatus(uint32_t* status) {
    return m_inner->GetModemStatus(status);
}

bool CTraceSerialDevice::WaitReadable(uint32_t timeoutMs) {
    return m_inner->WaitReadable(timeoutMs);
}

bool CTraceSerialDevice::IsGone() {
    const bool gone = m_inner->IsGone();
    if (gone)
        NoteGone();
    return gone;
}

/*
 * Implements the in-process serial line: Open hands out a Device handle bound to the line, and the
 * handle's calls read and change the line's shared state (receive queue, format, modem lines,
 * wire-free times), with Record logging each host action. With wire time on, DeliverToDevice and
 * DeviceSend schedule one clock event per byte, each carrying the generation counters current when
 * it was made, so a close, disconnect or output purge that bumps a counter makes those events do
 * nothing. The line and its handle point at each other, and whichever is destroyed first clears
 * the other's link.
 */
#include "platform/serial/VirtualSerialLine.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace plat {

namespace {

// Stop bits may only be 1 or 2, and parity must be one of the five listed letters.
bool IsValidFormat(const LineFormat& f) {
    static const std::string kParities = "NEOMS";
    return f.baud > 0 && f.dataBits >= 5 && f.dataBits <= 8 &&
           (f.stopBits == 1 || f.stopBits == 2) && kParities.find(f.parity) != std::string::npos;
}

}  // namespace

// The host's handle: Usable needs both a live line (m_line, cleared when the line is destroyed)
// and no Disconnect (m_gone), so once either happens every call fails or returns -1.
class VirtualSerialLine::Device : public SerialDevice {
  public:
    explicit Device(VirtualSerialLine* line) : m_line(line) {}
    ~Device() override {
        if (m_line)
            m_line->HostClosed();
    }

    bool SetFormat(const LineFormat& format) override {
        if (!Usable() || !IsValidFormat(format))
            return false;
        // Waits for queued output to leave first. At 9600 baud one byte takes 10000/9600 ≈ 1.042
        // ms, so after writing 10 bytes at t=0 m_txFreeAt is ≈ 10.42 and the clock advances
        // ceil(10.42) = 11 ms.
        if (m_line->m_wireTime)
            m_line->m_clock.Advance(m_line->DelayUntil(m_line->m_txFreeAt));
        if (!Usable())  // the device may have gone while the output drained
            return false;
        m_line->m_format = format;
        m_line->Record(Event::Format);
        return true;
    }

    // -1 tells an unusable handle apart from an empty queue.
    int BytesAvailable() override { return Usable() ? static_cast<int>(m_line->m_rx.size()) : -1; }

    int Read(void* buffer, int max) override {
        if (!Usable() || max < 0 || (buffer == nullptr && max > 0))
            return -1;
        auto& rx = m_line->m_rx;
        // Takes up to max bytes from the front; max 0 with a null buffer returns 0.
        const size_t n = std::min(rx.size(), static_cast<size_t>(max));
        std::copy_n(rx.begin(), n, static_cast<uint8_t*>(buffer));
        rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<int>(n);
    }

    bool Write(const void* data, int len) override {
        if (!Usable() || len < 0 || (data == nullptr && len > 0))
            return false;
        const auto* p = static_cast<const uint8_t*>(data);
        // Recorded before delivery, so the event carries the write's virtual time and format, not
        // the arrival time.
        m_line->Record(Event::Write, std::vector<uint8_t>(p, p + len));
        m_line->DeliverToDevice(p, static_cast<size_t>(len), m_line->m_format);
        return true;
    }

    bool PurgeInput() override {
        if (!Usable())
            return false;
        m_line->m_rx.clear();
        m_line->Record(Event::PurgeInput);
        return true;
    }

    bool PurgeOutput() override {
        if (!Usable())
            return false;
        // Bytes already scheduled see a changed txGeneration and are dropped; freeing the wire now
        // keeps the next write from queueing behind discarded bytes.
        ++m_line->m_txGeneration;
        m_line->m_txFreeAt = static_cast<double>(m_line->m_clock.Elapsed());
        m_line->Record(Event::PurgeOutput);
        return true;
    }

    bool SetDtr(bool on) override {
        // Without modem control this fails and nothing is recorded.
        if (!Usable() || !m_line->m_modemControl)
            return false;
        m_line->m_dtr = on;
        m_line->Record(Event::Dtr, {}, on);
        return true;
    }

    bool SetRts(bool on) override {
        if (!Usable() || !m_line->m_modemControl)
            return false;
        m_line->m_rts = on;
        m_line->Record(Event::Rts, {}, on);
        return true;
    }

    bool GetModemStatus(uint32_t* status) override {
        if (!Usable() || status == nullptr)
            return false;
        *status = m_line->m_modemStatus;
        return true;
    }

    bool WaitReadable(uint32_t timeoutMs) override {
        if (!Usable())
            return false;
        // The wait ends early once bytes arrive or the handle stops being usable.
        m_line->m_clock.AdvanceUntil(timeoutMs,
                                     [this] { return !Usable() || !m_line->m_rx.empty(); });
        return Usable() && !m_line->m_rx.empty();
    }

    bool IsGone() override { return !Usable(); }

  private:
    friend class VirtualSerialLine;
    bool Usable() const { return m_line != nullptr && !m_gone; }

    VirtualSerialLine* m_line;
    bool m_gone = false;
};

VirtualSerialLine::VirtualSerialLine(VirtualClock& clock) : m_clock(clock) {}

VirtualSerialLine::~VirtualSerialLine() {
    // The surviving handle then reports gone, and its destructor skips HostClosed.
    if (m_device)
        m_device->m_line = nullptr;
}

void VirtualSerialLine::AddPort(int comNumber, std::string device) {
    // emplace leaves an existing entry for the same COM number unchanged.
    m_ports.emplace(comNumber, Port{std::move(device)});
}

void VirtualSerialLine::SetHeld(int comNumber, bool held) {
    // Clearing the hold also clears any refusal set through SetRefusal.
    SetRefusal(comNumber, held ? OpenReport::Refusal::kInUse : OpenReport::Refusal::kNone);
}

void VirtualSerialLine::SetRefusal(int comNumber, OpenReport::Refusal refusal) {
    auto it = m_ports.find(comNumber);
    // Unknown COM numbers are ignored.
    if (it != m_ports.end())
        it->second.refusal = refusal;
}

std::unique_ptr<SerialDevice> VirtualSerialLine::Open(int comNumber, OpenReport* report) {
    using Refusal = OpenReport::Refusal;
    OpenReport ignored;
    OpenReport& result = report ? *report : ignored;
    // Reset so a caller's report holds no fields from an earlier open.
    result = {};
    const std::string name = "COM" + std::to_string(comNumber);
    auto it = m_ports.find(comNumber);
    // After Disconnect every port reports missing, whatever its own refusal.
    if (it == m_ports.end() || m_gone) {
        result.refusal = Refusal::kMissing;
        result.why = name + " does not exist.";
        return nullptr;
    }
    // Set for refused opens too, unlike the unknown-port case.
    result.device = it->second.device;
    // An open line refuses any second open as in use, even of another COM number.
    const Refusal refusal = m_open ? Refusal::kInUse : it->second.refusal;
    switch (refusal) {
        case Refusal::kNone:
            break;
        case Refusal::kInUse:
            result.why = name + " is in use by another program.";
            break;
        case Refusal::kPermission:
            result.why = "You may not open " + name + ".";
            break;
        case Refusal::kMissing:
            result.why = name + " does not exist.";
            break;
        case Refusal::kNotSerial:
            result.why = name + " is not a serial device.";
            break;
        case Refusal::kFailed:
            result.why = name + " cannot be opened: Input/output error.";
            break;
    }
    if (refusal != Refusal::kNone) {
        result.refusal = refusal;
        return nullptr;
    }
    auto device = std::make_unique<Device>(this);
    m_device = device.get();
    m_open = true;
    m_openPort = comNumber;
    m_rx.clear();
    // Both wires start free now, so wire times left from an earlier session do not delay this one.
    m_txFreeAt = m_rxFreeAt = static_cast<double>(m_clock.Elapsed());
    Record(Event::Open);
    if (onOpenChanged)
        onOpenChanged(true);
    return device;
}

void VirtualSerialLine::HostClosed() {
    // Recorded before m_openPort is reset, so the Close event still names the port.
    Record(Event::Close);
    m_device = nullptr;
    m_open = false;
    m_openPort = 0;
    // Makes per-byte events still pending in both directions do nothing.
    ++m_generation;
    m_rx.clear();
    m_dtr = m_rts = false;
    if (onOpenChanged)
        onOpenChanged(false);
}

void VirtualSerialLine::Record(Event::Kind kind, std::vector<uint8_t> bytes, bool level) {
    m_events.push_back(
        Event{kind, m_clock.Elapsed(), m_format, std::move(bytes), level, m_openPort});
}

std::vector<VirtualSerialLine::Event> VirtualSerialLine::writes() const {
    std::vector<Event> out;
    std::copy_if(m_events.begin(), m_events.end(), std::back_inserter(out),
                 [](const Event& e) { return e.kind == Event::Write; });
    return out;
}

std::vector<uint8_t> VirtualSerialLine::writtenBytes() const {
    std::vector<uint8_t> out;
    for (const Event& e : m_events) {
        if (e.kind == Event::Write)
            out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
    return out;
}

double VirtualSerialLine::ByteTimeMs() const {
    // Ten bit times per byte whatever the data bits, parity or stop bits: 9600 baud gives ≈ 1.042
    // ms, 115200 gives ≈ 0.087 ms.
    return 10.0 * 1000.0 / static_cast<double>(m_format.baud);
}

uint64_t VirtualSerialLine::DelayUntil(double atMs) const {
    const double now = static_cast<double>(m_clock.Elapsed());
    // The tolerance keeps a byte that ends exactly on a millisecond from slipping to the next
    // one through rounding of the accumulated byte times.
    const double delay = std::ceil(atMs - now - 1e-6);
    // Times already past give 0.
    return delay > 0 ? static_cast<uint64_t>(delay) : 0;
}

void VirtualSerialLine::DeliverToDevice(const uint8_t* data, size_t len, const LineFormat& format) {
    if (len == 0)
        return;
    // Without wire time the whole buffer reaches the device in one call at write time.
    if (!m_wireTime) {
        if (onHostBytes)
            onHostBytes(data, len, format);
        return;
    }
    const double byteMs = ByteTimeMs();
    // New bytes queue behind bytes still on the wire.
    const double start = std::max(static_cast<double>(m_clock.Elapsed()), m_txFreeAt);
    std::weak_ptr<int> alive = m_alive;
    for (size_t i = 0; i < len; ++i) {
        // Each byte is handed over at the end of its own slot: from t=0 at 9600 baud, at 1.042,
        // 2.083 and 3.125 ms, that is, at 2, 3 and 4 ms.
        const double at = start + static_cast<double>(i + 1) * byteMs;
        m_clock.Schedule(DelayUntil(at), [this, alive, gen = m_generation, txGen = m_txGeneration,
                                          b = data[i], format] {
            // Dropped if the line is destroyed, the port closed or disconnected, or output purged
            // since scheduling.
            if (alive.expired() || gen != m_generation || txGen != m_txGeneration)
                return;
            if (onHostBytes)
                onHostBytes(&b, 1, format);
        });
    }
    m_txFreeAt = start + static_cast<double>(len) * byteMs;
}

void VirtualSerialLine::DeviceSend(const std::vector<uint8_t>& bytes) {
    DeviceSend(bytes.data(), bytes.size());
}

void VirtualSerialLine::DeviceSend(const uint8_t* data, size_t len) {
    // Nobody listens on a closed or dead port: the bytes are lost.
    if (!m_device || m_device->m_gone || len == 0)
        return;
    // Without wire time the bytes are readable at once.
    if (!m_wireTime) {
        m_rx.insert(m_rx.end(), data, data + len);
        return;
    }
    const double byteMs = ByteTimeMs();
    // The device-to-host wire has its own free time, so both directions run at once.
    const double start = std::max(static_cast<double>(m_clock.Elapsed()), m_rxFreeAt);
    std::weak_ptr<int> alive = m_alive;
    for (size_t i = 0; i < len; ++i) {
        const double at = start + static_cast<double>(i + 1) * byteMs;
        m_clock.Schedule(DelayUntil(at), [this, alive, gen = m_generation, b = data[i]] {
            // Only close or disconnect drop these; PurgeOutput leaves replies in flight.
            if (alive.expired() || gen != m_generation)
                return;
            m_rx.push_back(b);
        });
    }
    m_rxFreeAt = start + static_cast<double>(len) * byteMs;
}

void VirtualSerialLine::Disconnect() {
    // Set even with no handle open, so later opens report the port missing.
    m_gone = true;
    if (m_device) {
        m_device->m_gone = true;
        ++m_generation;
        m_rx.clear();
    }
}

void VirtualSerialLine::Reconnect() {
    // A handle already marked gone stays gone, and until it is destroyed m_open stays set, so a
    // new Open is refused as in use.
    m_gone = false;
}

}  // namespace plat

#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/VirtualClock.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/SerialPortOpener.h"

namespace plat {

// A serial line inside the process, under a VirtualClock: the host side is a
// SerialPortOpener (and the SerialDevice it opens), the device side is this object. It
// records everything the host does with the virtual time and the line format in force, and
// lets a test or a simulated device answer.
//
// Wire time (off by default): each byte takes 10 bit times at the rate in force. Host
// writes return at once (the driver queues them) and reach the device byte by byte as they
// leave the wire; SetFormat first waits until the bytes already written have left. Device
// replies likewise reach the host's receive queue only once they have crossed the wire.
// Times on the wire are fractional; a byte is handed over at the first whole virtual
// millisecond at or after the moment its last bit has left.
//
// One host handle at a time: opening while the line is open fails as if another program held
// the port. Closing (destroying the handle) drops DTR and RTS, empties the receive queue and
// discards bytes still in flight either way. The line may be destroyed first: events it left
// on the clock then do nothing, and a handle that outlives it reports gone.
class VirtualSerialLine : public SerialPortOpener {
  public:
    struct Event {
        enum Kind { Open, Close, Write, Format, Dtr, Rts, PurgeInput, PurgeOutput };
        Kind kind;
        uint64_t time;               // VirtualClock::Elapsed() when the host did it
        LineFormat format;           // in force after the event
        std::vector<uint8_t> bytes;  // Write
        bool level = false;          // Dtr, Rts
        int port = 0;
    };

    explicit VirtualSerialLine(VirtualClock& clock);
    ~VirtualSerialLine() override;

    // Ports that exist; Open of any other COM number fails. `device` is the device an open
    // reports it reached. A held port fails like one that another program has open.
    void AddPort(int comNumber, std::string device = {});
    void SetHeld(int comNumber, bool held);
    // Every open of the port fails this way (kNone: opens again), as a real device may
    // refuse it.
    void SetRefusal(int comNumber, OpenReport::Refusal refusal);

    std::unique_ptr<SerialDevice> Open(int comNumber, OpenReport* report) override;

    // Host side, as recorded.
    const std::vector<Event>& events() const { return m_events; }
    // Only the Write events, for checking bytes, rates and gaps.
    std::vector<Event> writes() const;
    // Every byte the host wrote, concatenated.
    std::vector<uint8_t> writtenBytes() const;
    bool isOpen() const { return m_open; }
    int openPort() const { return m_openPort; }
    LineFormat format() const { return m_format; }
    bool dtr() const { return m_dtr; }
    bool rts() const { return m_rts; }
    size_t hostPending() const { return m_rx.size(); }
    void ClearEvents() { m_events.clear(); }

    // Device side.
    // Called as host bytes reach the device (at write time, or byte by byte with wire time),
    // with the format they were sent at.
    std::function<void(const uint8_t* data, size_t len, const LineFormat& format)> onHostBytes;
    // Called when the host opens or closes the port.
    std::function<void(bool open)> onOpenChanged;
    // Bytes from the device to the host: now, or after crossing the wire with wire time.
    void DeviceSend(const std::vector<uint8_t>& bytes);
    void DeviceSend(const uint8_t* data, size_t len);
    // The device disappears: the open handle reports gone, reads and writes fail; opening
    // the port again fails until Reconnect.
    void Disconnect();
    void Reconnect();

    // Modem status bits (kModemCts...) the host reads; 0 until set.
    void SetModemStatus(uint32_t bits) { m_modemStatus = bits; }
    // Whether the host may set DTR and RTS; off, SetDtr/SetRts fail like on a pty and are
    // not recorded.
    void SetModemControl(bool supported) { m_modemControl = supported; }

    void SetWireTime(bool on) { m_wireTime = on; }
    // Time one byte takes on the wire at the format in force, in ms (fractional).
    double ByteTimeMs() const;

    VirtualClock& clock() { return m_clock; }

  private:
    class Device;
    friend class Device;

    void HostClosed();
    void DeliverToDevice(const uint8_t* data, size_t len, const LineFormat& format);
    void Record(Event::Kind kind, std::vector<uint8_t> bytes = {}, bool level = false);
    // Delay in whole ms from now until virtual time atMs (fractional) has been reached.
    uint64_t DelayUntil(double atMs) const;

    VirtualClock& m_clock;
    struct Port {
        std::string device;
        OpenReport::Refusal refusal = OpenReport::Refusal::kNone;  // kInUse: held
    };
    std::map<int, Port> m_ports;  // by COM number
    std::vector<Event> m_events;
    std::deque<uint8_t> m_rx;  // host receive queue
    bool m_open = false;
    int m_openPort = 0;
    bool m_gone = false;
    bool m_dtr = false, m_rts = false;
    LineFormat m_format;
    bool m_wireTime = false;
    double m_txFreeAt = 0;        // virtual ms when the host->device wire is free
    double m_rxFreeAt = 0;        // virtual ms when the device->host wire is free
    uint64_t m_generation = 0;    // bumps at close, so bytes in flight to a closed port vanish
    uint64_t m_txGeneration = 0;  // bumps at PurgeOutput too, dropping bytes still on the wire
    Device* m_device = nullptr;   // the open handle, if any
    uint32_t m_modemStatus = 0;
    bool m_modemControl = true;
    // Events scheduled on the clock hold a weak reference, so they do nothing after the line
    // is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace plat

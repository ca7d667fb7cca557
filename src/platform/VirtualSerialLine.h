#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/SerialDevice.h"
#include "platform/VirtualClock.h"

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

    // Ports that exist; Open of any other COM number fails. A held port fails like one that
    // another program has open.
    void AddPort(int comNumber);
    void SetHeld(int comNumber, bool held);

    std::unique_ptr<SerialDevice> Open(int comNumber, std::string* why) override;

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

    void SetWireTime(bool on) { m_wireTime = on; }
    // Time one byte takes on the wire at the format in force, in ms (fractional).
    double ByteTimeMs() const;

    VirtualClock& clock() { return m_clock; }

  private:
    class Device;
    friend class Device;

    VirtualClock& m_clock;
    std::map<int, bool> m_ports;  // COM number -> held
    std::vector<Event> m_events;
    std::deque<uint8_t> m_rx;  // host receive queue
    bool m_open = false;
    int m_openPort = 0;
    bool m_gone = false;
    bool m_dtr = false, m_rts = false;
    LineFormat m_format;
    bool m_wireTime = false;
    double m_txFreeAt = 0;      // virtual ms when the host->device wire is free
    double m_rxFreeAt = 0;      // virtual ms when the device->host wire is free
    uint64_t m_generation = 0;  // bumps at close, so bytes in flight to a closed port vanish
};

}  // namespace plat

/*
 * Drives a scripted device: the host's bytes go to a SimBase, and each new Base command it
 * records, like each payload it reports, takes one script step. Each step schedules its bytes on
 * the line's clock after the step's delay. The shared alive flag keeps replies scheduled before
 * destruction from reaching the line.
 */
#include "ScriptedDevice.h"

namespace fuzz {
namespace {

constexpr uint64_t kLongestDelayMs = 127 * 32;

uint64_t DelayMs(uint8_t d) {
    // A byte below 128 is milliseconds as it stands; 200 gives (200 - 128) * 32 = 2304 ms, and 255
    // gives the longest, 4064 ms.
    return d < 128 ? d : uint64_t{d - 128u} * 32;
}

}  // namespace

ScriptedDevice::ScriptedDevice(plat::VirtualSerialLine& line, const uint8_t* data, size_t size)
    : m_line(line), m_data(data), m_size(size), m_base(m_options, m_scheduler) {
    m_base.onPayload = [this](const uint8_t*, size_t, uint64_t) { Step(); };
    m_line.onHostBytes = [this](const uint8_t* bytes, size_t len, const plat::LineFormat& f) {
        m_base.Feed(bytes, len, f, m_line.clock().Elapsed());
        if (m_base.commands().size() > m_commands) {
            m_commands = m_base.commands().size();
            Step();
        }
    };
}

ScriptedDevice::~ScriptedDevice() {
    *m_alive = false;
    m_line.onHostBytes = nullptr;
}

uint64_t ScriptedDevice::LongestScriptMs() const {
    // Each step uses at least two bytes, so at most size / 2 steps run, plus one, each waiting at
    // most kLongestDelayMs.
    return (m_size / 2 + 1) * kLongestDelayMs;
}

void ScriptedDevice::Step() {
    if (m_pos + 2 > m_size) {
        m_pos = m_size;
        return;
    }
    const uint64_t delay = DelayMs(m_data[m_pos]);
    size_t len = m_data[m_pos + 1] & 0x1F;
    m_pos += 2;
    // A final step whose length runs past the data sends only the bytes that are left.
    if (len > m_size - m_pos)
        len = m_size - m_pos;
    std::vector<uint8_t> bytes(m_data + m_pos, m_data + m_pos + len);
    m_pos += len;
    if (bytes.empty())
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_line.clock().Schedule(delay, [this, alive, bytes] {
        if (auto live = alive.lock(); live && *live)
            m_line.DeviceSend(bytes);
    });
}

}  // namespace fuzz

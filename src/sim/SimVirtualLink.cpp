/*
 * Binds a SimModule to a virtual serial line and its virtual clock. Host bytes go to the module,
 * module output goes out through DeviceSend, and after each entry into the module Reschedule keeps
 * exactly one clock event pending, at the module's next deadline, or none.
 */
#include "sim/SimVirtualLink.h"

namespace sim {

SimVirtualLink::SimVirtualLink(plat::VirtualSerialLine& line, SimModule& module)
    : m_line(line), m_module(module) {
    m_line.onHostBytes = [this](const uint8_t* data, size_t len, const plat::LineFormat& f) {
        m_module.OnHostBytes(data, len, f, m_line.clock().Elapsed());
        Reschedule();
    };
    m_module.onSend = [this](const std::vector<uint8_t>& bytes) { m_line.DeviceSend(bytes); };
    m_module.onDisconnect = [this] { Disconnect(); };
    m_module.onReconnect = [this] { m_line.Reconnect(); };
}

SimVirtualLink::~SimVirtualLink() {
    if (m_wakeAt)
        m_line.clock().Cancel(m_wakeId);
    m_line.onHostBytes = nullptr;
    m_module.onSend = nullptr;
    m_module.onDisconnect = nullptr;
    m_module.onReconnect = nullptr;
}

void SimVirtualLink::PowerOn() {
    m_module.PowerOn(m_line.clock().Elapsed());
    Reschedule();
}

void SimVirtualLink::Disconnect() {
    m_line.Disconnect();
    m_module.LineLost();
    Reschedule();
}

void SimVirtualLink::Reschedule() {
    const auto due = m_module.NextDeadline();
    // An unchanged deadline keeps the event already scheduled.
    if (due == m_wakeAt)
        return;
    if (m_wakeAt)
        m_line.clock().Cancel(m_wakeId);
    m_wakeAt = due;
    if (!due)
        return;
    const uint64_t now = m_line.clock().Elapsed();
    // The clock takes a delay: deadline 120 at clock 100 schedules in 20; a passed deadline
    // schedules in 0.
    m_wakeId = m_line.clock().Schedule(*due > now ? *due - now : 0, [this] { Wake(); });
}

void SimVirtualLink::Wake() {
    // Cleared first because this event has fired; otherwise Reschedule could see the same deadline
    // and post no new event.
    m_wakeAt.reset();
    m_module.OnTime(m_line.clock().Elapsed());
    Reschedule();
}

}  // namespace sim

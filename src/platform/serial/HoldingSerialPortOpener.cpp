/*
 * Keeps one device from the target opener in a shared pointer and hands out a wrapper on it at
 * every open, so the device stays open between uses until Release or the opener's end.
 */
#include "platform/serial/HoldingSerialPortOpener.h"

#include <utility>

#include "platform/serial/SerialDeviceWrapper.h"

namespace plat {

HoldingSerialPortOpener::~HoldingSerialPortOpener() {
    Release();
}

std::unique_ptr<SerialDevice> HoldingSerialPortOpener::Open(int comNumber, OpenReport* report) {
    // A different port or a vanished device gives the held one up before a new open.
    if (m_held && (comNumber != m_port || m_held->IsGone()))
        Release();
    if (m_held) {
        // Pending input is discarded as a fresh open would do.
        m_held->PurgeInput();
        if (report)
            *report = OpenReport{OpenReport::Refusal::kNone, {}, m_device};
    } else {
        OpenReport opened;
        std::unique_ptr<SerialDevice> device = m_target.Open(comNumber, &opened);
        if (report)
            *report = opened;
        if (!device)
            return nullptr;
        m_held = std::move(device);
        m_port = comNumber;
        m_device = opened.device;
    }
    return std::make_unique<SerialDeviceWrapper>(m_held);
}

void HoldingSerialPortOpener::Release() {
    m_held.reset();
    m_port = -1;
}

}  // namespace plat

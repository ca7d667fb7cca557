#include "sim/SimModule.h"

#include <algorithm>
#include <sstream>

namespace sim {
namespace {

const char* StateName(SimBootLoader::State state) {
    switch (state) {
        case SimBootLoader::State::Off:
            return "not started";
        case SimBootLoader::State::Started:
            return "waiting for identification";
        case SimBootLoader::State::Transfer:
            return "receiving pages";
        case SimBootLoader::State::Done:
            return "update complete";
        case SimBootLoader::State::Gone:
            return "line lost";
    }
    return "?";
}

}  // namespace

SimModule::SimModule(SimOptions options)
    : m_options(std::move(options)),
      m_base(m_options, m_scheduler),
      m_loader(m_options, m_scheduler) {
    auto sendOut = [this](const std::vector<uint8_t>& bytes) {
        if (onSend)
            onSend(bytes);
    };
    m_base.send = sendOut;
    m_loader.send = sendOut;
    m_loader.disconnect = [this] {
        if (onDisconnect)
            onDisconnect();
    };
    m_base.onPayload = [this](const uint8_t* data, size_t len, uint64_t nowMs) {
        m_loader.Feed(data, len, nowMs);
    };
}

void SimModule::PowerOn(uint64_t nowMs) {
    m_loader.PowerOn(nowMs);
}

void SimModule::OnHostBytes(const uint8_t* data, size_t len, const plat::LineFormat& format,
                            uint64_t nowMs) {
    m_base.Feed(data, len, format, nowMs);
}

void SimModule::OnTime(uint64_t nowMs) {
    m_base.OnTime(nowMs);
    m_scheduler.RunDue(nowMs);
}

std::optional<uint64_t> SimModule::NextDeadline() const {
    const auto a = m_base.Deadline();
    const auto b = m_scheduler.NextDue();
    if (a && b)
        return std::min(*a, *b);
    return a ? a : b;
}

void SimModule::LineLost() {
    m_loader.LineLost();
}

std::string SimModule::Summary() const {
    std::ostringstream out;
    out << "state: " << StateName(m_loader.state()) << "\n";
    out << "pages accepted: " << m_loader.pagesAccepted() << "\n";
    out << "pages received: " << m_loader.pagesReceived() << "\n";
    out << "resend requests: " << m_loader.resendRequests() << "\n";
    out << "checksum errors: " << m_loader.checksumErrors() << "\n";
    out << "protocol errors: " << m_loader.protocolErrors() << "\n";
    out << "polls: " << m_loader.polls() << "\n";
    out << "good frames: " << m_base.goodFrames() << "\n";
    out << "malformed frames: " << m_base.malformed();
    if (m_base.malformed() > 0) {
        out << " (";
        const char* sep = "";
        for (size_t i = 0; i < kFrameFaultKinds; ++i) {
            const auto fault = static_cast<FrameFault>(i);
            if (m_base.faults(fault) > 0) {
                out << sep << FrameFaultName(fault) << ": " << m_base.faults(fault);
                sep = ", ";
            }
        }
        out << ")";
    }
    out << "\n";
    out << "frames while the link was closed: " << m_base.framesWhileClosed() << "\n";
    out << "image size: " << m_loader.image().size() << "\n";
    out << "base commands:";
    for (const auto& c : m_base.commands())
        out << " [" << BaseCommandName(c.command) << " @" << c.format.baud << "]";
    out << "\n";
    return out.str();
}

}  // namespace sim

/*
 * Plays one or several modules behind a single simulated Base. Host bytes go to the Base, whose
 * frame payloads are fed to the current module's boot loader, and replies from both leave through
 * onSend. A scheduler shared by the Base and every loader runs delayed actions; OnTime advances
 * both, and NextDeadline tells the caller when to call again. Each radio set-up command from the
 * Base judges the current update and records its outcome, then either puts the same module back
 * (retry) or moves on to the next one.
 */
#include "sim/SimModule.h"

#include <algorithm>
#include <sstream>
#include <utility>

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

// An empty list becomes one module with default settings, so there is always a first module for
// the Base and for indexing.
std::vector<SimOptions> AtLeastOne(std::vector<SimOptions> modules) {
    if (modules.empty())
        modules.emplace_back();
    return modules;
}

}  // namespace

const char* SimModule::OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Completed:
            return "update complete";
        case Outcome::Failed:
            return "failed";
        case Outcome::LineLost:
            return "line lost";
        case Outcome::Interrupted:
            return "interrupted";
    }
    return "?";
}

SimModule::SimModule(SimOptions options) : SimModule(std::vector<SimOptions>{std::move(options)}) {}

SimModule::SimModule(std::vector<SimOptions> modules)
    : m_modules(AtLeastOne(std::move(modules))),
      m_base(m_modules.front(), m_scheduler),
      m_outcomes(m_modules.size()),
      m_putBack(m_modules.size(), false) {
    // onSend is looked up at each call, so it can be set after construction; the Base and every
    // loader share this one output.
    auto sendOut = [this](const std::vector<uint8_t>& bytes) {
        if (onSend)
            onSend(bytes);
    };
    m_base.send = sendOut;
    for (const SimOptions& options : m_modules) {
        m_loaders.push_back(std::make_unique<SimBootLoader>(options, m_scheduler));
        m_loaders.back()->send = sendOut;
        // As with onSend, onDisconnect is read at call time.
        m_loaders.back()->disconnect = [this] {
            if (onDisconnect)
                onDisconnect();
        };
    }
    // Payloads go to whichever loader is current when the frame arrives, so after NextRun advances
    // m_current the next module receives the frames.
    m_base.onPayload = [this](const uint8_t* data, size_t len, uint64_t nowMs) {
        m_loaders[m_current]->Feed(data, len, nowMs);
    };
    m_base.onCommand = [this](BaseCommand command, uint64_t nowMs) {
        OnBaseCommand(command, nowMs);
    };
}

// Clears the per-update flags before the current loader starts, so an earlier module's close or
// conclusion does not carry over.
void SimModule::PowerOn(uint64_t nowMs) {
    ForgetUpdate();
    m_loaders[m_current]->PowerOn(nowMs);
}

void SimModule::ForgetUpdate() {
    m_closedMidUpdate = false;
    m_concluded = false;
}

void SimModule::OnHostBytes(const uint8_t* data, size_t len, const plat::LineFormat& format,
                            uint64_t nowMs) {
    m_base.Feed(data, len, format, nowMs);
}

void SimModule::OnTime(uint64_t nowMs) {
    // The Base's timed work at nowMs runs before the scheduler's actions that are due by then.
    m_base.OnTime(nowMs);
    m_scheduler.RunDue(nowMs);
}

std::optional<uint64_t> SimModule::NextDeadline() const {
    const auto a = m_base.Deadline();
    const auto b = m_scheduler.NextDue();
    // The earlier of the two deadlines; nullopt only when neither has one.
    if (a && b)
        return std::min(*a, *b);
    return a ? a : b;
}

void SimModule::LineLost() {
    // The loader is marked first so that Over() sees the lost line as its outcome. When nothing
    // more is to come, the Base is not brought back and no reconnection is announced.
    m_loaders[m_current]->LineLost();
    if (Over())
        return;
    m_base.PowerOn();
    if (onReconnect)
        onReconnect();
}

void SimModule::OnBaseCommand(BaseCommand command, uint64_t nowMs) {
    // A close counts only during page transfer, where UpdateOver turns it into Failed, and is
    // ignored in any other state. Every radio set-up is the point where the current update is
    // judged.
    if (command == BaseCommand::Close &&
        m_loaders[m_current]->state() == SimBootLoader::State::Transfer)
        m_closedMidUpdate = true;
    else if (command == BaseCommand::RadioSetup)
        NextRun(nowMs);
}

void SimModule::NextRun(uint64_t nowMs) {
    // m_concluded is set once an outcome is recorded and cleared only by ForgetUpdate. After the
    // last module's final outcome, further set-ups therefore record nothing.
    if (m_concluded)
        return;  // nothing more was to come
    std::optional<Outcome> outcome = UpdateOver();
    // A set-up that arrives while pages are still being received, with no close before it, ends
    // that update as Interrupted.
    if (!outcome && loader().state() == SimBootLoader::State::Transfer)
        outcome = Outcome::Interrupted;
    if (!outcome)
        return;  // still waiting in update mode, or not yet put into it
    m_outcomes[m_current].push_back(*outcome);
    m_concluded = true;
    // Example with two modules and no retry: module 1 reaches Done, so Completed is recorded,
    // module 1 is taken away, m_current becomes 1 and module 2 powers on. When the last module
    // ends without a retry, m_concluded stays set.
    if (MayRetry(*outcome)) {
        m_putBack[m_current] = true;
        ForgetUpdate();
        m_loaders[m_current]->PutBack(nowMs);
    } else if (m_current + 1 < m_modules.size()) {
        m_loaders[m_current]->TakeAway();
        ++m_current;
        PowerOn(nowMs);
    }
}

// The outcome of the current update if it is already settled, otherwise nullopt. Transfer counts
// as Failed only after a close by the Base.
std::optional<SimModule::Outcome> SimModule::UpdateOver() const {
    switch (loader().state()) {
        case SimBootLoader::State::Done:
            return Outcome::Completed;
        case SimBootLoader::State::Gone:
            return Outcome::LineLost;
        case SimBootLoader::State::Transfer:
            if (m_closedMidUpdate)
                return Outcome::Failed;
            return std::nullopt;
        case SimBootLoader::State::Off:
        case SimBootLoader::State::Started:
            return std::nullopt;
    }
    return std::nullopt;
}

bool SimModule::MayRetry(Outcome outcome) const {
    // A module gets at most one put-back, tracked in m_putBack, and never after a completed
    // update.
    return outcome != Outcome::Completed && options().retry && !m_putBack[m_current];
}

// The run is over only on the last module, with an outcome that allows no retry; that outcome may
// be already recorded or still pending.
bool SimModule::Over() const {
    if (m_current + 1 < m_modules.size())
        return false;
    const std::optional<Outcome> outcome =
        m_concluded ? std::optional(m_outcomes[m_current].back()) : UpdateOver();
    return outcome && !MayRetry(*outcome);
}

bool SimModule::AllCompleted() const {
    // Looks only at each loader's final state, so a module that failed and then completed after a
    // put-back counts as completed.
    return std::all_of(m_loaders.begin(), m_loaders.end(),
                       [](const auto& loader) { return loader->completed(); });
}

std::vector<SimModule::Outcome> SimModule::outcomes(int number) const {
    // number counts from 1; at() throws std::out_of_range for a number outside 1..moduleCount,
    // including 0.
    const size_t index = static_cast<size_t>(number - 1);
    std::vector<Outcome> all = m_outcomes.at(index);
    // For the current module, the pending outcome of an update that no set-up has judged yet is
    // appended. This way a finished last update shows even though no set-up followed it.
    if (index == m_current && !m_concluded) {
        if (const auto outcome = UpdateOver())
            all.push_back(*outcome);
    }
    return all;
}

std::string SimModule::Summary() const {
    std::ostringstream out;
    const bool several = m_modules.size() > 1;
    for (int number = 1; number <= moduleCount(); ++number) {
        const SimBootLoader& l = loader(number);
        const std::string indent = several ? "  " : "";
        if (several)
            out << "module " << number << ":\n";
        out << indent << "state: " << StateName(l.state()) << "\n";
        const std::vector<Outcome> ended = outcomes(number);
        if (!ended.empty()) {
            out << indent << "updates:";
            const char* sep = " ";
            for (Outcome o : ended) {
                out << sep << OutcomeName(o);
                sep = ", ";
            }
            out << "\n";
        }
        out << indent << "pages accepted: " << l.pagesAccepted() << "\n";
        out << indent << "pages received: " << l.pagesReceived() << "\n";
        out << indent << "resend requests: " << l.resendRequests() << "\n";
        out << indent << "checksum errors: " << l.checksumErrors() << "\n";
        out << indent << "protocol errors: " << l.protocolErrors() << "\n";
        out << indent << "polls: " << l.polls() << "\n";
        out << indent << "image size: " << l.image().size() << "\n";
    }
    out << "good frames: " << m_base.goodFrames() << "\n";
    out << "malformed frames: " << m_base.malformed();
    // Fault kinds with a zero count are left out of the list.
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
    out << "base commands:";
    // Each Base command is shown with the line rate of the format it came with.
    for (const auto& c : m_base.commands())
        out << " [" << BaseCommandName(c.command) << " @" << c.format.baud << "]";
    out << "\n";
    return out.str();
}

}  // namespace sim

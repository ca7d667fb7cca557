#include "sim/DemoDevice.h"

#include <signal.h>

namespace sim {
namespace {

// How often the watcher looks at its stop flag while nothing happens.
constexpr int kWatchSliceMs = 200;

size_t RadioSetups(const SimModule& module) {
    size_t count = 0;
    for (const BaseCommandRecord& record : module.base().commands()) {
        if (record.command == BaseCommand::RadioSetup)
            ++count;
    }
    return count;
}

// Interrupts belong to the program's main thread, which decides what they mean.
class BlockedInterrupts {
  public:
    BlockedInterrupts() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &block, &m_saved);
    }
    ~BlockedInterrupts() { pthread_sigmask(SIG_SETMASK, &m_saved, nullptr); }
    BlockedInterrupts(const BlockedInterrupts&) = delete;
    BlockedInterrupts& operator=(const BlockedInterrupts&) = delete;

  private:
    sigset_t m_saved;
};

}  // namespace

SimOptions DemoDevice::DemoOptions(uint32_t pressDelayMs) {
    SimOptions options;
    // The module listens only once the Base has opened the radio link; then the operator
    // needs a moment to press the buttons.
    options.requireSetup = true;
    options.startDelayMs = pressDelayMs;
    return options;
}

DemoDevice::DemoDevice(uint32_t pressDelayMs)
    : m_module(DemoOptions(pressDelayMs)), m_pty(m_module) {}

DemoDevice::~DemoDevice() {
    m_stop = true;
    if (m_watcher.joinable())
        m_watcher.join();
    m_pty.Stop();
}

bool DemoDevice::Start(std::string* why) {
    if (!m_pty.Open(why))
        return false;
    m_pty.SetWireTime(true);
    // Threads started here inherit the blocked interrupts.
    BlockedInterrupts blocked;
    if (!m_pty.Start(why))
        return false;
    m_watcher = std::thread([this] { Watch(); });
    return true;
}

void DemoDevice::Watch() {
    size_t handled = 0;
    while (!m_stop) {
        size_t setups = 0;
        const bool newSetup = m_pty.WaitUntil(
            [&](const SimModule& module) {
                setups = RadioSetups(module);
                return setups > handled;
            },
            kWatchSliceMs);
        if (newSetup) {
            handled = setups;
            m_pty.PowerOn();
        }
    }
}

}  // namespace sim

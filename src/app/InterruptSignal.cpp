#include "app/InterruptSignal.h"

#include <signal.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t g_received = 0;
std::sig_atomic_t g_taken = 0;

void OnInterrupt(int) {
    g_received = g_received + 1;
}

}  // namespace

void CInterruptSignal::Install() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Calls the interrupt lands in carry on; waits on the clock or the port look again.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool CInterruptSignal::Take() {
    const std::sig_atomic_t received = g_received;
    if (received == g_taken)
        return false;
    g_taken = received;
    return true;
}

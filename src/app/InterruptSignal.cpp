#include "app/InterruptSignal.h"

#include <signal.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t g_received = 0;
std::sig_atomic_t g_taken = 0;
volatile std::sig_atomic_t g_stopsReceived = 0;
std::sig_atomic_t g_stopsTaken = 0;

void OnInterrupt(int) {
    g_received = g_received + 1;
}

void OnStop(int) {
    g_stopsReceived = g_stopsReceived + 1;
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStops[] = {SIGTSTP, SIGTTOU, SIGTTIN};

// The actions the process started with, indexed by signal number.
struct sigaction g_before[NSIG];
bool g_saved[NSIG] = {};

void Handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Calls the signal lands in carry on; waits on the clock or the port look again.
    action.sa_flags = SA_RESTART;
    struct sigaction before {};
    sigaction(signal, &action, &before);
    if (!g_saved[signal]) {
        g_before[signal] = before;
        g_saved[signal] = true;
        // Ignored by whoever started us (nohup, a background job of a script): stays so.
        if (before.sa_handler == SIG_IGN)
            sigaction(signal, &before, nullptr);
    }
}

void PutBack(int signal) {
    if (g_saved[signal])
        sigaction(signal, &g_before[signal], nullptr);
}

bool TakeCount(volatile std::sig_atomic_t& received, std::sig_atomic_t& taken) {
    const std::sig_atomic_t now = received;
    if (now == taken)
        return false;
    taken = now;
    return true;
}

}  // namespace

void CInterruptSignal::Install() {
    for (int signal : kInterrupts)
        Handle(signal, OnInterrupt);
}

bool CInterruptSignal::Take() {
    return TakeCount(g_received, g_taken);
}

void CInterruptSignal::HoldStops(bool hold) {
    if (!hold) {
        for (int signal : kStops)
            PutBack(signal);
        return;
    }
    Handle(SIGTSTP, OnStop);
    Handle(SIGTTOU, SIG_IGN);
    Handle(SIGTTIN, SIG_IGN);
}

bool CInterruptSignal::TakeStop() {
    return TakeCount(g_stopsReceived, g_stopsTaken);
}

void CInterruptSignal::Restore() {
    for (int signal : kInterrupts)
        PutBack(signal);
    for (int signal : kStops)
        PutBack(signal);
}

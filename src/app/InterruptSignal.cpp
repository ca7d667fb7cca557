#include "app/InterruptSignal.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

constexpr char kTransferGoesOn[] =
    " ignored: the firmware transfer is under way and is not stopped, since a half-written "
    "module is worse than a finished one.";

volatile std::sig_atomic_t g_interrupts = 0;
std::sig_atomic_t g_interruptsTaken = 0;
// Held signals by number: how often each came, and how often that was taken.
volatile std::sig_atomic_t g_held[NSIG] = {};
std::sig_atomic_t g_heldTaken[NSIG] = {};
volatile std::sig_atomic_t g_endStatus = 0;

void OnInterrupt(int) {
    g_interrupts = g_interrupts + 1;
}

void OnHeld(int signal) {
    g_held[signal] = g_held[signal] + 1;
}

void OnEnd(int) {
    ::_exit(g_endStatus);
}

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
    if (sigaction(signal, &action, &before) != 0)
        return;
    if (!g_saved[signal]) {
        g_before[signal] = before;
        g_saved[signal] = true;
    }
    // Ignored by whoever started us (nohup, a background job of a script): stays so.
    if (g_before[signal].sa_handler == SIG_IGN)
        sigaction(signal, &g_before[signal], nullptr);
}

void PutBack(int signal) {
    if (g_saved[signal])
        sigaction(signal, &g_before[signal], nullptr);
}

// Runs act on every signal number with the given role.
template <typename Act>
void ForEach(CInterruptSignal::Role role, Act act) {
    for (int signal = 1; signal <= SIGRTMAX && signal < NSIG; ++signal) {
        if (CInterruptSignal::RoleOf(signal) == role)
            act(signal);
    }
}

}  // namespace

CInterruptSignal::Role CInterruptSignal::RoleOf(int signal) {
    switch (signal) {
        case SIGINT:
        case SIGTERM:
        case SIGHUP:
            return Role::kInterrupt;
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
            return Role::kStop;
        case SIGPIPE:
        case SIGXFSZ:
            return Role::kWriteError;
        case SIGQUIT:
        case SIGTRAP:
        case SIGABRT:
        case SIGUSR1:
        case SIGUSR2:
        case SIGALRM:
        case SIGSTKFLT:
        case SIGXCPU:
        case SIGVTALRM:
        case SIGPROF:
        case SIGIO:
        case SIGPWR:
        case SIGSYS:
            return Role::kHeld;
        case SIGSEGV:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
            return Role::kFault;
        case SIGKILL:
        case SIGSTOP:
            return Role::kCannotBeHeld;
        default:
            break;
    }
    // The real-time signals end the process unless handled; the numbers below them that
    // the C library keeps for itself, and SIGCHLD, SIGCONT, SIGURG and SIGWINCH, end nothing.
    if (signal >= SIGRTMIN && signal <= SIGRTMAX)
        return Role::kHeld;
    return Role::kEndsNothing;
}

void CInterruptSignal::IgnoreWriteErrors() {
    ForEach(Role::kWriteError, [](int signal) { Handle(signal, SIG_IGN); });
}

void CInterruptSignal::Install() {
    ForEach(Role::kInterrupt, [](int signal) { Handle(signal, OnInterrupt); });
}

bool CInterruptSignal::Take() {
    const std::sig_atomic_t now = g_interrupts;
    if (now == g_interruptsTaken)
        return false;
    g_interruptsTaken = now;
    return true;
}

void CInterruptSignal::HoldTransfer(bool hold) {
    if (!hold) {
        ForEach(Role::kStop, PutBack);
        ForEach(Role::kHeld, PutBack);
        return;
    }
    // A background job that writes to its terminal or reads from it is sent SIGTTOU or
    // SIGTTIN at every try: ignored, not counted, or each refusal would bring the next.
    ForEach(Role::kStop, [](int signal) { Handle(signal, signal == SIGTSTP ? OnHeld : SIG_IGN); });
    ForEach(Role::kHeld, [](int signal) { Handle(signal, OnHeld); });
}

std::vector<int> CInterruptSignal::TakeHeldSignals() {
    std::vector<int> came;
    for (int signal = 1; signal <= SIGRTMAX && signal < NSIG; ++signal) {
        const std::sig_atomic_t now = g_held[signal];
        if (now == g_heldTaken[signal])
            continue;
        g_heldTaken[signal] = now;
        came.push_back(signal);
    }
    return came;
}

std::vector<std::string> CInterruptSignal::TakeHeld() {
    std::vector<std::string> said;
    for (int signal : TakeHeldSignals())
        said.push_back(RefusalText(signal));
    return said;
}

std::string CInterruptSignal::RefusalText(int signal) {
    if (signal == SIGTSTP)
        return std::string("Suspend") + kTransferGoesOn;
    if (signal >= SIGRTMIN && signal <= SIGRTMAX)
        return "Signal SIGRTMIN+" + std::to_string(signal - SIGRTMIN) + kTransferGoesOn;
    const char* name = sigabbrev_np(signal);
    const char* description = sigdescr_np(signal);
    std::string text = "Signal " + (name ? "SIG" + std::string(name) : std::to_string(signal));
    if (description)
        text += std::string(" (") + description + ")";
    return text + kTransferGoesOn;
}

void CInterruptSignal::HoldUntilExit() {
    ForEach(Role::kStop, PutBack);
    ForEach(Role::kHeld, [](int signal) { Handle(signal, OnHeld); });
}

void CInterruptSignal::EndWith(int status) {
    g_endStatus = status;
    ForEach(Role::kStop, PutBack);
    ForEach(Role::kInterrupt, [](int signal) { Handle(signal, OnEnd); });
    ForEach(Role::kHeld, [](int signal) { Handle(signal, OnEnd); });
}

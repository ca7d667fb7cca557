#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testing_support {

// What a signal does to a process that has not asked for anything else, as this system does
// it (learnt from a child, never from a table of ours).
enum class DefaultAction { kEnds, kStops, kNothing };

inline DefaultAction DefaultActionOf(int signal) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return DefaultAction::kStops;
    }
    return WIFSIGNALED(status) ? DefaultAction::kEnds : DefaultAction::kNothing;
}

// Every signal number there is, the real-time ones included.
inline std::vector<int> AllSignals() {
    std::vector<int> all;
    for (int signal = 1; signal <= SIGRTMAX; ++signal)
        all.push_back(signal);
    return all;
}

// The processor's faults on the program's own instruction: they cannot be held.
inline bool IsFault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
}

// Every signal whose default action ends a process, but SIGKILL (nothing can hold it) and the
// faults: what a transfer must outlast.
inline std::vector<int> SignalsThatWouldEndIt() {
    std::vector<int> signals;
    for (int signal : AllSignals()) {
        if (signal != SIGKILL && !IsFault(signal) &&
            DefaultActionOf(signal) == DefaultAction::kEnds)
            signals.push_back(signal);
    }
    return signals;
}

// The signal's name as the program says it: SIGQUIT, SIGRTMIN+3.
inline std::string SignalName(int signal) {
    if (signal >= SIGRTMIN && signal <= SIGRTMAX)
        return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : std::to_string(signal);
}

}  // namespace testing_support

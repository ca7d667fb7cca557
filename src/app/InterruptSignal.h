#pragma once

#include <string>
#include <vector>

// Every signal of the run, decided in one place: what each one does before an update, while
// the firmware goes out, once the update's result is known, and while only output is left.
//
// - Interrupts: Ctrl-C (SIGINT), SIGTERM and SIGHUP (a closed terminal, a dropped SSH session)
//   are requests the program answers itself instead of ending at once: each one is counted,
//   and the program takes them when it can act on them.
// - A reader that went away (SIGPIPE) and a file-size limit (SIGXFSZ) are write errors the
//   program reports, never the end of it.
// - From the boot loader's answer to the end of the transfer (HoldTransfer), every other
//   signal that would end or suspend the process is counted instead (Ctrl-\, SIGUSR1, SIGALRM, the
//   real-time signals, ...; Ctrl-Z included), and a background job's terminal output or input does
//   not suspend it. Not held: SIGKILL and SIGSTOP, which nothing can hold, and the faults the
//   processor raises on the program's own instruction (SIGSEGV, SIGBUS, SIGFPE, SIGILL): a handler
//   that returns runs the faulting instruction again, one that is blocked or ignored is forced
//   through by the kernel, and a program that faulted cannot be trusted with the module's firmware.
// - Once the result is known, no signal changes the exit status that reports it.
// A signal the process started with ignored (nohup, a background job of a script) stays
// ignored throughout.
class CInterruptSignal {
  public:
    // What a signal does for the program; see above.
    enum class Role {
        kInterrupt,     // SIGINT, SIGTERM, SIGHUP
        kStop,          // SIGTSTP, SIGTTIN, SIGTTOU
        kWriteError,    // SIGPIPE, SIGXFSZ
        kHeld,          // every other signal that would end the process
        kFault,         // SIGSEGV, SIGBUS, SIGFPE, SIGILL
        kCannotBeHeld,  // SIGKILL, SIGSTOP
        kEndsNothing,   // ignored by default (SIGCHLD, SIGWINCH, ...), or the C library's own
    };
    static Role RoleOf(int signal);

    // Before anything is written: write errors are reported, never the end of the process.
    static void IgnoreWriteErrors();
    // Installs the interrupt handlers for the whole process.
    static void Install();
    // True when an interrupt came since the last call.
    static bool Take();

    // From the boot loader's answer to the end of the transfer; released, the held signals
    // act as they did when the process started.
    static void HoldTransfer(bool hold);
    // What to say about each signal held since the last call, one sentence per signal that
    // came (a signal that came several times is said once), lowest signal number first.
    static std::vector<std::string> TakeHeld();
    // The same signals by number.
    static std::vector<int> TakeHeldSignals();
    // The sentence for one stop or held signal refused during the transfer.
    static std::string RefusalText(int signal);

    // The update's result is known: from now until the process ends no signal ends it (they
    // are held without a word), and stops suspend it again.
    static void HoldUntilExit();
    // The run is over and only output is left to write: from now on a signal that would end
    // the process ends it at once, with status, giving up the output a reader has not taken.
    static void EndWith(int status);
};

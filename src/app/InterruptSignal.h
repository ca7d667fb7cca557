#pragma once

// Ctrl-C (SIGINT), SIGTERM and SIGHUP (a closed terminal, a dropped SSH session) as requests
// the program answers itself instead of ending at once: each one is counted, and the program
// takes them when it can act on them. While stops are held, Ctrl-Z (SIGTSTP) is counted the
// same way instead of suspending the process, and a background job's terminal output
// (SIGTTOU) or input (SIGTTIN) does not suspend it either.
class CInterruptSignal {
  public:
    // Installs the handler for the whole process.
    static void Install();
    // True when an interrupt came since the last call.
    static bool Take();

    // Holds or releases stops; released, they act as they did when the process started. A
    // signal the process started with ignored stays ignored throughout.
    static void HoldStops(bool hold);
    // True when a stop was refused since the last call.
    static bool TakeStop();

    // Gives every signal above the action it had when the process started: nothing is left
    // that they must wait for.
    static void Restore();
};

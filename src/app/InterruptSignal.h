#pragma once

// Ctrl-C (SIGINT) and SIGTERM as requests the program answers itself instead of ending at
// once: each one is counted, and the program takes them when it can act on them.
class CInterruptSignal {
  public:
    // Installs the handler for the whole process.
    static void Install();
    // True when an interrupt came since the last call.
    static bool Take();
};

#pragma once

#include <string>

namespace bench {

// The updating side of a measurement: the main window on the headless host, on the system
// clock, with the real serial port code on one device named COM1. Runs one whole update from
// "Begin Update" to the final message box, in this process.
class BenchUpdater {
  public:
    struct Paths {
        std::string device;      // the serial device (a pty)
        std::string programDir;  // holds the description and the firmware file; ends in '/'
        std::string tempDir;     // for the page file; ends in '/'
        std::string lockDir;     // UUCP lock folder of this run
    };

    // Returns true when the update reported success. *message gets the last message box
    // (caption, then text).
    static bool Run(const Paths& paths, std::string* message);
};

}  // namespace bench

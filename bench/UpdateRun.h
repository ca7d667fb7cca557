#pragma once

#include <cstddef>
#include <string>

#include "LineTrace.h"

namespace bench {

// One update measured from outside: the simulated Base and module on a pty with wire time in
// this process, and `kvrt-update --headless` in a process of its own, with the description
// and the image beside it and the pty as its COM90.
class UpdateRun {
  public:
    struct Result {
        bool updated = false;   // the updater ended with status 0
        bool imageOk = false;   // the module holds exactly the firmware, padded
        int pagesAccepted = 0;  // by the module
        double wallS = 0;       // from the child's start to its end
        double cpuS = 0;        // user + system time of the child
        long maxRssKiB = 0;     // peak resident set of the child
        LineTrace trace;
        std::string problem;  // why the run is not usable, empty when it is
    };

    // updater: the kvrt-update program. stopAfterPages > 0 ends it (SIGKILL) once the module
    // has accepted that many pages.
    static Result Run(const std::string& updater, size_t imageBytes, int stopAfterPages);

    // The firmware image of a run: bytes that differ from page to page.
    static std::string Image(size_t size);
};

}  // namespace bench

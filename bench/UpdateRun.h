#pragma once

#include <cstddef>
#include <string>

#include "LineTrace.h"

namespace bench {

// One update measured from outside: the simulated Base and module on a pty with wire time in
// this process, the updating window in a child process of its own (this program with
// --updater), so that the child's CPU time and peak memory are the updater's alone.
class UpdateRun {
  public:
    struct Result {
        bool updated = false;   // the updater reported success
        bool imageOk = false;   // the module holds exactly the firmware, padded
        int pagesAccepted = 0;  // by the module
        double wallS = 0;       // from the child's start to its end
        double cpuS = 0;        // user + system time of the child
        long maxRssKiB = 0;     // peak resident set of the child
        LineTrace trace;
        std::string problem;  // why the run is not usable, empty when it is
    };

    // self: this program's path. stopAfterPages > 0 ends the updater (SIGKILL) once the
    // module has accepted that many pages.
    static Result Run(const std::string& self, size_t imageBytes, int stopAfterPages);

    // The firmware image of a run: bytes that differ from page to page.
    static std::string Image(size_t size);
};

}  // namespace bench

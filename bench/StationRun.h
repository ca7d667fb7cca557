#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// A station (--headless --station) measured from outside: the simulated Base with several
// modules on a pty with wire time in this process, and `kvrt-update` in a process of its
// own, as UpdateRun runs it. What is measured is the station's own time between two modules:
// from the moment the program wrote one module's end marker to the moment the Base was ready
// for the next (its set-up done, the wait armed: the "waiting" event).
class StationRun {
  public:
    struct Result {
        int modulesUpdated = 0;  // modules that hold exactly the firmware, padded
        // For each module but the last: end marker written to the next wait armed, in s, and
        // of that the next module's Base set-up, from its first command.
        std::vector<double> readyS;
        std::vector<double> setUpS;
        std::string problem;  // why the run is not usable, empty when it is
    };

    // updater: the kvrt-update program; `modules` modules, each updated with an image of
    // imageBytes.
    static Result Run(const std::string& updater, int modules, size_t imageBytes);

    // The same interval for the program's own logic on a virtual clock and a virtual line
    // with wire time, where nothing takes time but the pauses the code makes and the bytes'
    // time on the wire: what the program must take at the least.
    struct Floor {
        double endToReadyS = 0;
        double setUpS = 0;  // of that, the next module's Base set-up: first command to armed
        std::string problem;
    };
    static Floor VirtualFloor(size_t imageBytes);
};

}  // namespace bench

#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace bench {

// The page-file conversion of the main window beside `cp` of the same file, in the same
// folder, one after the other.
class ConversionBench {
  public:
    struct Times {
        double convertS = 0;
        double copyS = 0;
    };
    // nullopt (with *why) when either could not be run or the page file came out wrong.
    static std::optional<Times> RunOnce(size_t imageBytes, bool copyFirst, std::string* why);
};

}  // namespace bench

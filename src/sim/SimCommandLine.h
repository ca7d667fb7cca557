#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/SimOptions.h"

namespace sim {

// What kvrt-sim is asked to do.
struct SimToolConfig {
    SimOptions options;
    bool wireTime = false;
    // End once the end marker has come (or the line is lost), lingerMs later so the host
    // can still close the Base link.
    bool exitOnComplete = false;
    uint32_t lingerMs = 500;
    std::string imagePath;  // where to write the received image; empty: nowhere
    std::string linkPath;   // a symbolic link to the pty; empty: none
    bool help = false;
};

// Reads kvrt-sim's options. Every value is checked; the first bad one makes Parse fail
// with a message naming it.
class SimCommandLine {
  public:
    // args without the program name.
    bool Parse(const std::vector<std::string>& args);
    const SimToolConfig& config() const { return m_config; }
    const std::string& error() const { return m_error; }
    static const char* Usage();

  private:
    bool Apply(int option, const std::string& value);

    SimToolConfig m_config;
    std::string m_error;
};

}  // namespace sim

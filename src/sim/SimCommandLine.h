#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/SimOptions.h"

namespace sim {

// What kvrt-sim is asked to do.
struct SimToolConfig {
    // Module 1, 2, ... in the order they come; the Base takes the settings of the first.
    std::vector<SimOptions> modules{1};
    // Where each module's received image is written at the end; empty: nowhere.
    std::vector<std::string> imagePaths{1};
    bool wireTime = false;
    // End once the last update is over (complete, failed, or the line lost), lingerMs
    // later so the host can still close the Base link.
    bool exitOnComplete = false;
    uint32_t lingerMs = 500;
    std::string linkPath;  // a symbolic link to the pty; empty: none
    bool help = false;
};

// Reads kvrt-sim's options. Every value is checked; the first bad one makes Parse fail
// with a message naming it. Module options given before any --module=K are every module's;
// after it, module K's only.
class SimCommandLine {
  public:
    // args without the program name.
    bool Parse(const std::vector<std::string>& args);
    const SimToolConfig& config() const { return m_config; }
    const std::string& error() const { return m_error; }
    static const char* Usage();

  private:
    struct Scoped {
        int module;
        int option;
        std::string value;
    };

    // A module option, onto one module's settings and image file.
    static bool ApplyToModule(int option, const std::string& value, SimOptions* options,
                              std::string* imagePath);
    bool ApplyToBase(int option, const std::string& value);
    bool Build();

    SimToolConfig m_config;
    SimOptions m_common;
    std::string m_commonImage;
    std::vector<Scoped> m_scoped;
    int m_moduleCount = 1;
    std::string m_error;
};

}  // namespace sim

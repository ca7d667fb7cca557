#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "BenchFolder.h"

namespace bench {

// A copy of kvrt-update in a bench folder, set up as an operator installs it: the release
// beside it, a settings file of its own that names the simulated Base's terminal as COM90,
// and temporary and lock folders of its own. It runs at normal priority, whatever priority
// the bench has.
class UpdaterProcess {
  public:
    static constexpr int kPort = 90;

    // updater: the kvrt-update program to copy; image: the firmware beside it.
    UpdaterProcess(const BenchFolder& root, const std::string& updater, const std::string& image);

    // Why it cannot run; empty when it can.
    const std::string& problem() const { return m_problem; }

    // Its settings map COM90 to device.
    void MapPort(const std::string& device) const;

    // Starts it with args after the program's name; files set up its standard output and
    // error. False when it could not start.
    bool Start(const std::vector<std::string>& args, const posix_spawn_file_actions_t* files);
    pid_t pid() const { return m_pid; }

    // A release in folder: its description file and the firmware file it names.
    static void WriteRelease(const std::string& folder, const std::string& image);
    static void WriteFile(const std::string& path, const std::string& bytes);

  private:
    std::string m_exe;
    std::string m_config;
    std::string m_temp;
    std::string m_lock;
    std::string m_problem;
    pid_t m_pid = -1;
};

}  // namespace bench

/*
 * Installs a private copy of the updater in a bench folder and launches it from there. The
 * constructor takes config, temp and lock folders from the root, writes the release into the
 * program folder and copies the updater beside it, keeping any copy failure in m_problem. MapPort
 * writes a settings file under the config folder that names a device as COM90. Start spawns the
 * copy with an environment that points at those same folders.
 */
#include "UpdaterProcess.h"

#include <sched.h>

#include <filesystem>
#include <fstream>

namespace bench {

UpdaterProcess::UpdaterProcess(const BenchFolder& root, const std::string& updater,
                               const std::string& image)
    : m_config(root.Sub("config")), m_temp(root.Sub("temp")), m_lock(root.Sub("lock")) {
    // The program reads its description and firmware beside itself.
    const std::string program = root.Sub("program");
    WriteRelease(program, image);
    m_exe = program + "kvrt-update";
    std::error_code error;
    // The error_code overload reports failure instead of throwing; with default options the copy
    // also fails when a file already stands at m_exe.
    std::filesystem::copy_file(updater, m_exe, error);
    if (error)
        m_problem = "cannot copy " + updater + ": " + error.message();
}

void UpdaterProcess::MapPort(const std::string& device) const {
    std::filesystem::create_directories(m_config + "Vornholt Systems");
    WriteFile(m_config + "Vornholt Systems/kvrt-update.conf",
              "[Ports]\nCOM" + std::to_string(kPort) + "=" + device + "\n");
}

bool UpdaterProcess::Start(const std::vector<std::string>& args,
                           const posix_spawn_file_actions_t* files) {
    std::vector<std::string> argStrings = {m_exe};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // Only these four variables reach the child; nothing of the bench's own environment is passed
    // on.
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + m_config, "TMPDIR=" + m_temp,
                                    "KVRT_LOCK_DIR=" + m_lock, "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The bench may have made itself SCHED_FIFO, and a spawned child would inherit that, so
    // SCHED_OTHER at priority 0 is set explicitly; the POSIX_SPAWN_SETSCHEDULER flag makes
    // posix_spawn apply it.
    sched_param normal{};
    posix_spawnattr_setschedpolicy(&attr, SCHED_OTHER);
    posix_spawnattr_setschedparam(&attr, &normal);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSCHEDULER);
    const int spawned =
        ::posix_spawn(&m_pid, m_exe.c_str(), files, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    return spawned == 0;
}

void UpdaterProcess::WriteRelease(const std::string& folder, const std::string& image) {
    WriteFile(folder + "Pellicon_ATZB_Mobile_Module.txt", "2.31\nmodule.bin\n");
    WriteFile(folder + "module.bin", image);
}

void UpdaterProcess::WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace bench

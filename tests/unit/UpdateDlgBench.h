#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MainWindowTestPlatform.h"
#include "platform/dialog/HeadlessDialogHost.h"
#include "ui/KVRT_UpdateDlg.h"

namespace bench {

// A program folder of its own, removed afterwards.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvrt-ui-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern + "/";
    }
    ~TempFolder() {
        if (!m_path.empty())
            std::filesystem::remove_all(m_path);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(m_path + name, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    void Remove(const std::string& name) const { std::filesystem::remove(m_path + name); }
    // Sets the modification time to a local date and time.
    void Touch(const std::string& name, int year, int month, int day, int h, int m, int s) const {
        std::tm local{};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = h;
        local.tm_min = m;
        local.tm_sec = s;
        local.tm_isdst = -1;
        const std::time_t t = std::mktime(&local);
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        ::utimensat(AT_FDCWD, (m_path + name).c_str(), times, 0);
    }

  private:
    std::string m_path;
};

// Another program holding a file open with an exclusive lock.
class FileLock {
  public:
    explicit FileLock(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY)) {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~FileLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return m_fd >= 0; }

  private:
    int m_fd;
};

// The main window on the headless host, with every side effect virtual and a program folder
// of its own. Create() runs the window's start-up; tests that look at one member clear what
// start-up recorded and call that member themselves.
struct UpdateDlgBench {
    explicit UpdateDlgBench(int cmdLinePort = -1) : dlg(p.platform, cmdLinePort) {
        dlg.m_strProgramDir = folder.path();
        dlg.m_strTempDir = folder.path();
    }

    void Create() { host.Create(); }
    // Port list entries named as given, each with a device of its own.
    void SetPortNames(const std::vector<std::string>& names) {
        std::vector<plat::PortEntry> list;
        for (size_t i = 0; i < names.size(); ++i)
            list.push_back({names[i], "/dev/ttyFAKE" + std::to_string(i), ""});
        p.ports.ports = list;
    }
    // No port list can be read at all.
    void RemovePortList() { p.ports.ports.reset(); }
    void StoreComPort(int n) { p.settings.values["Settings"]["ComPort"] = std::to_string(n); }
    // A description naming module.bin, and the firmware file itself.
    void WriteFirmware() {
        folder.Write("Pellicon_ATZB_Mobile_Module.txt", "2.31\nmodule.bin\n");
        folder.Write("module.bin", std::string(300, '\x5A'));
    }
    const std::string& Text(int id) const { return host.control(id).text; }

    TempFolder folder;
    testing_support::TestPlatform p;
    CKVRT_UpdateDlg dlg;
    plat::HeadlessDialogHost host{dlg, p.clock, "kvrt-update"};
};

}  // namespace bench

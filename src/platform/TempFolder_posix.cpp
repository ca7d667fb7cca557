#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/ProcessTable.h"
#include "platform/TempFolder.h"

namespace plat {

namespace {

// A folder only we can enter: a real folder (not a link to one), ours, no access for others.
bool IsPrivateFolder(const std::string& path, std::string* why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = path + " is not a folder (it may be a symbolic link); remove it and try again.";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *why = path + " belongs to another user; remove it and try again.";
        return false;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        *why = path + " can be entered by other users; remove it or make it private (chmod 700).";
        return false;
    }
    return true;
}

// Creates the folder 0700 unless it exists, then insists that it is private.
bool MakePrivateFolder(const std::string& path, std::string* why) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = "Cannot create the folder " + path + ": " + std::strerror(errno);
        return false;
    }
    return IsPrivateFolder(path, why);
}

std::string PerUserFolder(std::string* why) {
    // $XDG_RUNTIME_DIR is private by definition, but only used when it really is.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string ignored;
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime, &ignored)) {
        const std::string folder = std::string(runtime) + "/kvrt-update";
        if (MakePrivateFolder(folder, why))
            return folder;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    const std::string folder = base + "/kvrt-update-" + std::to_string(::geteuid());
    return MakePrivateFolder(folder, why) ? folder : std::string();
}

// Removes the folders that copies of the program which no longer run left behind.
void SweepLeftovers(const std::string& perUser) {
    DIR* dir = ::opendir(perUser.c_str());
    if (!dir)
        return;
    const std::string self = std::to_string(::getpid());
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0 || e->d_name == self)
            continue;
        if (!ProcessTable::IsRunning(static_cast<int>(pid))) {
            std::error_code ec;
            std::filesystem::remove_all(perUser + "/" + e->d_name, ec);  // links not followed
        }
    }
    ::closedir(dir);
}

}  // namespace

std::string CreatePrivateTempFolder(std::string* error) {
    std::string why;
    const std::string perUser = PerUserFolder(&why);
    if (!perUser.empty()) {
        SweepLeftovers(perUser);
        // Our own PID may name a folder left by an earlier process that had it.
        const std::string folder = perUser + "/" + std::to_string(::getpid());
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        if (MakePrivateFolder(folder, &why))
            return folder + "/";
    }
    if (error)
        *error = why;
    return {};
}

void RemovePrivateTempFolder(const std::string& folder) {
    // Only ever the folder made for this process, whatever the caller passes.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::string self = "/" + std::to_string(::getpid());
    if (path.size() <= self.size() || path.compare(path.size() - self.size(), self.size(), self))
        return;
    std::string ignored;
    if (!IsPrivateFolder(path, &ignored))
        return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace plat

#include "trace/TraceFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/files/SafeWrite.h"
#include "platform/files/TempFolder.h"
#include "platform/output/ConsoleOutput.h"
#include "platform/serial/SerialPortOpener.h"
#include "res/ProductInfo.h"

namespace {

// A whole update's trace is a few hundred KiB; a terminal paused for minutes may hold more.
constexpr size_t kMaxPendingTrace = size_t{64} << 20;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The same file, or another node of the same device.
bool SameFileOrDevice(const struct stat& a, const struct stat& b) {
    return SameFile(a, b) || (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev);
}

namespace fs = std::filesystem;

// Where a path leads, whether it exists or not: absolute, links followed (a last one that
// dangles too, as open(O_CREAT) follows it), "." and ".." resolved.
fs::path Destination(const std::string& path) {
    std::error_code ec;
    fs::path at = fs::absolute(path, ec);
    if (ec)
        at = path;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(at, ec)); ++hops) {
        const fs::path target = fs::read_symlink(at, ec);
        if (ec)
            break;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    const fs::path resolved = fs::weakly_canonical(at, ec);
    return ec ? at.lexically_normal() : resolved;
}

// True when `inner` lies below `outer`.
bool IsBelow(const fs::path& inner, const fs::path& outer) {
    const std::string in = inner.string();
    std::string out = outer.string();
    if (out.empty() || out.back() != '/')
        out += '/';
    return in.size() > out.size() && in.compare(0, out.size(), out) == 0;
}

// Why a trace at `trace` would be, or get in the way of, something the run uses; "" when it
// would not. `opened`: what the trace's descriptor is once open, to catch what changed
// under the path meanwhile.
std::string Collision(const std::string& trace, const struct stat* opened,
                      const std::vector<CTraceFile::Used>& used) {
    const fs::path at = Destination(trace);
    struct stat traceStat {};
    bool exists = true;
    if (opened)
        traceStat = *opened;
    else
        exists = ::stat(trace.c_str(), &traceStat) == 0;
    for (const CTraceFile::Used& thing : used) {
        const fs::path place = Destination(thing.path);
        struct stat usedStat {};
        if (at == place || (exists && ::stat(thing.path.c_str(), &usedStat) == 0 &&
                            SameFileOrDevice(traceStat, usedStat)))
            return "it is " + thing.path + ", which this program uses";
        if (IsBelow(place, at))
            return "it is in the way of " + thing.path + ", which this program uses";
        if (thing.folder && IsBelow(at, place))
            return "it is in " + thing.path + ", which this program uses";
    }
    return {};
}

}  // namespace

CTraceFile::CTraceFile(plat::OutputSink& standardError) : m_standardError(standardError) {}

CTraceFile::~CTraceFile() {
    Finish(plat::ConsoleOutput::kExitStallMs);
}

bool CTraceFile::Open(const std::string& path, const std::vector<Used>& used, std::string* why) {
    m_path = path;
    if (path == "-") {
        m_buffer = std::make_unique<plat::OutputSinkStreamBuf>(m_standardError);
        m_stream.rdbuf(m_buffer.get());
        return true;
    }
    // Before the open: opening a serial device already changes its lines, and creating the
    // file would leave one where the run is to make one.
    if (std::string collision = Collision(path, nullptr, used); !collision.empty()) {
        *why = std::move(collision);
        return false;
    }
    // Not truncated yet: it may still turn out to be a file the run uses. O_NONBLOCK makes a
    // FIFO without a reader fail at once (ENXIO) instead of waiting for one. Another user's
    // link or file, or a new file in another user's folder, is refused (SafeWrite's rules).
    plat::SafeWrite::Place place;
    if (!plat::SafeWrite::Locate(path, plat::SafeWrite::Create::Nothing, &place, why))
        return false;
    const int fd = plat::SafeWrite::OpenFile(place, O_WRONLY | O_NONBLOCK | O_NOCTTY, 0666,
                                             plat::SafeWrite::Existing::Allowed, why);
    if (fd < 0) {
        if (errno == ENXIO)
            *why = "no process reads it";
        return false;
    }
    struct stat trace {};
    if (::fstat(fd, &trace) != 0) {
        *why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (std::string collision = Collision(path, &trace, used); !collision.empty()) {
        *why = std::move(collision);
        ::close(fd);
        return false;
    }
    // `--trace update.log >> update.log`: the script's own log would be cut short. A terminal
    // or /dev/null shared with the output loses nothing.
    for (const auto& [descriptor, name] : {std::pair{STDOUT_FILENO, "standard output"},
                                           std::pair{STDERR_FILENO, "standard error"}}) {
        struct stat output {};
        if (S_ISREG(trace.st_mode) && ::fstat(descriptor, &output) == 0 &&
            SameFile(trace, output)) {
            *why = std::string("it is where ") + name + " goes";
            ::close(fd);
            return false;
        }
    }
    if (S_ISREG(trace.st_mode) && ::ftruncate(fd, 0) != 0) {
        *why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_file = std::make_unique<plat::BackgroundOutputSink>(fd, kMaxPendingTrace, true);
    m_buffer = std::make_unique<plat::OutputSinkStreamBuf>(*m_file);
    m_stream.rdbuf(m_buffer.get());
    return true;
}

std::string CTraceFile::Finish(uint32_t stallMs) {
    if (!m_buffer)
        return "";
    m_stream.flush();
    if (!m_file || m_finished)
        return "";
    m_finished = true;
    const bool complete = m_file->Finish(stallMs);
    if (complete)
        return "";
    const std::string error = m_file->Error();
    if (!error.empty())
        return "the trace file " + m_path + " could not be written in full: " + error;
    return "the trace file " + m_path + " is incomplete: " + std::to_string(m_file->LostBytes()) +
           " bytes could not be written";
}

std::vector<CTraceFile::Used> CTraceFile::PlacesTheRunUses(
    const std::vector<std::string>& releaseFiles, const std::string& settingsPath,
    const std::vector<std::string>& portDevices) {
    std::vector<Used> places{{settingsPath}};
    for (const std::string& file : releaseFiles)
        places.push_back({file});
    for (const std::string& folder : plat::PrivateTempFolderRoots(PROGRAM_NAME))
        places.push_back({folder, true});
    for (const std::string& device : portDevices) {
        places.push_back({device});
        for (const std::string& lock : plat::SystemSerialPortLockFiles(device))
            places.push_back({lock});
    }
    return places;
}

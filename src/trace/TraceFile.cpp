#include "trace/TraceFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/files/TextLineReader.h"
#include "platform/files/UnsharedFile.h"
#include "platform/output/ConsoleOutput.h"
#include "res/ProductInfo.h"

namespace {

constexpr char kDescriptionFileName[] = DESCRIPTION_FILE_NAME;
// A whole update's trace is a few hundred KiB; a terminal paused for minutes may hold more.
constexpr size_t kMaxPendingTrace = size_t{64} << 20;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

CTraceFile::CTraceFile(plat::OutputSink& standardError) : m_standardError(standardError) {}

CTraceFile::~CTraceFile() {
    Finish(plat::ConsoleOutput::kExitStallMs);
}

bool CTraceFile::Open(const std::string& path, const std::vector<std::string>& readFiles,
                      std::string* why) {
    m_path = path;
    if (path == "-") {
        m_buffer = std::make_unique<plat::OutputSinkStreamBuf>(m_standardError);
        m_stream.rdbuf(m_buffer.get());
        return true;
    }
    // Not truncated yet: it may turn out to be a file the run reads. O_NONBLOCK makes a FIFO
    // without a reader fail at once (ENXIO) instead of waiting for one.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        *why = error == ENXIO ? "no process reads it" : std::strerror(error);
        return false;
    }
    struct stat trace {};
    if (::fstat(fd, &trace) != 0) {
        *why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    for (const std::string& file : readFiles) {
        struct stat read {};
        if (::stat(file.c_str(), &read) == 0 && SameFile(trace, read)) {
            *why = "it is " + file + ", which this program reads";
            ::close(fd);
            return false;
        }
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

std::vector<std::string> CTraceFile::FilesTheRunReads(const std::string& firmwareFolder,
                                                      const std::string& settingsPath) {
    std::vector<std::string> files{firmwareFolder + kDescriptionFileName, settingsPath};
    plat::UnsharedFile description;
    if (description.Open(firmwareFolder + kDescriptionFileName, plat::UnsharedFile::Mode::Read)) {
        TextLineReader reader(description);
        std::string line;
        if (reader.ReadLine(&line) && reader.ReadLine(&line) && !line.empty())
            files.push_back(firmwareFolder + line);
    }
    return files;
}

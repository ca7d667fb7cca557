#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/UnsharedFile.h"

namespace plat {

UnsharedFile::~UnsharedFile() {
    Close();
}

bool UnsharedFile::Open(const std::string& path, Mode mode, int* error) {
    Close();
    auto fail = [&](int err) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (error)
            *error = err;
        return false;
    };
    if (path.empty())
        return fail(ENOENT);
    // A name read from a file may hold a NUL; the system would open the name cut short there,
    // which is another file.
    if (path.find('\0') != std::string::npos)
        return fail(EINVAL);
    // Non-blocking for the open itself, so a FIFO or device planted at the path cannot hang
    // us; it is refused below as not a regular file.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
        case Mode::Read:
            flags |= O_RDONLY;
            break;
        case Mode::ReadWrite:
            flags |= O_RDWR | O_NOFOLLOW;
            break;
        case Mode::CreateReadWrite:
            // Not O_TRUNC: truncate only once we know the file is ours and locked.
            flags |= O_RDWR | O_CREAT | O_NOFOLLOW;
            break;
    }
    m_fd = ::open(path.c_str(), flags, 0600);
    if (m_fd < 0)
        return fail(errno);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return fail(errno);
    // A folder opens read-only on Linux; as a file it is not there.
    if (!S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return fail(errno);
    if (mode == Mode::CreateReadWrite && st.st_uid != ::geteuid())
        return fail(EPERM);
    // Readers share the file and keep writers out; a writer has it to itself.
    const int lock = mode == Mode::Read ? LOCK_SH : LOCK_EX;
    if (::flock(m_fd, lock | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    if (mode == Mode::CreateReadWrite && (::fchmod(m_fd, 0600) != 0 || ::ftruncate(m_fd, 0) != 0))
        return fail(errno);
    return true;
}

void UnsharedFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);  // releases the flock
        m_fd = -1;
    }
}

int64_t UnsharedFile::Length() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    return st.st_size;
}

int64_t UnsharedFile::ModificationTime() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    return st.st_mtime;
}

bool UnsharedFile::Seek(int64_t offset) {
    return m_fd >= 0 && ::lseek(m_fd, offset, SEEK_SET) == offset;
}

int UnsharedFile::Read(void* buffer, int len) {
    if (m_fd < 0 || len < 0)
        return -1;
    int done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < len) {
        ssize_t n = ::read(m_fd, p + done, static_cast<size_t>(len - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<int>(n);
    }
    return done;
}

bool UnsharedFile::Write(const void* data, int len) {
    if (m_fd < 0 || len < 0)
        return false;
    int done = 0;
    auto* p = static_cast<const char*>(data);
    while (done < len) {
        ssize_t n = ::write(m_fd, p + done, static_cast<size_t>(len - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<int>(n);
    }
    return true;
}

}  // namespace plat

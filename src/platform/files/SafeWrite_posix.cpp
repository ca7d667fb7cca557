#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <random>
#include <utility>

#include "platform/files/SafeWrite.h"

namespace plat {

namespace {

// As the kernel: more links than this in one path is a loop.
constexpr int kMaxLinks = 40;

bool Trusted(uid_t owner, uid_t me) {
    return owner == me || owner == 0;
}

// The names in path, "" and "." dropped (".." is kept: it is a step of the walk).
std::deque<std::string> Split(const std::string& path) {
    std::deque<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        std::string name = path.substr(pos, slash - pos);
        if (!name.empty() && name != ".")
            parts.push_back(std::move(name));
        pos = slash + 1;
    }
    return parts;
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// A refusal by the rules, not a failure of the system: errno says so (EPERM).
bool Refuse(std::string* why, std::string text) {
    *why = std::move(text);
    errno = EPERM;
    return false;
}

// A failure of the system, told in words of our own; errno stays as the system set it.
bool FailText(std::string* why, std::string text) {
    const int error = errno;
    *why = std::move(text);
    errno = error;
    return false;
}

bool FailErrno(std::string* why) {
    const int error = errno;
    *why = std::strerror(error);
    errno = error;
    return false;
}

}  // namespace

SafeWrite::Folder::~Folder() {
    if (m_fd >= 0)
        ::close(m_fd);
}

SafeWrite::Folder::Folder(Folder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_stat(other.m_stat),
      m_path(std::move(other.m_path)),
      m_held(other.m_held) {}

SafeWrite::Folder& SafeWrite::Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_stat = other.m_stat;
        m_path = std::move(other.m_path);
        m_held = other.m_held;
    }
    return *this;
}

std::string SafeWrite::Place::Path() const {
    return Join(folder.Path(), name);
}

std::string SafeWrite::LinkRefusal(const struct stat& link, const std::string& path, uid_t me) {
    if (Trusted(link.st_uid, me))
        return {};
    return "the symbolic link " + path + " belongs to another user";
}

std::string SafeWrite::FileRefusal(const struct stat& file, uid_t me) {
    // Devices and FIFOs are where their owner takes data on purpose (a terminal, /dev/null);
    // a regular file would be changed.
    if (!S_ISREG(file.st_mode) || file.st_uid == me)
        return {};
    return "it belongs to another user";
}

std::string SafeWrite::CreateRefusal(const struct stat& folder, const std::string& path, uid_t me) {
    // In a sticky folder nobody but its owner can remove or rename what we make there, and
    // what we make there is made exclusively.
    if (Trusted(folder.st_uid, me) || (folder.st_mode & S_ISVTX))
        return {};
    return "the folder " + path + " belongs to another user";
}

bool SafeWrite::Walk(const std::string& path, Create create, bool stopBeforeLast, Place* out,
                     std::string* why) {
    const uid_t me = ::geteuid();
    if (path.empty() || path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return FailErrno(why);
    }
    std::deque<std::string> todo;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return FailErrno(why);
        todo = Split(cwd);
    }
    for (std::string& name : Split(path))
        todo.push_back(std::move(name));

    auto openRoot = [&](Folder* root) {
        root->m_fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        root->m_path = "/";
        return root->m_fd >= 0 && ::fstat(root->m_fd, &root->m_stat) == 0;
    };
    Folder at;
    if (!openRoot(&at))
        return FailErrno(why);
    bool held = Trusted(at.m_stat.st_uid, me);
    int links = 0;
    while (!todo.empty()) {
        const std::string name = std::move(todo.front());
        todo.pop_front();
        const bool last = todo.empty() && stopBeforeLast;
        if (name == ".." && !last) {
            Folder up;
            up.m_fd = ::openat(at.m_fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up.m_fd < 0 || ::fstat(up.m_fd, &up.m_stat) != 0)
                return FailErrno(why);
            up.m_path = Parent(at.m_path);
            held = held && Trusted(up.m_stat.st_uid, me);
            at = std::move(up);
            continue;
        }
        const std::string here = Join(at.m_path, name);
        int fd = ::openat(at.m_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && last) {
            out->name = name;  // a file not there yet
            break;
        }
        if (fd < 0 && errno == ENOENT && create == Create::MissingFolders) {
            const std::string refusal = CreateRefusal(at.m_stat, at.m_path, me);
            if (!refusal.empty())
                return Refuse(why, refusal);
            if (::mkdirat(at.m_fd, name.c_str(), 0777) != 0 && errno != EEXIST)
                return FailText(why,
                                "cannot create the folder " + here + ": " + std::strerror(errno));
            fd = ::openat(at.m_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0)
            return FailErrno(why);
        Folder next;
        next.m_fd = fd;
        if (::fstat(fd, &next.m_stat) != 0)
            return FailErrno(why);

        if (S_ISLNK(next.m_stat.st_mode)) {
            // Judged and read on the same open link, so another cannot take its place.
            const std::string refusal = LinkRefusal(next.m_stat, here, me);
            if (!refusal.empty())
                return Refuse(why, refusal);
            struct statfs fs {};
            if (last && ::fstatfs(at.m_fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
                out->name = name;
                out->magic = true;
                break;
            }
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return FailErrno(why);
            }
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(fd, "", target, sizeof target - 1);
            if (n <= 0)
                return FailErrno(why);
            target[n] = '\0';
            std::deque<std::string> parts = Split(target);
            todo.insert(todo.begin(), parts.begin(), parts.end());
            if (target[0] == '/') {
                Folder root;
                if (!openRoot(&root))
                    return FailErrno(why);
                at = std::move(root);
            }
            if (todo.empty())  // a link to "/" or "."
                break;
            continue;
        }
        if (last) {
            out->name = name;
            break;
        }
        if (!S_ISDIR(next.m_stat.st_mode)) {
            errno = ENOTDIR;
            return FailErrno(why);
        }
        next.m_path = here;
        held = held && Trusted(next.m_stat.st_uid, me);
        at = std::move(next);
    }
    if (stopBeforeLast && out->name.empty()) {
        errno = EISDIR;  // the path names a folder
        return FailErrno(why);
    }
    at.m_held = held;
    out->folder = std::move(at);
    return true;
}

bool SafeWrite::OpenFolder(const std::string& path, Create create, Folder* out, std::string* why) {
    Place place;
    if (!Walk(path, create, false, &place, why))
        return false;
    *out = std::move(place.folder);
    return true;
}

bool SafeWrite::MakeFolder(const Folder& in, const std::string& name, mode_t mode, Folder* out,
                           std::string* why) {
    const uid_t me = ::geteuid();
    const std::string here = Join(in.Path(), name);
    struct stat st {};
    if (::fstatat(in.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return FailErrno(why);
        const std::string refusal = CreateRefusal(in.Stat(), in.Path(), me);
        if (!refusal.empty())
            return Refuse(why, refusal);
        if (::mkdirat(in.Fd(), name.c_str(), mode) != 0 && errno != EEXIST)
            return FailText(why, "cannot create the folder " + here + ": " + std::strerror(errno));
    }
    Folder made;
    made.m_fd = ::openat(in.Fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (made.m_fd < 0 || ::fstat(made.m_fd, &made.m_stat) != 0)
        return FailErrno(why);
    if (!S_ISDIR(made.m_stat.st_mode)) {
        errno = ENOTDIR;
        return FailText(why, here + " is not a folder (it may be a symbolic link)");
    }
    made.m_path = here;
    made.m_held = in.Held() && Trusted(made.m_stat.st_uid, me);
    *out = std::move(made);
    return true;
}

bool SafeWrite::Locate(const std::string& path, Create create, Place* out, std::string* why) {
    *out = Place{};
    return Walk(path, create, true, out, why);
}

int SafeWrite::OpenFile(const Place& place, int flags, mode_t mode, Existing existing,
                        std::string* why, bool* created) {
    const uid_t me = ::geteuid();
    const int dir = place.folder.Fd();
    const char* name = place.name.c_str();
    // A file made by someone else between our look and our open is looked at again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st {};
        if (::fstatat(dir, name, &st, place.magic ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
            if (existing == Existing::Refused) {
                errno = EEXIST;
                FailErrno(why);
                return -1;
            }
            if (S_ISLNK(st.st_mode)) {
                errno = ELOOP;
                FailText(why, "it was replaced by a symbolic link while it was being opened");
                return -1;
            }
            const std::string refusal = FileRefusal(st, me);
            if (!refusal.empty()) {
                Refuse(why, refusal);
                return -1;
            }
            const int fd = ::openat(dir, name, flags | O_CLOEXEC | (place.magic ? 0 : O_NOFOLLOW));
            if (fd < 0) {
                FailErrno(why);
                return -1;
            }
            struct stat opened {};
            if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev ||
                opened.st_ino != st.st_ino) {
                ::close(fd);
                errno = EAGAIN;
                FailText(why, "it was replaced while it was being opened");
                return -1;
            }
            if (created)
                *created = false;
            return fd;
        }
        if (errno != ENOENT || place.magic) {
            FailErrno(why);
            return -1;
        }
        const std::string refusal = CreateRefusal(place.folder.Stat(), place.folder.Path(), me);
        if (!refusal.empty()) {
            Refuse(why, refusal);
            return -1;
        }
        const int fd = ::openat(dir, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (created)
                *created = true;
            return fd;
        }
        if (errno != EEXIST || existing == Existing::Refused) {
            FailErrno(why);
            return -1;
        }
    }
    errno = EEXIST;
    FailErrno(why);
    return -1;
}

int SafeWrite::CreateUnique(const Folder& folder, const std::string& prefix, mode_t mode,
                            std::string* name, std::string* why) {
    const std::string refusal = CreateRefusal(folder.Stat(), folder.Path(), ::geteuid());
    if (!refusal.empty()) {
        Refuse(why, refusal);
        return -1;
    }
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix;
        for (int i = 0; i < 6; ++i)
            candidate += kLetters[random() % (sizeof kLetters - 1)];
        const int fd = ::openat(folder.Fd(), candidate.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    FailErrno(why);
    return -1;
}

}  // namespace plat

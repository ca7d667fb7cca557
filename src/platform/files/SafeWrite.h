#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace plat {

// Where the running user may write: the one place that decides it for every path the program
// writes (the settings file and its folders, the temporary folder, lock files, the trace). The
// rules are those of the kernel's protected_symlinks and protected_regular, held whether the
// kernel enforces them or not, so that root running with a user's environment (sudo -E,
// su -p, pkexec) never writes through that user's files:
//  - a symbolic link is followed only when it belongs to us or to root (system links such as
//    /var/lock -> /run/lock stay usable);
//  - an existing regular file is written, replaced or re-owned only when it belongs to us;
//  - a new file or folder is made only in a folder of ours or root's, or in a sticky folder
//    (/tmp, /var/lock), and there only exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, mkdir).
// Paths are walked one component at a time from open folders, each link judged by the link
// itself, so nothing swapped in between a check and its use can slip past the check.
// Refusals and failures come back as a sentence for the operator ("the folder /x belongs to
// another user"), with errno EPERM for a refusal by these rules and as the system set it for
// a failure.
class SafeWrite {
  public:
    // A folder reached by a walk, held open for lookups (not for reading its entries); closed
    // on destruction.
    class Folder {
      public:
        Folder() = default;
        ~Folder();
        Folder(Folder&& other) noexcept;
        Folder& operator=(Folder&& other) noexcept;
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;

        bool IsOpen() const { return m_fd >= 0; }
        int Fd() const { return m_fd; }
        const struct stat& Stat() const { return m_stat; }
        // Where the walk found it, absolute, with every link replaced by where it leads.
        const std::string& Path() const { return m_path; }
        // Every folder the walk passed through belongs to us or to root: nobody else can move
        // anything on the way, so Path() keeps naming this folder.
        bool Held() const { return m_held; }

      private:
        friend class SafeWrite;
        int m_fd = -1;
        struct stat m_stat {};
        std::string m_path;
        bool m_held = false;
    };

    // A file's place: the folder it is in and its name there.
    struct Place {
        Folder folder;
        std::string name;
        // The name is a link of the process file system (/proc/self/fd/2 behind /dev/stderr):
        // it leads to an open file, not to a path, and is opened as it is.
        bool magic = false;
        std::string Path() const;
    };

    enum class Create { Nothing, MissingFolders };
    enum class Existing { Allowed, Refused };

    // The rules. Each returns why the step is refused, or "" when it is allowed; `me` is the
    // user the program runs as.
    static std::string LinkRefusal(const struct stat& link, const std::string& path, uid_t me);
    static std::string FileRefusal(const struct stat& file, uid_t me);
    static std::string CreateRefusal(const struct stat& folder, const std::string& path, uid_t me);

    // Opens the folder at path (a relative one from the working folder); with MissingFolders,
    // folders that are not there are made (mode 0777 less the umask) where the rules allow.
    static bool OpenFolder(const std::string& path, Create create, Folder* out, std::string* why);

    // Makes the folder `name` in `in` (when missing, where the rules allow) and opens it.
    static bool MakeFolder(const Folder& in, const std::string& name, mode_t mode, Folder* out,
                           std::string* why);

    // Walks to the file at path: its folder is opened as OpenFolder does, and a link at the
    // end is followed under the same rule. The file itself need not exist.
    static bool Locate(const std::string& path, Create create, Place* out, std::string* why);

    // Opens the file at place with flags (O_WRONLY or O_RDWR, O_NONBLOCK, O_NOCTTY): an
    // existing one unless the rules or `existing` refuse it, else a new one, made
    // exclusively with mode. -1 on failure. *created tells which, when given.
    static int OpenFile(const Place& place, int flags, mode_t mode, Existing existing,
                        std::string* why, bool* created = nullptr);

    // Makes a new file of a name no one has (prefix + six random letters) in folder, open
    // read-write with mode. -1 on failure.
    static int CreateUnique(const Folder& folder, const std::string& prefix, mode_t mode,
                            std::string* name, std::string* why);

  private:
    static bool Walk(const std::string& path, Create create, bool stopBeforeLast, Place* out,
                     std::string* why);
};

}  // namespace plat

#pragma once

// platform/files/: files and folders: unshared opens, the private temporary folder, the program's
// path, text lines.

#include <cstdint>
#include <string>

namespace plat {

// A file opened "without sharing" writers: after the open a non-blocking flock is taken,
// shared for reading and exclusive for writing. A file that another program holds against
// us fails the open like a missing one: readers exclude writers, writers exclude everyone,
// and any number of readers (copies of this program reading the same firmware) go together.
// Closed on destruction.
class UnsharedFile {
  public:
    enum class Mode {
        Read,             // existing file, read only, shared with other readers
        ReadWrite,        // existing regular file, read and write
        CreateReadWrite,  // create or truncate; never follows a symlink; mode 0600; the file
                          // must end up a regular file owned by us
    };

    UnsharedFile() = default;
    ~UnsharedFile();
    UnsharedFile(const UnsharedFile&) = delete;
    UnsharedFile& operator=(const UnsharedFile&) = delete;

    // False on failure; errno-style reason in *error when given.
    bool Open(const std::string& path, Mode mode, int* error = nullptr);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // -1 on failure.
    int64_t Length() const;
    bool Seek(int64_t offset);
    // Reads up to len bytes (fewer only at the end of the file); -1 on failure.
    int Read(void* buffer, int len);
    // Writes all len bytes; false on failure (e.g. a full disk).
    bool Write(const void* data, int len);
    // Last modification time, seconds since the epoch; -1 on failure.
    int64_t ModificationTime() const;

    int Fd() const { return m_fd; }

  private:
    int m_fd = -1;
};

}  // namespace plat

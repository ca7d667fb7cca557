#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Small wrappers of system calls on files, each with one meaning wherever it is used.

// The path with every link and "." or ".." resolved; empty when that fails (the path or a
// folder on it does not exist, or cannot be searched).
std::string RealPath(const std::string& path);

// Writes all len bytes, resuming after interruptions and short writes; false on an error
// (errno tells which).
bool WriteAll(int fd, const void* data, size_t len);

// The user's home folder: $HOME when it is an absolute path, else the password database's;
// empty when neither knows one.
std::string HomeFolder();

}  // namespace plat

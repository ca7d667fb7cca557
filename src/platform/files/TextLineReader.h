#pragma once

#include <cstddef>
#include <string>

#include "platform/files/UnsharedFile.h"

// Reads an open file as 8-bit text lines: a line ends at LF, a CR directly before the LF is
// dropped with it, and a last line without an end still counts. Nothing else is removed or
// translated. A line longer than the bound is not read: the reader stops there and says so
// (TooLong()), having held no more than the bound and one block of the file. A read error
// ends the lines like the end of the file.
class TextLineReader {
  public:
    // Longer than any version or file name a description holds: no path is longer than
    // PATH_MAX, 4096 bytes.
    static constexpr size_t kMaxLineBytes = 4096;

    explicit TextLineReader(plat::UnsharedFile& file, size_t maxLineBytes = kMaxLineBytes)
        : m_file(file), m_max(maxLineBytes) {}

    // The next line into *line; false (and *line empty) when there is none, or when it is
    // longer than the bound.
    bool ReadLine(std::string* line);
    // The line asked for last was longer than the bound; no line follows it.
    bool TooLong() const { return m_tooLong; }

  private:
    bool Fill();

    plat::UnsharedFile& m_file;
    size_t m_max;
    std::string m_buffer;
    size_t m_pos = 0;
    bool m_end = false;
    bool m_tooLong = false;
};

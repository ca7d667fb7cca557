#pragma once

#include <string>

#include "platform/files/UnsharedFile.h"

// Reads an open file as 8-bit text lines: a line ends at LF, a CR directly before the LF is
// dropped with it, and a last line without an end still counts. Nothing else is removed or
// translated, and a line may be of any length. A read error ends the lines like the end of
// the file.
class TextLineReader {
  public:
    explicit TextLineReader(plat::UnsharedFile& file) : m_file(file) {}

    // The next line into *line; false (and *line empty) when there is none.
    bool ReadLine(std::string* line);

  private:
    bool Fill();

    plat::UnsharedFile& m_file;
    std::string m_buffer;
    size_t m_pos = 0;
    bool m_end = false;
};

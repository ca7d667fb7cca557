#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The command line of the program. One switch is understood: /C<n> or -C<n> chooses the
// serial port COMn (1 to 100) in advance. Everything else is ignored without a message.
class CCommandLine {
  public:
    // Port choices are written to portChoice, which keeps its value when none is valid.
    explicit CCommandLine(int8_t& portChoice) : m_portChoice(portChoice) {}

    // Walks the arguments after the program name (args[0]) in order. A leading "/" or "-"
    // is removed and marks the argument as a flag.
    void ParseCommandLine(const std::vector<std::string>& args);

    // One argument, its switch character already removed when bFlag is set.
    void ParseParam(const char* pszParam, bool bFlag, bool bLast);

    // The arguments after args[0] that look like a port choice ("/C", "-C", "/c", "-c" at
    // the start) but choose no port, in order: the walk ignores them without a word.
    static std::vector<std::string> IgnoredPortChoices(const std::vector<std::string>& args);

  private:
    int8_t& m_portChoice;
};

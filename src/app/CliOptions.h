#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The long options of the program, taken out of the command line before the classic switch
// walk (CCommandLine) sees it. Those options were added for scripted and demonstration use.
// An argument that begins with "--" must be one of them; "-h" and "-V" stand for --help and
// --version. Every other argument is left as it was, so "/C<n>", "-C<n>" and other switches
// behave as they always did.
class CCliOptions {
  public:
    // args[0] is the program. False on a malformed long option; Error() then says which (the
    // first one). The whole line is read all the same: what it asked for (--json) stays
    // known.
    bool Parse(const std::vector<std::string>& args);

    const std::string& Error() const { return m_error; }

    // The known long option nearest to option by edit distance ("--wait-timout" gives
    // "--wait-timeout").
    static std::string NearestOption(const std::string& option);
    // Every long option there is.
    static std::vector<std::string> LongOptions();

    bool m_bHelp = false;
    bool m_bVersion = false;
    bool m_bHeadless = false;
    bool m_bSimulate = false;
    bool m_bListPorts = false;
    bool m_bJson = false;   // events as JSON lines on the standard output
    bool m_bQuiet = false;  // --headless text: only the summary line and what went wrong
    // One module after another on the same Base until stopped (--station), how many modules
    // to update before it ends (nullopt: no limit), and whether the first failure ends it.
    bool m_bStation = false;
    std::optional<int> m_count;
    bool m_bStopOnFailure = false;
    // The SHA-256 the firmware image must have, as given (hex, either case); empty: any.
    std::string m_strExpectedSha256;
    std::string m_strTraceFile;  // empty: no trace
    // Where the description file and its firmware are read from; empty: the program's folder.
    std::string m_strFirmwareDir;
    // A serial device to use for this run, as given; empty: none.
    std::string m_strPortDevice;
    // How long --headless waits for the boot loader, in ms; nullopt: as long as it takes.
    std::optional<uint32_t> m_waitTimeoutMs;
    // The program and every argument that is not one of the long options, in order.
    std::vector<std::string> m_classicArgs;

  private:
    bool Fail(const std::string& error);

    std::string m_error;
};

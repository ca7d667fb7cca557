#pragma once

// app/: start-up and wiring: the command line, the environments, signals, and main().

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "platform/Platform.h"

// The application: starts the utility, reads the command line and runs the main update
// window modally. When the window closes the program ends.
class CKVRT_UpdateApp {
  public:
    CKVRT_UpdateApp() = default;

    // The start-up operation. args[0] is the program; the window runs on platform through
    // env. Returns false: there is nothing left to run once the window has closed.
    bool InitInstance(const std::vector<std::string>& args, plat::Platform& platform,
                      CAppEnvironment& env);

    // Folder of the program named by a Windows command line, with its trailing backslash:
    // the first word, or the text between the first pair of double quotes; empty when it
    // holds no backslash or a quote is not closed.
    static std::string ProgramFolderFromCommandLine(const std::string& commandLine);

    // Name under which the settings are kept: the program file's name without its
    // extension.
    static std::string ApplicationName(const std::string& programPath);

    // --version and --help: prints to out and gives the exit status; nullopt when neither
    // was asked for.
    static std::optional<int> HandleInfoSwitches(const std::vector<std::string>& args,
                                                 std::ostream& out);

    // COM port chosen on the command line, 1 to 100, or -1 when none was.
    int8_t m_cmdLinePort = -1;
    // The SHA-256 (hex) the firmware image must have to be sent; empty: any image.
    std::string m_strExpectedSha256;
};

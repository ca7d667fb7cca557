/*
 * Handles start-up. InitInstance makes the private temporary folder, parses the command line into
 * the members, runs the update window modally through the environment, and removes the folder
 * afterwards. The static helpers work on strings alone: they derive the program folder from a
 * Windows command line, the settings name from a path, and the --version and --help output that
 * ends the run before any window opens.
 */
#include "app/KVRT_UpdateApp.h"

#include <ostream>

#include "app/CommandLine.h"
#include "res/ProductInfo.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

constexpr char kDefaultAppName[] = PROGRAM_NAME;

// program is the name from ApplicationName, so a renamed binary shows its own name in the usage
// lines.
void PrintUsage(std::ostream& out, const std::string& program) {
    out << "Usage: " << program << " [/C<n> | -C<n> | --port DEVICE] [options]\n"
        << "  or:  " << program << " --list-ports [--json]\n"
        << "Replaces the firmware of a " PRODUCT_NAME " over its wireless link,\n"
        << "through a Pellicon Base on a serial port.\n"
        << "\n"
        << "  /C<n>, -C<n>          choose the serial port COM<n> (1 to 100) in advance\n"
        << "  --port DEVICE         use the serial device DEVICE (e.g. /dev/ttyUSB0) for this\n"
        << "                        run, without changing the settings\n"
        << "  --headless            no window: press Begin Update once and report on the\n"
        << "                        standard output. Uses the port chosen with /C<n> or\n"
        << "                        --port, else that of the last successful update; stops\n"
        << "                        before opening any port when that one is not there\n"
        << "  --wait-timeout SECS   with --headless: cancel when the boot loader has not\n"
        << "                        answered within SECS seconds (0.001 to 86400)\n"
        << "  --json                with --headless or --list-ports: one JSON object per\n"
        << "                        line on the standard output, nothing else\n"
        << "  -q, --quiet           with --headless: print only the summary line at the\n"
        << "                        end and what went wrong\n"
        << "  --station             with --headless: stay ready and update one module after\n"
        << "                        another on the same Base, each as it is put into its\n"
        << "                        firmware update mode, until Ctrl-C (or --wait-timeout\n"
        << "                        with no module in that time)\n"
        << "  --count N             with --station: end once N modules were updated\n"
        << "  --stop-on-failure     with --station: end at the first module that failed\n"
        << "  --expect-sha256 HEX   send the firmware only when its SHA-256 is HEX (as\n"
        << "                        sha256sum prints it); else stop before any port is\n"
        << "                        opened\n"
        << "  --simulate            use a built-in simulated Base and Mobile Module\n"
        << "                        (and demonstration firmware when none is installed)\n"
        << "  --firmware-dir DIR    read the firmware description and firmware from DIR\n"
        << "                        instead of looking for them beside the program, then\n"
        << "                        in kvrt-update/ of $XDG_DATA_HOME and $XDG_DATA_DIRS\n"
        << "  --trace FILE          log every byte on the serial line to FILE (- for the\n"
        << "                        standard error)\n"
        << "  --list-ports          print the serial ports the window offers (with USB\n"
        << "                        vendor:product ids) and exit\n"
        << "  -V, --version         print the program's name and version and exit\n"
        << "  -h, --help            print this help and exit\n"
        << "\n"
        << "Exit status with --headless: 0 updated, 1 update failed, 2 update could not\n"
        << "begin (nothing was sent to the module), 3 stopped while waiting for the boot\n"
        << "loader. The last line, with --json the \"result\" object, names the reason\n"
        << "and whether to try again. With --station: 0 every module that began was\n"
        << "updated, 1 one failed, 2 the station could not begin or could not go on to the\n"
        << "next module; the last line, with --json the \"summary\" object, sums it up.\n"
        << "An unknown --option ends the program with status 2; other arguments are\n"
        << "ignored.\n";
}

}  // namespace

bool CKVRT_UpdateApp::InitInstance(const std::vector<std::string>& args, plat::Platform& platform,
                                   CAppEnvironment& env) {
    // The settings store in platform is already the per-user one of this program, and the
    // host that env runs the window in sets up its own widgets.
    const std::string programDir = env.ProgramFolder();

    std::string why;
    const std::string tempDir = env.CreateTempFolder(&why);
    // The run goes on even with an empty folder name; the removal after the window is then
    // skipped.
    if (tempDir.empty()) {
        // The update then fails where it needs its page file, with its own message.
        env.ReportProblem(std::string(kDefaultAppName) +
                          ": no private temporary folder for the page file: " + why);
    }

    // The window below is given m_cmdLinePort at construction, so the command line has to be
    // parsed first.
    CCommandLine cmdInfo(m_cmdLinePort);
    cmdInfo.ParseCommandLine(args);

    {
        // The scope ends the window's life before the temporary folder it was given is removed.
        CKVRT_UpdateDlg dlg(platform, m_cmdLinePort);
        dlg.m_strProgramDir = programDir;
        dlg.m_strTempDir = tempDir;
        dlg.m_strExpectedSha256 = m_strExpectedSha256;
        env.RunModal(dlg);
    }

    if (!tempDir.empty())
        env.RemoveTempFolder(tempDir);
    // False tells the caller there is nothing more to run; the window's outcome is not returned
    // from here.
    return false;
}

std::string CKVRT_UpdateApp::ProgramFolderFromCommandLine(const std::string& commandLine) {
    std::string path;
    // For a quoted command line, whitespace after the opening quote is skipped and the path runs
    // to the next quote: "C:\Tools\kvrt.exe" /C3 gives C:\Tools\kvrt.exe.
    if (!commandLine.empty() && commandLine[0] == '"') {
        const size_t start = commandLine.find_first_not_of(" \t\n\v\f\r", 1);
        // If only whitespace follows the opening quote, start is npos, so close is npos too and
        // path stays empty.
        const size_t close =
            start == std::string::npos ? std::string::npos : commandLine.find('"', start);
        if (close != std::string::npos)
            path = commandLine.substr(start, close - start);
    } else {
        // For an unquoted command line, the path is the first word up to a space; with no space,
        // find gives npos and substr takes the whole line.
        path = commandLine.substr(0, commandLine.find(' '));
    }
    const size_t slash = path.rfind('\\');
    // The folder keeps its trailing backslash, so C:\Tools\kvrt.exe gives C:\Tools\; a path with
    // no backslash gives an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string CKVRT_UpdateApp::ApplicationName(const std::string& programPath) {
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the name.
    std::string name = programPath.substr(programPath.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    // The dot > 0 check keeps a leading dot, so /opt/.kvrt stays .kvrt, while kvrt-update.bin
    // gives kvrt-update. A path ending in '/' leaves an empty name and falls back to
    // kDefaultAppName.
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name.empty() ? kDefaultAppName : name;
}

std::optional<int> CKVRT_UpdateApp::HandleInfoSwitches(const std::vector<std::string>& args,
                                                       std::ostream& out) {
    // args[0] is the program and is skipped. Whichever of --version or --help comes first wins,
    // and no other argument is checked here.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--version" || args[i] == "-V") {
            out << ApplicationName(args[0]) << " " APP_FILE_VERSION " (" APP_FILE_DESCRIPTION ")\n";
            return 0;
        }
        if (args[i] == "--help" || args[i] == "-h") {
            PrintUsage(out, ApplicationName(args[0]));
            return 0;
        }
    }
    return std::nullopt;
}

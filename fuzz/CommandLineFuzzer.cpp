// Any command line: the port choice is the last /C<n> or -C<n> with n from 1 to 100, n read as
// a decimal number after optional blanks and a sign; everything else changes nothing. The
// program folder and the application name never fail on any text.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "app/CommandLine.h"
#include "app/KVRT_UpdateApp.h"

namespace {

// The number at the start of text as 1 to 100, or 0 when it is none of those.
int PortNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
        if (n > 1000)
            return 0;  // far out of range; saturation keeps it there
    }
    if (negative || n < 1 || n > 100)
        return 0;
    return static_cast<int>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Arguments are separated by NUL, as the kernel hands them over.
    std::vector<std::string> args;
    size_t start = 0;
    for (;;) {
        const size_t nul = text.find('\0', start);
        args.push_back(text.substr(start, nul == std::string::npos ? nul : nul - start));
        if (nul == std::string::npos)
            break;
        start = nul + 1;
    }

    int8_t choice = -1;
    CCommandLine commandLine(choice);
    commandLine.ParseCommandLine(args);
    int expected = -1;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Arguments are C strings: whatever follows a NUL is not part of them.
        if (a.size() >= 2 && (a[0] == '/' || a[0] == '-') && a[1] == 'C') {
            if (const int n = PortNumber(a.substr(2)))
                expected = n;
        }
    }
    fuzz::Require(choice == expected, "port choice " + std::to_string(choice) + ", expected " +
                                          std::to_string(expected));

    std::ostringstream out;
    CKVRT_UpdateApp::HandleInfoSwitches(args, out);
    const std::string folder = CKVRT_UpdateApp::ProgramFolderFromCommandLine(text);
    fuzz::Require(folder.empty() || folder.back() == '\\', "program folder without backslash");
    fuzz::Require(!CKVRT_UpdateApp::ApplicationName(args[0]).empty(), "empty application name");
    return 0;
}

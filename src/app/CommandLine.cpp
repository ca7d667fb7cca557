#include "app/CommandLine.h"

#include <cstdlib>

#include "platform/serial/SerialPortList.h"

namespace {

constexpr long kFirstPort = 1;
constexpr long kLastPort = plat::kMaxComNumber;

}  // namespace

void CCommandLine::ParseCommandLine(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        const char* param = args[i].c_str();
        const bool flag = param[0] == '/' || param[0] == '-';
        if (flag)
            ++param;
        ParseParam(param, flag, i + 1 == args.size());
    }
}

void CCommandLine::ParseParam(const char* pszParam, bool bFlag, bool /*bLast*/) {
    if (!bFlag || pszParam[0] != 'C')
        return;
    // Leading white space and a sign are allowed, reading stops at the first non-digit, no
    // digits give 0, and an overflow saturates (so it is out of range, not wrapped into it).
    const long n = std::strtol(pszParam + 1, nullptr, 10);
    if (n >= kFirstPort && n <= kLastPort)
        m_portChoice = static_cast<int8_t>(n);
}

std::vector<std::string> CCommandLine::IgnoredPortChoices(const std::vector<std::string>& args) {
    std::vector<std::string> ignored;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-') || (arg[1] != 'C' && arg[1] != 'c'))
            continue;
        int8_t port = -1;
        CCommandLine(port).ParseCommandLine({args[0], arg});
        if (port == -1)
            ignored.push_back(arg);
    }
    return ignored;
}

#include "app/CliOptions.h"

#include <charconv>
#include <cmath>

namespace {

// A day: long enough for any operator, short enough to stay far from overflow in ms.
constexpr double kMaxWaitSeconds = 86400;

// "--name=value" or "--name value": the value, taking the next argument when needed.
// nullopt when arg is not the option at all.
std::optional<std::string> OptionValue(const std::vector<std::string>& args, size_t* i,
                                       const std::string& name, bool* missing) {
    const std::string& arg = args[*i];
    if (arg.compare(0, name.size(), name) != 0)
        return std::nullopt;
    if (arg.size() == name.size()) {
        if (*i + 1 >= args.size()) {
            *missing = true;
            return std::string();
        }
        return args[++*i];
    }
    if (arg[name.size()] != '=')
        return std::nullopt;
    return arg.substr(name.size() + 1);
}

// Seconds as a plain decimal number ("30", "2.5"), more than 0 and at most a day.
std::optional<uint32_t> ParseSeconds(const std::string& text) {
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    if (text.empty() || ec != std::errc() || ptr != end || !(seconds > 0) ||
        seconds > kMaxWaitSeconds)
        return std::nullopt;
    const double ms = std::ceil(seconds * 1000);
    return static_cast<uint32_t>(ms);
}

}  // namespace

bool CCliOptions::Fail(const std::string& error) {
    m_error = error;
    return false;
}

bool CCliOptions::Parse(const std::vector<std::string>& args) {
    *this = CCliOptions();
    if (!args.empty())
        m_classicArgs.push_back(args[0]);
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool missing = false;
        if (arg == "--help") {
            m_bHelp = true;
        } else if (arg == "--version") {
            m_bVersion = true;
        } else if (arg == "--headless") {
            m_bHeadless = true;
        } else if (arg == "--simulate") {
            m_bSimulate = true;
        } else if (arg == "--list-ports") {
            m_bListPorts = true;
        } else if (auto file = OptionValue(args, &i, "--trace", &missing)) {
            if (missing || file->empty())
                return Fail("--trace needs a file name");
            m_strTraceFile = *file;
        } else if (auto dir = OptionValue(args, &i, "--firmware-dir", &missing)) {
            if (missing || dir->empty())
                return Fail("--firmware-dir needs a folder");
            m_strFirmwareDir = *dir;
        } else if (auto seconds = OptionValue(args, &i, "--wait-timeout", &missing)) {
            if (missing)
                return Fail("--wait-timeout needs a number of seconds");
            m_waitTimeoutMs = ParseSeconds(*seconds);
            if (!m_waitTimeoutMs)
                return Fail("--wait-timeout: \"" + *seconds +
                            "\" is not a number of seconds from 0.001 to 86400");
        } else {
            m_classicArgs.push_back(arg);
        }
    }
    if (m_waitTimeoutMs && !m_bHeadless)
        return Fail("--wait-timeout applies to --headless only");
    return true;
}

/*
 * Splits the command line into long options, checked and stored in the CCliOptions fields, and the
 * remaining classic arguments, kept in order. Parse resets the object and walks each argument
 * once. OptionValue may consume the following argument as a value. Fail keeps only the first
 * error, and option combinations are checked only after the walk. NearestOption suggests a known
 * spelling for an unknown "--" option.
 */
#include "app/CliOptions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>

#include "firmware/ImageDigest.h"

namespace {

// NearestOption scans these in order; on a tie the earlier entry wins, since only a strictly
// smaller distance replaces the best.
constexpr std::array<const char*, 15> kLongOptions = {
    "--help",  "--version",       "--headless",     "--wait-timeout", "--simulate",
    "--trace", "--port",          "--firmware-dir", "--list-ports",   "--json",
    "--quiet", "--expect-sha256", "--station",      "--count",        "--stop-on-failure",
};

// A day: long enough for any operator, short enough to stay far from overflow in ms.
constexpr uint32_t kMaxWaitSeconds = 86400;
// More modules than any bench sees in one sitting.
constexpr int kMaxCount = 1000000;

// "--name=value" or "--name value": the value, taking the next argument when needed.
// nullopt when arg is not the option at all.
std::optional<std::string> OptionValue(const std::vector<std::string>& args, size_t* i,
                                       const std::string& name, bool* missing) {
    const std::string& arg = args[*i];
    // A prefix alone is not a match: "--counter" starts with "--count" but is refused below,
    // because the next character is not '='.
    if (arg.compare(0, name.size(), name) != 0)
        return std::nullopt;
    if (arg.size() == name.size()) {
        // A value option that ends the line sets *missing and returns an empty string, which still
        // tests true as an optional, so the caller takes its branch and reports the missing value.
        if (*i + 1 >= args.size()) {
            *missing = true;
            return std::string();
        }
        // Advances the caller's index past the value, so the value is never read as an argument of
        // its own, even when it begins with "--".
        return args[++*i];
    }
    if (arg[name.size()] != '=')
        return std::nullopt;
    return arg.substr(name.size() + 1);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Seconds as a plain decimal number ("30", "2.5"), from 0.001 to 86400, read exactly and
// rounded up to whole milliseconds (0.0015 gives 2 ms).
std::optional<uint32_t> ParseSeconds(const std::string& text) {
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (whole.empty() && fraction.empty())
        return std::nullopt;
    // Signs, spaces, exponents and a second dot are refused; "5." and ".5" pass because one side
    // may be empty, and "." alone was refused above.
    if (!std::all_of(whole.begin(), whole.end(), IsDigit) ||
        !std::all_of(fraction.begin(), fraction.end(), IsDigit))
        return std::nullopt;
    const size_t firstDigit = whole.find_first_not_of('0');
    // Leading zeros do not count. More than six significant digits is already far above 86400, and
    // this keeps stoul from overflowing.
    if (firstDigit != std::string::npos && whole.size() - firstDigit > 6)
        return std::nullopt;
    const uint32_t seconds = firstDigit == std::string::npos
                                 ? 0
                                 : static_cast<uint32_t>(std::stoul(whole.substr(firstDigit)));
    uint32_t ms = 0;
    // Only the first three fraction digits make up ms: "2.5" gives 500, and "0.0015" gives 1 here.
    for (size_t i = 0; i < 3; ++i)
        ms = ms * 10 + (i < fraction.size() ? static_cast<uint32_t>(fraction[i] - '0') : 0);
    // Any nonzero digit after the third makes the result round up by one ms at the end.
    const bool beyondMs =
        fraction.size() > 3 && fraction.find_first_not_of('0', 3) != std::string::npos;
    if (seconds > kMaxWaitSeconds || (seconds == kMaxWaitSeconds && (ms > 0 || beyondMs)))
        return std::nullopt;
    // 0.0005 is refused here, even though rounding up would give 1 ms.
    if (seconds == 0 && ms == 0)
        return std::nullopt;  // below 0.001
    return seconds * 1000 + ms + (beyondMs ? 1 : 0);
}

// A whole number from 1 to kMaxCount, plain decimal digits only.
std::optional<int> ParseCount(const std::string& text) {
    // At most seven digits keeps stoi from overflowing; leading zeros count toward the seven, so
    // "00000001" is refused.
    if (text.empty() || text.size() > 7 || !std::all_of(text.begin(), text.end(), IsDigit))
        return std::nullopt;
    const int n = std::stoi(text);
    if (n < 1 || n > kMaxCount)
        return std::nullopt;
    return n;
}

// Levenshtein distance kept in a single row: row[j] is the distance from the first i characters of
// a to the first j of b. diagonal holds the previous row's value at j - 1. Each insertion,
// deletion or substitution costs one.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::vector<std::string> CCliOptions::LongOptions() {
    return std::vector<std::string>(kLongOptions.begin(), kLongOptions.end());
}

std::string CCliOptions::NearestOption(const std::string& option) {
    // Only the name before any '=' is compared, so a long value does not push the match away.
    std::string name = option.substr(0, option.find('='));
    // Caps lock is a typing mistake like any other.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string nearest = kLongOptions[0];
    size_t best = EditDistance(name, nearest);
    for (const char* known : kLongOptions) {
        const size_t distance = EditDistance(name, known);
        if (distance < best) {
            best = distance;
            nearest = known;
        }
    }
    return nearest;
}

bool CCliOptions::Fail(const std::string& error) {
    // The first mistake is the one reported; the rest of the line is still read, so that
    // an option after it (--json) is known.
    if (m_error.empty())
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
        // Flags match only exactly; "--help=1" falls through the value options to the unknown
        // option error, which suggests "--help".
        if (arg == "--help" || arg == "-h") {
            m_bHelp = true;
        } else if (arg == "--version" || arg == "-V") {
            m_bVersion = true;
        } else if (arg == "--headless") {
            m_bHeadless = true;
        } else if (arg == "--simulate") {
            m_bSimulate = true;
        } else if (arg == "--list-ports") {
            m_bListPorts = true;
        } else if (arg == "--json") {
            m_bJson = true;
        } else if (arg == "--quiet" || arg == "-q") {
            m_bQuiet = true;
        } else if (arg == "--station") {
            m_bStation = true;
        } else if (arg == "--stop-on-failure") {
            m_bStopOnFailure = true;
        } else if (auto count = OptionValue(args, &i, "--count", &missing)) {
            // The value is parsed even when it is missing, so m_count becomes nullopt; the missing
            // case is reported ahead of the malformed one.
            m_count = ParseCount(*count);
            if (missing)
                Fail("--count needs a number of modules");
            else if (!m_count)
                Fail("--count: \"" + *count + "\" is not a number of modules from 1 to " +
                     std::to_string(kMaxCount));
        } else if (auto hash = OptionValue(args, &i, "--expect-sha256", &missing)) {
            if (missing)
                Fail(
                    "--expect-sha256 needs the SHA-256 of the firmware image (64 hexadecimal "
                    "digits)");
            else if (!CImageDigest::IsSha256Hex(*hash))
                Fail("--expect-sha256: \"" + *hash +
                     "\" is not a SHA-256 (64 hexadecimal digits, as sha256sum prints it)");
            // The value is stored even when it was refused; the false result of Parse marks it.
            m_strExpectedSha256 = *hash;
        } else if (auto file = OptionValue(args, &i, "--trace", &missing)) {
            if (missing || file->empty())
                Fail("--trace needs a file name");
            m_strTraceFile = *file;
        } else if (auto dir = OptionValue(args, &i, "--firmware-dir", &missing)) {
            if (missing || dir->empty())
                Fail("--firmware-dir needs a folder");
            m_strFirmwareDir = *dir;
        } else if (auto device = OptionValue(args, &i, "--port", &missing)) {
            if (missing || device->empty())
                Fail("--port needs a serial device, for example /dev/ttyUSB0");
            m_strPortDevice = *device;
        } else if (auto seconds = OptionValue(args, &i, "--wait-timeout", &missing)) {
            m_waitTimeoutMs = ParseSeconds(*seconds);
            if (missing)
                Fail("--wait-timeout needs a number of seconds");
            else if (!m_waitTimeoutMs)
                Fail("--wait-timeout: \"" + *seconds +
                     "\" is not a number of seconds from 0.001 to 86400");
        } else if (arg.compare(0, 2, "--") == 0) {
            // A suggestion is given however far the nearest known option is.
            Fail("unknown option " + arg.substr(0, arg.find('=')) + "; did you mean " +
                 NearestOption(arg) + "?");
        } else {
            // Anything else passes through, for example "/C3", "-C3" or a plain word.
            m_classicArgs.push_back(arg);
        }
    }
    // Combinations are checked only when every argument was well formed, so a malformed option is
    // the error reported.
    if (!m_error.empty())
        return false;
    if (m_waitTimeoutMs && !m_bHeadless)
        return Fail("--wait-timeout applies to --headless only");
    if (m_bJson && !m_bHeadless && !m_bListPorts)
        return Fail("--json applies to --headless and --list-ports only");
    if (m_bQuiet && !m_bHeadless)
        return Fail("--quiet applies to --headless only");
    if (!m_strPortDevice.empty() && m_bSimulate)
        return Fail("--port and --simulate cannot be used together");
    // A station is an operator's bench without a window; listing the ports ends the program
    // before any module.
    if (m_bStation && m_bListPorts)
        return Fail("--station and --list-ports cannot be used together");
    if (m_bStation && !m_bHeadless)
        return Fail("--station applies to --headless only");
    if (m_count && !m_bStation)
        return Fail("--count applies to --station only");
    if (m_bStopOnFailure && !m_bStation)
        return Fail("--stop-on-failure applies to --station only");
    return true;
}

/*
 * Turns the program's argument list into a SimToolConfig using getopt_long over a table that has
 * long options only. Base and simulator options go straight into the config or into the shared
 * module settings. Module options given before any --module=K go into the shared settings. Module
 * options given after it are checked at once but kept as (module, option, value) records. Build
 * then copies the shared settings to every module and replays the records onto their module, so a
 * module's own option overrides the shared one; the first bad option stops parsing and leaves its
 * message in error().
 */
#include "sim/SimCommandLine.h"

#include <getopt.h>

#include <charconv>
#include <limits>

namespace sim {
namespace {

// Values start at 1000 so that no option code can equal a character getopt_long returns itself,
// such as '?' or ':', which Parse treats as errors.
enum Option {
    kStartDelay = 1000,
    kReplyDelay,
    kReadyDelay,
    kVersion,
    kVersionEnd,
    kVersionGap,
    kReadyWithVersion,
    kNoReady,
    kNoAnnounce,
    kNoPollAnswer,
    kGarbage,
    kNoise,
    kNoiseSeed,
    kResend,
    kReplyByte,
    kSilentPage,
    kDisconnect,
    kDisconnectDelay,
    kRetry,
    kImage,
    // The Base's and the program's, for every module.
    kRequireSetup,
    kSetupReply,
    kWireTime,
    kExitOnComplete,
    kLinger,
    kLink,
    kModules,
    kHelp,
    // Starts the options of one module.
    kModule,
};

// Relies on the enum's order: every code from kRequireSetup through kHelp is a Base or simulator
// option, and kModule lies after kHelp so it is left out. A new option must be placed on the
// correct side of these bounds.
bool IsBaseOption(int option) {
    return option >= kRequireSetup && option <= kHelp;
}

// Upper bound for both --modules=N and --module=K.
constexpr int kMaxModules = 1000;

// Every entry has a null flag pointer, so getopt_long returns the entry's val. The all-null last
// entry ends the table, as getopt_long requires, and no option takes an optional argument.
const option kOptions[] = {
    {"start-delay", required_argument, nullptr, kStartDelay},
    {"reply-delay", required_argument, nullptr, kReplyDelay},
    {"ready-delay", required_argument, nullptr, kReadyDelay},
    {"version", required_argument, nullptr, kVersion},
    {"version-end", required_argument, nullptr, kVersionEnd},
    {"version-gap", required_argument, nullptr, kVersionGap},
    {"ready-with-version", no_argument, nullptr, kReadyWithVersion},
    {"no-ready", no_argument, nullptr, kNoReady},
    {"no-announce", no_argument, nullptr, kNoAnnounce},
    {"no-poll-answer", no_argument, nullptr, kNoPollAnswer},
    {"garbage", required_argument, nullptr, kGarbage},
    {"noise", required_argument, nullptr, kNoise},
    {"noise-seed", required_argument, nullptr, kNoiseSeed},
    {"resend", required_argument, nullptr, kResend},
    {"reply-byte", required_argument, nullptr, kReplyByte},
    {"silent-page", required_argument, nullptr, kSilentPage},
    {"disconnect", required_argument, nullptr, kDisconnect},
    {"disconnect-delay", required_argument, nullptr, kDisconnectDelay},
    {"retry", no_argument, nullptr, kRetry},
    {"image", required_argument, nullptr, kImage},
    {"require-setup", no_argument, nullptr, kRequireSetup},
    {"setup-reply", required_argument, nullptr, kSetupReply},
    {"wire-time", no_argument, nullptr, kWireTime},
    {"exit-on-complete", no_argument, nullptr, kExitOnComplete},
    {"linger", required_argument, nullptr, kLinger},
    {"link", required_argument, nullptr, kLink},
    {"modules", required_argument, nullptr, kModules},
    {"help", no_argument, nullptr, kHelp},
    {"module", required_argument, nullptr, kModule},
    {nullptr, 0, nullptr, 0},
};

// Finds the long name of an option code for error messages by scanning the table. The terminating
// entry is skipped by its null name, and a code that is not in the table gives "?".
std::string OptionName(int option) {
    for (const auto& o : kOptions) {
        if (o.name && o.val == option)
            return std::string("--") + o.name;
    }
    return "?";
}

// Accepts only a whole decimal number within [min, max]. from_chars must consume every character,
// so "12x", " 12" and "+12" fail, as does "-1" for an unsigned T; on failure *out is left as it
// was.
template <typename T>
bool ParseNumber(const std::string& text, T min, T max, T* out) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty() || value < min || value > max)
        return false;
    *out = value;
    return true;
}

// Millisecond values from zero up to one hour (3,600,000 ms).
bool ParseMs(const std::string& text, uint32_t* out) {
    return ParseNumber<uint32_t>(text, 0, 3'600'000, out);
}

// As the program counts them: page 1 is page number 0 on the wire, and the last possible
// page number, 0xFFFE, is page 65535.
bool ParsePage(const std::string& text, int* out) {
    return ParseNumber<int>(text, 1, 65535, out);
}

// Reads pairs of hex digits, so "0aFF" gives {0x0A, 0xFF}. An empty or odd-length text, or any
// pair that is not two hex digits, fails and leaves *out unchanged, because the bytes are gathered
// in a local vector first.
bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
    if (text.empty() || text.size() % 2 != 0)
        return false;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        uint8_t b = 0;
        // Each call is limited to the two characters of the pair. The check that ptr advanced by
        // two rejects a pair like "1g", where from_chars stops after one digit.
        const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + i + 2, b, 16);
        if (ec != std::errc() || ptr != text.data() + i + 2)
            return false;
        bytes.push_back(b);
    }
    *out = std::move(bytes);
    return true;
}

// "PAGE:VALUE"
bool SplitPair(const std::string& text, std::string* first, std::string* second) {
    // Splits at the first colon, so the second part may itself contain colons. Either part may be
    // empty and is left to the caller's parser to reject.
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    *first = text.substr(0, colon);
    *second = text.substr(colon + 1);
    return true;
}

// A single character stands for itself; "0xNN" is a byte in hex.
bool ParseByte(const std::string& text, uint8_t* out) {
    // Any single character counts as itself, digits included: "5" gives 0x35, not 5.
    if (text.size() == 1) {
        *out = static_cast<uint8_t>(text[0]);
        return true;
    }
    // Needs at least one digit after the prefix, since "0x" alone falls through to false.
    // from_chars reports a value above 0xFF as out of range, so "0x100" fails.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data() + 2, end, *out, 16);
        return ec == std::errc() && ptr == end;
    }
    return false;
}

}  // namespace

// The defaults in parentheses are literal text and are not read from SimOptions or SimToolConfig.
const char* SimCommandLine::Usage() {
    return "Usage: kvrt-sim [options] [--modules=N [--module=K module-options]...]\n"
           "Plays a Pellicon Base with a Mobile Module in firmware update mode on a new\n"
           "pseudo-terminal. The first line of output is the terminal's path; a summary\n"
           "follows at the end (exit status 0 when every module's update completed, 3 when\n"
           "not). Pages count from 1, as kvrt-update counts them.\n"
           "\n"
           "Module options (before any --module=K: every module's):\n"
           "  --start-delay=MS        buttons pressed MS after start; a module put back into\n"
           "                          update mode, or the next module, MS after the Base's\n"
           "                          next radio set-up (negative: never; 0)\n"
           "  --reply-delay=MS        processing delay of every reply (5)\n"
           "  --ready-delay=MS        ready byte this long after the version (5)\n"
           "  --version=TEXT          version reply (PL-QRT-2.31)\n"
           "  --version-end=cr|none|crlf   how the version reply ends (cr)\n"
           "  --version-gap=MS        send the version a character at a time, MS apart\n"
           "  --ready-with-version    ready byte in the same burst as the version\n"
           "  --no-announce           no start byte of its own when the buttons are pressed\n"
           "  --no-poll-answer        do not answer poll bytes with the start byte\n"
           "  --retry                 after a failed or interrupted update the operator puts\n"
           "                          the module back into update mode with its two\n"
           "                          buttons, once; that update has none of the faults\n"
           "                          below\n"
           "  --image=FILE            write the module's received image to FILE at the end\n"
           "Scripted faults (module options too):\n"
           "  --no-ready              never send the ready byte\n"
           "  --garbage=HEX           bytes sent just before the start byte\n"
           "  --noise=MS              a random byte every MS until the start byte\n"
           "  --noise-seed=N          seed of the noise\n"
           "  --resend=PAGE:COUNT     ask for PAGE again COUNT times before accepting it\n"
           "  --reply-byte=PAGE:BYTE  answer PAGE with BYTE (a character or 0xNN)\n"
           "  --silent-page=PAGE      never answer PAGE\n"
           "  --disconnect=start|ident|ready|page:PAGE   drop the line at that point\n"
           "  --disconnect-delay=MS   delay from PAGE's acknowledgement to the drop (20)\n"
           "\n"
           "Several modules:\n"
           "  --modules=N             N modules, one after another (1). Each time kvrt-update\n"
           "                          sets up the Base once the update of the module before\n"
           "                          is over, the next module is put into update mode (or\n"
           "                          the same one again, with --retry). After a lost line\n"
           "                          the Base comes back at once on a new terminal, whose\n"
           "                          path is printed on a line of its own\n"
           "  --module=K              the module options that follow are module K's only\n"
           "\n"
           "The Base and the simulator (before any --module=K):\n"
           "  --require-setup         pass frames only after the Base's radio set-up\n"
           "  --setup-reply=HEX       bytes the Base answers to every set-up command\n"
           "  --wire-time             bytes take 10 bit times at the line rate\n"
           "  --exit-on-complete      end once the last update is over: complete, failed\n"
           "                          (the Base closed in the middle) or the line lost\n"
           "  --linger=MS             time to stay after that (500)\n"
           "  --link=PATH             make PATH a symbolic link to the terminal, also to a\n"
           "                          new one after a lost line\n"
           "  --help                  this text\n";
}

// The strings in storage back the char pointers in argv, so storage must outlive the getopt_long
// loop. The program name is put in front because getopt_long starts scanning at argv[1].
bool SimCommandLine::Parse(const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back("kvrt-sim");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // A zero opterr keeps getopt_long from printing its own messages; m_error carries them
    // instead.
    opterr = 0;
    optind = 0;     // a full restart of getopt for every parse
    int scope = 0;  // the module the options are for; 0: every module
    while (true) {
        // The leading ':' of the short-option string, which declares no short options, makes
        // getopt_long return ':' for a missing required value and '?' for an unknown option, so
        // the two get different messages.
        const int c =
            getopt_long(static_cast<int>(storage.size()), argv.data(), ":", kOptions, nullptr);
        if (c == -1)
            break;
        if (c == '?' || c == ':') {
            // After getopt_long fails, optind normally points just past the offending word, so
            // storage[optind - 1] names it; the bounds check covers any other position.
            const std::string which = optind > 0 && optind <= static_cast<int>(storage.size())
                                          ? storage[optind - 1]
                                          : std::string("?");
            m_error = (c == ':' ? "missing value for " : "unknown option ") + which;
            return false;
        }
        // optarg is null for options without a value, so those options see an empty string.
        const std::string value = optarg ? optarg : "";
        bool ok = true;
        if (c == kModule) {
            // Once scope is set it can only move to another module, never back to 0, so every
            // option meant for all modules must come before the first --module=K.
            ok = ParseNumber<int>(value, 1, kMaxModules, &scope);
        } else if (IsBaseOption(c)) {
            if (scope != 0) {
                m_error = OptionName(c) +
                          " is the Base's or the simulator's, for every module: give it before "
                          "--module=" +
                          std::to_string(scope);
                return false;
            }
            ok = ApplyToBase(c, value);
        } else if (scope == 0) {
            // Shared settings are written directly; the shared image path goes to m_commonImage
            // and is checked against the module count in Build.
            ok = ApplyToModule(c, value, &m_common, &m_commonImage);
        } else {
            // Checked now; applied over the options for every module once they are all known.
            SimOptions probe;
            std::string image;
            ok = ApplyToModule(c, value, &probe, &image);
            m_scoped.push_back({scope, c, value});
        }
        if (!ok) {
            m_error = "bad value for " + OptionName(c) + ": " + value;
            return false;
        }
    }
    // Any word left at optind is not an option, for instance a stray value without its option.
    if (optind < static_cast<int>(storage.size())) {
        m_error = "unexpected argument " + storage[optind];
        return false;
    }
    return Build();
}

bool SimCommandLine::Build() {
    // --module=K is accepted up to kMaxModules while parsing. Only here, once --modules=N is
    // known, is K checked against N.
    for (const Scoped& s : m_scoped) {
        if (s.module > m_moduleCount) {
            m_error = "--module=" + std::to_string(s.module) + ": there " +
                      (m_moduleCount == 1 ? "is 1 module"
                                          : "are " + std::to_string(m_moduleCount) + " modules") +
                      " (--modules=N gives N)";
            return false;
        }
    }
    // A shared --image with several modules would make every module write to the same file.
    if (m_moduleCount > 1 && !m_commonImage.empty()) {
        m_error =
            "--image before --module=K would be the file of every module: give it after "
            "each --module=K";
        return false;
    }
    const size_t count = static_cast<size_t>(m_moduleCount);
    // Every module starts as a copy of the shared settings and image path. The records then
    // overwrite only what they name, in the order given, so a later record for the same module and
    // option wins.
    m_config.modules.assign(count, m_common);
    m_config.imagePaths.assign(count, m_commonImage);
    for (const Scoped& s : m_scoped) {
        const size_t i = static_cast<size_t>(s.module - 1);
        // The result is ignored because each record was already checked with a probe in Parse.
        ApplyToModule(s.option, s.value, &m_config.modules[i], &m_config.imagePaths[i]);
    }
    return true;
}

bool SimCommandLine::ApplyToBase(int option, const std::string& value) {
    switch (option) {
        case kRequireSetup:
            // requireSetup and setupReply are kept in the shared module settings, so every
            // module's copy carries them.
            m_common.requireSetup = true;
            return true;
        case kSetupReply:
            return ParseHex(value, &m_common.setupReply);
        case kWireTime:
            m_config.wireTime = true;
            return true;
        case kExitOnComplete:
            m_config.exitOnComplete = true;
            return true;
        case kLinger:
            return ParseMs(value, &m_config.lingerMs);
        case kLink:
            m_config.linkPath = value;
            // An empty link path is refused, as an empty --image path is.
            return !value.empty();
        case kModules:
            return ParseNumber<int>(value, 1, kMaxModules, &m_moduleCount);
        case kHelp:
            m_config.help = true;
            return true;
    }
    // Reached only for an option code that has no case here.
    return false;
}

bool SimCommandLine::ApplyToModule(int option, const std::string& value, SimOptions* options,
                                   std::string* imagePath) {
    SimOptions& o = *options;
    std::string a, b;
    switch (option) {
        case kStartDelay:
            // Any negative start delay is accepted, down to the int64_t minimum, and the usage
            // text reads it as never. The upper bound is one hour, as for the other delays.
            return ParseNumber<int64_t>(value, std::numeric_limits<int64_t>::min(), 3'600'000,
                                        &o.startDelayMs);
        case kReplyDelay:
            return ParseMs(value, &o.replyDelayMs);
        case kReadyDelay:
            return ParseMs(value, &o.readyDelayMs);
        case kVersion:
            o.version = value;
            return true;
        case kVersionEnd:
            // Only the three exact lowercase words are accepted.
            if (value == "cr")
                o.versionEnd = VersionEnd::Cr;
            else if (value == "none")
                o.versionEnd = VersionEnd::None;
            else if (value == "crlf")
                o.versionEnd = VersionEnd::CrLf;
            else
                return false;
            return true;
        case kVersionGap:
            return ParseMs(value, &o.versionCharGapMs);
        case kReadyWithVersion:
            o.readyInSameBurst = true;
            return true;
        case kNoReady:
            o.noReady = true;
            return true;
        case kNoAnnounce:
            o.announceStart = false;
            return true;
        case kNoPollAnswer:
            o.answerPolls = false;
            return true;
        case kGarbage:
            return ParseHex(value, &o.garbageBeforeStart);
        case kNoise:
            // Zero is rejected here, unlike the millisecond options read with ParseMs.
            return ParseNumber<uint32_t>(value, 1, 3'600'000, &o.noiseIntervalMs);
        case kNoiseSeed:
            return ParseNumber<uint32_t>(value, 0, std::numeric_limits<uint32_t>::max(),
                                         &o.noiseSeed);
        case kResend:
            // Both halves must parse: a page from 1 to 65535 and a count from 1 to 1000. "3:" and
            // "x:2" fail.
            return SplitPair(value, &a, &b) && ParsePage(a, &o.resendPage) &&
                   ParseNumber<int>(b, 1, 1000, &o.resendCount);
        case kReplyByte:
            // The byte half follows ParseByte, so "5:!" and "5:0x21" name the same byte.
            return SplitPair(value, &a, &b) && ParsePage(a, &o.otherReplyPage) &&
                   ParseByte(b, &o.otherReplyByte);
        case kSilentPage:
            return ParsePage(value, &o.silentPage);
        case kDisconnect:
            if (value == "start")
                o.disconnectAt = DisconnectAt::Start;
            else if (value == "ident")
                o.disconnectAt = DisconnectAt::Ident;
            else if (value == "ready")
                o.disconnectAt = DisconnectAt::Ready;
            else if (SplitPair(value, &a, &b) && a == "page" && ParsePage(b, &o.disconnectPage))
                o.disconnectAt = DisconnectAt::AfterPage;
            else
                return false;
            return true;
        case kDisconnectDelay:
            return ParseMs(value, &o.disconnectDelayMs);
        case kRetry:
            o.retry = true;
            return true;
        case kImage:
            *imagePath = value;
            return !value.empty();
    }
    return false;
}

}  // namespace sim

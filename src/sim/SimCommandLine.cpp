#include "sim/SimCommandLine.h"

#include <getopt.h>

#include <charconv>
#include <limits>

namespace sim {
namespace {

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
    kRequireSetup,
    kSetupReply,
    kWireTime,
    kExitOnComplete,
    kLinger,
    kImage,
    kLink,
    kHelp,
};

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
    {"require-setup", no_argument, nullptr, kRequireSetup},
    {"setup-reply", required_argument, nullptr, kSetupReply},
    {"wire-time", no_argument, nullptr, kWireTime},
    {"exit-on-complete", no_argument, nullptr, kExitOnComplete},
    {"linger", required_argument, nullptr, kLinger},
    {"image", required_argument, nullptr, kImage},
    {"link", required_argument, nullptr, kLink},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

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

bool ParseMs(const std::string& text, uint32_t* out) {
    return ParseNumber<uint32_t>(text, 0, 3'600'000, out);
}

bool ParsePage(const std::string& text, int* out) {
    return ParseNumber<int>(text, 0, 65534, out);
}

bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
    if (text.empty() || text.size() % 2 != 0)
        return false;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        uint8_t b = 0;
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
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    *first = text.substr(0, colon);
    *second = text.substr(colon + 1);
    return true;
}

// A single character stands for itself; "0xNN" is a byte in hex.
bool ParseByte(const std::string& text, uint8_t* out) {
    if (text.size() == 1) {
        *out = static_cast<uint8_t>(text[0]);
        return true;
    }
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data() + 2, end, *out, 16);
        return ec == std::errc() && ptr == end;
    }
    return false;
}

}  // namespace

const char* SimCommandLine::Usage() {
    return "Usage: kvrt-sim [options]\n"
           "Plays a Pellicon Base with a Mobile Module in firmware update mode on a new\n"
           "pseudo-terminal. The first line of output is the terminal's path; a summary\n"
           "follows at the end (exit status 0 when the update completed, 3 when not).\n"
           "\n"
           "  --start-delay=MS        buttons pressed MS after start (negative: never; 0)\n"
           "  --reply-delay=MS        processing delay of every reply (5)\n"
           "  --ready-delay=MS        ready byte this long after the version (5)\n"
           "  --version=TEXT          version reply (PL-QRT-2.31)\n"
           "  --version-end=cr|none|crlf   how the version reply ends (cr)\n"
           "  --version-gap=MS        send the version a character at a time, MS apart\n"
           "  --ready-with-version    ready byte in the same burst as the version\n"
           "  --no-ready              never send the ready byte\n"
           "  --no-announce           no start byte of its own when the buttons are pressed\n"
           "  --no-poll-answer        do not answer poll bytes with the start byte\n"
           "  --garbage=HEX           bytes sent just before the start byte\n"
           "  --noise=MS              a random byte every MS until the start byte\n"
           "  --noise-seed=N          seed of the noise\n"
           "  --resend=PAGE:COUNT     ask for PAGE again COUNT times before accepting it\n"
           "  --reply-byte=PAGE:BYTE  answer PAGE with BYTE (a character or 0xNN)\n"
           "  --silent-page=PAGE      never answer PAGE\n"
           "  --disconnect=start|ident|ready|page:K   drop the line at that point\n"
           "  --disconnect-delay=MS   delay from page K's acknowledgement to the drop (20)\n"
           "  --require-setup         pass frames only after the Base's radio set-up\n"
           "  --setup-reply=HEX       bytes the Base answers to every set-up command\n"
           "  --wire-time             bytes take 10 bit times at the line rate\n"
           "  --exit-on-complete      end after the end marker or a lost line\n"
           "  --linger=MS             time to stay after completion (500)\n"
           "  --image=FILE            write the received image to FILE at the end\n"
           "  --link=PATH             make PATH a symbolic link to the terminal\n"
           "  --help                  this text\n";
}

bool SimCommandLine::Parse(const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back("kvrt-sim");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    opterr = 0;
    optind = 0;  // a full restart of getopt for every parse
    while (true) {
        const int c =
            getopt_long(static_cast<int>(storage.size()), argv.data(), ":", kOptions, nullptr);
        if (c == -1)
            break;
        if (c == '?' || c == ':') {
            const std::string which = optind > 0 && optind <= static_cast<int>(storage.size())
                                          ? storage[optind - 1]
                                          : std::string("?");
            m_error = (c == ':' ? "missing value for " : "unknown option ") + which;
            return false;
        }
        if (!Apply(c, optarg ? optarg : "")) {
            const char* name = "?";
            for (const auto& o : kOptions) {
                if (o.name && o.val == c)
                    name = o.name;
            }
            m_error = std::string("bad value for --") + name + ": " + (optarg ? optarg : "");
            return false;
        }
    }
    if (optind < static_cast<int>(storage.size())) {
        m_error = "unexpected argument " + storage[optind];
        return false;
    }
    return true;
}

bool SimCommandLine::Apply(int option, const std::string& value) {
    SimOptions& o = m_config.options;
    std::string a, b;
    switch (option) {
        case kStartDelay:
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
            return ParseNumber<uint32_t>(value, 1, 3'600'000, &o.noiseIntervalMs);
        case kNoiseSeed:
            return ParseNumber<uint32_t>(value, 0, std::numeric_limits<uint32_t>::max(),
                                         &o.noiseSeed);
        case kResend:
            return SplitPair(value, &a, &b) && ParsePage(a, &o.resendPage) &&
                   ParseNumber<int>(b, 1, 1000, &o.resendCount);
        case kReplyByte:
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
        case kRequireSetup:
            o.requireSetup = true;
            return true;
        case kSetupReply:
            return ParseHex(value, &o.setupReply);
        case kWireTime:
            m_config.wireTime = true;
            return true;
        case kExitOnComplete:
            m_config.exitOnComplete = true;
            return true;
        case kLinger:
            return ParseMs(value, &m_config.lingerMs);
        case kImage:
            m_config.imagePath = value;
            return !value.empty();
        case kLink:
            m_config.linkPath = value;
            return !value.empty();
        case kHelp:
            m_config.help = true;
            return true;
    }
    return false;
}

}  // namespace sim

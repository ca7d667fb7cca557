/*
 * Holds what one update run learned and renders it. Start stores a tick and a UTC time, and End
 * derives elapsedMs from that tick, so Start must come first. ReleaseFirmware reads a release's
 * version and file name, hashing the image only when the folder accepts it. SummaryLine turns the
 * fields into key=value pairs through SummaryValue, and TraceHeader gives two readable lines about
 * the port and the firmware.
 */
#include "headless/RunRecord.h"

#include <cstdio>
#include <utility>

#include "firmware/ImageDigest.h"
#include "headless/VisibleText.h"
#include "platform/clock/WallClock.h"
#include "res/ProductInfo.h"
#include "ui/FirmwareDescription.h"
#include "ui/ReleaseFolder.h"

namespace {

// A negative number means not known and becomes empty, which SummaryValue then writes as "-".
std::string Number(int64_t n) {
    return n < 0 ? std::string() : std::to_string(n);
}

}  // namespace

std::string CRunRecord::SummaryValue(const std::string& text) {
    if (text.empty())
        return "-";
    const std::string visible = VisibleText(text);
    // Only blanks, double quotes or newlines force quoting: "a b" becomes "\"a b\"", while "a\\b"
    // passes unquoted.
    if (visible.find_first_of(" \"\n") == std::string::npos)
        return visible;
    std::string quoted = "\"";
    for (char c : visible) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        // Inside quotes, quotes and backslashes are escaped and newlines become blanks, so the
        // field stays on one line.
        quoted += c == '\n' ? ' ' : c;
    }
    return quoted + "\"";
}

std::string CRunRecord::SummarySeconds(uint32_t ms) {
    char text[32];
    // Example: 9410 ms gives "9.410s" and 5 ms gives "0.005s".
    std::snprintf(text, sizeof text, "%u.%03us", ms / 1000, ms % 1000);
    return text;
}

CRunRecord::CRunRecord() : programVersion(APP_FILE_VERSION) {}

CRunRecord::Firmware CRunRecord::ReleaseFirmware(const std::string& folder) {
    Firmware firmware;
    const FirmwareDescription description =
        FirmwareDescription::Read(folder + DESCRIPTION_FILE_NAME);
    firmware.version = description.version;
    firmware.file = description.file;
    // If there is no file name or the folder refuses it, bytes stays -1 and sha256 stays empty,
    // and no file outside the folder is hashed.
    if (description.file.empty() || !ReleaseFolder::Refusal(folder, description.file).empty())
        return firmware;
    CImageDigest digest;
    // bytes and sha256 are set together, and only when the file was read.
    if (digest.AddFile(folder + description.file)) {
        firmware.bytes = digest.Bytes();
        firmware.sha256 = digest.Hex();
    }
    return firmware;
}

void CRunRecord::Start(uint32_t tick, int64_t utcMs) {
    m_started = true;
    m_startTick = tick;
    m_startedUtcMs = utcMs;
}

void CRunRecord::End(uint32_t tick, std::string how, int status, RunReason why) {
    // Unsigned subtraction survives a tick wrap: a start of 0xFFFFFFF0 and an end of 0x10 give 32
    // ms.
    elapsedMs = tick - m_startTick;
    outcome = std::move(how);
    exitStatus = status;
    reason = why;
}

std::string CRunRecord::SummaryLine() const {
    // The end time is the start UTC plus elapsedMs.
    std::string line = plat::IsoUtc(EndedUtcMs());
    const auto field = [&line](const char* key, const std::string& value) {
        line += std::string(" ") + key + "=" + SummaryValue(value);
    };
    // module is positive only in a station, so a lone run has no module field.
    if (module > 0)
        field("module", std::to_string(module));
    field("result", outcome);
    field("exit", Number(exitStatus));
    field("reason", RunReasonName(reason));
    field("retry", RunRetryName(Retry()));
    field("device", device);
    field("com", com > 0 ? "COM" + std::to_string(com) : "");
    field("firmware", firmware.version);
    field("sha256", firmware.sha256);
    // An unknown total shows as "-", for example "3/-" or "96/96".
    field("pages", std::to_string(pagesSent) + "/" + (pagesTotal < 0 ? "-" : Number(pagesTotal)));
    field("resends", std::to_string(resends));
    field("time", SummarySeconds(elapsedMs));
    return line;
}

std::vector<std::string> CRunRecord::TraceHeader() const {
    std::string port = "port: ";
    // Without a COM number the device is not shown, and the resolved path is added only when it
    // differs from the named device.
    if (com > 0) {
        port += "COM" + std::to_string(com);
        if (!device.empty())
            port += ", " + device;
        if (!deviceResolved.empty() && deviceResolved != device)
            port += " (" + deviceResolved + ")";
    } else {
        port += "not chosen yet";
    }
    std::string image = "firmware: ";
    if (firmware.file.empty()) {
        image += "none";
    } else {
        image += firmware.file + ", version " + firmware.version + ", ";
        // bytes is -1 when the image could not be read, and then neither size nor digest is shown.
        image += firmware.bytes < 0
                     ? "not readable"
                     : std::to_string(firmware.bytes) + " bytes, sha256 " + firmware.sha256;
    }
    if (!firmware.expectedSha256.empty())
        image += "; expected sha256 " + firmware.expectedSha256;
    return {VisibleText(port), VisibleText(image)};
}

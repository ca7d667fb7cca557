// Any description file: start-up reads its first line as the version and its second as the
// firmware file name, exactly as the text lines stand (a line ends at LF, a CR before the LF
// goes with it, nothing else is removed), and keeps them only when that file can be opened;
// otherwise it says so and leaves Begin Update disabled.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/unit/UpdateDlgBench.h"
#include "FuzzCheck.h"
#include "res/Resource.h"

namespace {

// Line n (from 1) of the text, or nothing.
bool Line(const std::string& text, int n, std::string* line) {
    size_t start = 0;
    for (int i = 1;; ++i) {
        if (start >= text.size())
            return false;
        size_t lf = text.find('\n', start);
        const bool ended = lf != std::string::npos;
        size_t end = ended ? lf : text.size();
        if (i == n) {
            if (ended && end > start && text[end - 1] == '\r')
                --end;
            *line = text.substr(start, end - start);
            return true;
        }
        if (!ended)
            return false;
        start = lf + 1;
    }
}

bool Openable(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    bench::UpdateDlgBench b;
    b.folder.Write("module.bin", std::string(300, 'x'));
    b.folder.Write("a", "firmware");
    b.folder.Write("Pellicon_ATZB_Mobile_Module.txt", text);
    b.SetPortNames({"COM3"});
    b.Create();

    std::string version, name;
    const bool hasVersion = Line(text, 1, &version);
    const bool hasName = hasVersion && Line(text, 2, &name);
    const bool usable = Openable(b.folder.path() + (hasName ? name : ""));
    const bool begin = b.host.control(IDC_BEGIN_UPDATE).enabled;
    if (usable) {
        fuzz::Require(b.dlg.m_strFirmwareVersion == (hasVersion ? version : ""), "version differs");
        fuzz::Require(b.dlg.m_strFirmwareFile == name, "file name differs");
        fuzz::Require(begin, "Begin Update disabled with a usable firmware file");
        fuzz::Require(b.host.messageBoxes().empty(), "message with a usable firmware file");
        fuzz::Require(b.Text(IDC_FIRMWARE_VERSION) == "Firmware version  =  " + version,
                      "version line differs");
    } else {
        fuzz::Require(b.dlg.m_strFirmwareVersion.empty() && b.dlg.m_strFirmwareFile.empty(),
                      "fields kept without a firmware file");
        fuzz::Require(!begin, "Begin Update enabled without a firmware file");
        fuzz::Require(b.host.messageBoxes().size() == 1, "not exactly one message");
        fuzz::Require(b.Text(IDC_FIRMWARE_VERSION) == "Firmware version  =  ",
                      "version line without a firmware file");
    }
    return 0;
}

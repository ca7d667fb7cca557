/*
 * Times the main dialog's conversion of a firmware file into its page file against a plain cp of
 * that same file. Both run in a fresh temporary folder that holds the inputs and the outputs and
 * is removed on every return. The dialog runs on a headless host whose opener never yields a port
 * and whose desktop has no windows, so the conversion is the only part of it that runs. The caller
 * picks which of the two steps goes first. The page file is then compared byte for byte with the
 * image padded with 0xFF to whole 256-byte pages.
 */
#include "ConversionBench.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "SinglePortList.h"
#include "UpdateRun.h"
#include "platform/Platform.h"
#include "platform/desktop/WindowPoster.h"
#include "platform/dialog/HeadlessDialogHost.h"
#include "platform/serial/SerialPortOpener.h"
#include "platform/settings/MemorySettingsStore.h"
#include "platform/settings/SettingsStore.h"
#include "ui/KVRT_UpdateDlg.h"

extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

class NoPorts : public plat::SerialPortOpener {
  public:
    // Every open fails, so the dialog has no serial device to reach while it converts.
    std::unique_ptr<plat::SerialDevice> Open(int, plat::OpenReport*) override { return nullptr; }
};

class NoWindows : public plat::WindowPoster {
  public:
    std::vector<Window> TopLevelWindows() override { return {}; }
    bool Post(uint64_t, uint32_t, uint64_t, int64_t) override { return false; }
};

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs cp found through PATH and waits for it. *seconds is set only when the spawn succeeded, and
// it includes process start-up as well as the copy itself.
bool Copy(const std::string& from, const std::string& to, double* seconds) {
    std::string cp = "cp", a = from, b = to;
    char* argv[] = {cp.data(), a.data(), b.data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    *seconds = SecondsSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<ConversionBench::Times> ConversionBench::RunOnce(size_t imageBytes, bool copyFirst,
                                                               std::string* why) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "kvrt-conv-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        *why = "no temporary folder";
        return std::nullopt;
    }
    const std::string folder = pattern + "/";
    // Its destructor removes the folder and everything written into it, on the failure returns as
    // well as on success.
    struct Cleanup {
        std::string path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{folder};

    const std::string image = UpdateRun::Image(imageBytes);
    {
        // The inner scope closes both streams, so both files are complete on disk before the
        // dialog reads them.
        std::ofstream out(folder + "module.bin", std::ios::binary);
        out << image;
        std::ofstream(folder + "Pellicon_ATZB_Mobile_Module.txt") << "2.31\nmodule.bin\n";
    }

    SinglePortList ports("/dev/null");
    NoPorts opener;
    plat::MemorySettingsStore settings;
    NoWindows windows;
    plat::Platform platform{plat::SystemClock(), opener, ports, settings, windows};
    CKVRT_UpdateDlg dlg(platform, -1);
    dlg.m_strProgramDir = folder;
    dlg.m_strTempDir = folder;
    plat::HeadlessDialogHost host(dlg, plat::SystemClock());
    host.Create();
    // Fixed at 256 so the padding check below uses the same page size as the conversion.
    dlg.m_nPageSize = 256;

    Times times;
    auto convert = [&] {
        const auto start = Clock::now();
        const int ok = dlg.ConvertFirmwareToPages("module.bin");
        times.convertS = SecondsSince(start);
        return ok == 1;
    };
    auto copy = [&] { return Copy(folder + "module.bin", folder + "copy.bin", &times.copyS); };
    // The && short-circuits, so the second step never runs if the first fails. The failure text is
    // then the dialog's last message box, or "cp failed" when the dialog showed none.
    const bool ok = copyFirst ? copy() && convert() : convert() && copy();
    if (!ok) {
        *why = host.messageBoxes().empty() ? "cp failed" : host.messageBoxes().back().text;
        return std::nullopt;
    }
    std::ifstream pages(dlg.PageFilePath(), std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(pages), {}};
    std::string padded = image;
    // Pads to the next multiple of 256. A 1000-byte image gets (256 - 1000 % 256) % 256 = 24 bytes
    // and becomes 1024. An exact multiple gets 0 bytes because of the outer modulo.
    padded.append((256 - padded.size() % 256) % 256, '\xFF');
    if (written != padded) {
        *why = "the page file is not the padded image";
        return std::nullopt;
    }
    return times;
}

}  // namespace bench

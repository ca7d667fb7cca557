// Any reply stream fed into a whole update on the virtual line: the update ends within its
// time-outs (or the operator's Cancel while it waits for the start byte), the window is
// usable again, the port is closed, the page file is gone, and the host has written nothing
// that the protocol does not allow.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "../tests/unit/HostStreamChecker.h"
#include "../tests/unit/LineUpdateRig.h"
#include "FuzzCheck.h"
#include "ScriptedDevice.h"

namespace {

// Three pages, the last one padded.
std::string Firmware() {
    std::string image(600, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 13 + 7);
    return image;
}

// The longest a transfer may take once started: settle, version and ready time-outs, then
// at most five sends of each page with their gaps and reply time-outs.
constexpr uint64_t kLongestTransferMs = 100 + 10 + 3000 + 2000 + 3 * 5 * (60 + 3000) + 20 + 200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testing_support::LineUpdateRig rig(Firmware());
    fuzz::ScriptedDevice device(rig.line, data, size);
    rig.Create();
    fuzz::Require(rig.PressBeginOrCancel(), "Begin Update refused");

    // Beyond this the exchange cannot still be going on, even inside the transfer.
    const uint64_t limit =
        rig.clock.Elapsed() + device.LongestScriptMs() + kLongestTransferMs + 10'000;
    rig.clock.Schedule(limit - rig.clock.Elapsed(), [&rig] {
        fuzz::Require(rig.host.control(IDC_BEGIN_UPDATE).enabled,
                      "the transfer has run past every time-out");
    });

    bool cancelled = false;
    uint64_t silentSince = 0;
    while (!rig.Idle()) {
        rig.host.RunFor(100);
        fuzz::Require(rig.clock.Elapsed() <= limit, "the update has not ended");
        if (!device.exhausted()) {
            silentSince = rig.clock.Elapsed();
        } else if (rig.dlg.m_bArmed && rig.clock.Elapsed() - silentSince > 5000) {
            // Nothing will ever start the boot loader: the operator gives up.
            fuzz::Require(rig.PressBeginOrCancel(), "Cancel Update refused");
            cancelled = true;
        }
    }

    fuzz::Require(rig.Unusable().empty(), "window not usable: " + fuzz::Join(rig.Unusable()));
    struct stat st {};
    fuzz::Require(::lstat(rig.PagePath().c_str(), &st) != 0, "page file left behind");

    testing_support::HostStreamChecker checker(rig.Paged());
    const auto problems = checker.Check(rig.line.events());
    fuzz::Require(problems.empty(), "host wrote: " + fuzz::Join(problems));

    const auto& boxes = rig.host.messageBoxes();
    fuzz::Require(cancelled || !boxes.empty(), "the update ended without a word");
    const bool success = !boxes.empty() && boxes.back().caption == "Firmware Update Complete";
    fuzz::Require(
        success == (checker.endMarkers() == 1),
        "success reported " + std::string(success ? "without" : "with") + " the end marker sent");
    fuzz::Require(success == (rig.settings.GetProfileInt("Settings", "ComPort", -1) ==
                              testing_support::LineUpdateRig::kPort),
                  "the port was stored without success, or not after it");
    return 0;
}

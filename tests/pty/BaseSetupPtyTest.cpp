// Begin Update and Cancel Update over a real pty in real time: the line rate the far end sees
// while each command's bytes arrive.
// Talks to the master through ioctl() and termios2 only: <termios.h> clashes with them.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../unit/MainWindowTestPlatform.h"
#include "../unit/UpdateDlgBench.h"
#include "MapPortList.h"
#include "platform/dialog/HeadlessDialogHost.h"
#include "platform/serial/PosixSerialPortOpener.h"
#include "platform/serial/SerialPortList.h"
#include "platform/serial/SerialPortOpener.h"
#include "platform/settings/MemorySettingsStore.h"
#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

using Clock = std::chrono::steady_clock;

using testing_support::MapPortList;

// The far end of the line: reads everything that arrives and notes, for each byte, the output
// rate in force on the line at the moment it was read.
class FarEnd {
  public:
    // The reader thread starts here and runs until Stop, which the destructor also calls and which
    // joins the thread.
    explicit FarEnd(int master) : m_master(master) {
        m_thread = std::thread([this] { Run(); });
    }
    ~FarEnd() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Waits until count bytes have arrived or timeoutMs passed.
    bool WaitFor(size_t count, int timeoutMs) {
        // Checks every 10 ms under the lock, so it can answer up to 10 ms after the count is
        // reached.
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_bytes.size() >= count)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string bytes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    std::vector<uint32_t> rates() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Index-aligned with bytes(): rates()[i] is the rate noted when bytes()[i] was read.
        return m_rates;
    }

  private:
    void Run() {
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            // With a 20 ms poll time-out, m_stop is noticed within about 20 ms.
            const int ready = ::poll(&p, 1, 20);
            if (ready > 0 && (p.revents & POLLIN)) {
                char buf[256];
                const ssize_t n = ::read(m_master, buf, sizeof buf);
                termios2 t{};
                // The rate is read after the read, so every byte of one read gets the same rate; a
                // failed ioctl records 0.
                const uint32_t rate = ::ioctl(m_master, TCGETS2, &t) == 0 ? t.c_ospeed : 0;
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_bytes.append(buf, static_cast<size_t>(n));
                    m_rates.insert(m_rates.end(), static_cast<size_t>(n), rate);
                }
            } else if (ready > 0) {
                // No slave open (before the open, after the close): nothing to read yet.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    int m_master;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::string m_bytes;
    std::vector<uint32_t> m_rates;
    std::thread m_thread;
};

// The master is granted and unlocked so the dialog can open the slave's path, from ptsname, as
// COM5.
TEST(BaseSetupOnAPty, EachCommandArrivesAtItsLineRate) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);

    bench::TempFolder program;
    bench::TempFolder lockFolder;
    // The description names module.bin, which holds 300 bytes.
    program.Write("Pellicon_ATZB_Mobile_Module.txt", "2.31\nmodule.bin\n");
    program.Write("module.bin", std::string(300, '\x5A'));

    MapPortList devices;
    devices.paths[5] = ::ptsname(master);
    // COM5 maps to the pty's slave path, and port locks go into their own temporary folder.
    plat::PosixSerialPortOpener opener(devices, {lockFolder.path()});
    testing_support::FixedPortList ports;
    ports.ports = std::vector<plat::PortEntry>{{"COM5", devices.paths[5], ""}};
    plat::MemorySettingsStore settings;
    testing_support::RecordingWindowPoster windows;
    plat::Platform platform{plat::SystemClock(), opener, ports, settings, windows};
    CKVRT_UpdateDlg dlg(platform, -1);
    dlg.m_strProgramDir = program.path();
    dlg.m_strTempDir = program.path();
    plat::HeadlessDialogHost host(dlg, plat::SystemClock());
    host.Create();
    // With COM5 as the only port and no saved preference, the refresh at creation checks the first
    // button.
    ASSERT_EQ(host.GetCheckedRadioButton(IDC_COM1, IDC_COM22), IDC_COM1);

    struct Command {
        std::string bytes;
        uint32_t rate;
    };
    // The expected sequence is traced from BeginOrCancelUpdate. The port opens at 38400 for the
    // first wake-up, and the second goes out at 19200. The switch to 9600 carries no bytes; the
    // unit command follows at 9600 and again at 19200. The return and the radio set-up go out at
    // 38400, and "<W" comes from Cancel Update.
    const std::vector<Command> commands = {
        {"\x1B$:U9", 38400}, {"\x1B$:U9", 19200},  {"<<$:U9", 9600}, {"<<$:U9", 19200},
        {"<\r", 38400},      {"<<RS<#C14", 38400}, {"<W", 38400},
    };
    std::string all;
    for (const Command& c : commands)
        all += c.bytes;

    // The reader must run before the click, because each rate is sampled when its bytes are read;
    // the delays between rate changes give it time.
    FarEnd far(master);
    ASSERT_TRUE(host.Click(IDC_BEGIN_UPDATE));
    // On failure, the text of the first message box shows why the update did not arm.
    ASSERT_EQ(dlg.m_bArmed, 1) << (host.messageBoxes().empty() ? "" : host.messageBoxes()[0].text);
    ASSERT_TRUE(host.Click(IDC_BEGIN_UPDATE));  // Cancel Update
    EXPECT_TRUE(far.WaitFor(all.size(), 3000));
    far.Stop();

    // The exact bytes first, then each command's bytes checked against its rate, walking the
    // offset at through the aligned rates.
    ASSERT_EQ(far.bytes(), all);
    const std::vector<uint32_t> rates = far.rates();
    size_t at = 0;
    for (const Command& c : commands) {
        SCOPED_TRACE(c.bytes);
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(rates[at + i], c.rate) << "byte " << i;
        at += c.bytes.size();
    }
    // No message box means that neither the open nor the firmware conversion failed.
    EXPECT_TRUE(host.messageBoxes().empty());
    ::close(master);
}

}  // namespace

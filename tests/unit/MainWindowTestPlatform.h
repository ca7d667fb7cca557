/*
 * Stands in for everything outside the main window with test doubles: a window poster that records
 * posts instead of sending them, a port list with a fixed set of entries, and a serial opener
 * whose devices log what they are given against the virtual clock. TestPlatform builds these
 * around one VirtualClock and hands them to a plat::Platform. The opener and each device share a
 * Log through shared_ptr, so a test can still read a log after the window has dropped its device.
 * The destructor stamps closedAt on that log.
 */
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/clock/VirtualClock.h"
#include "platform/desktop/WindowPoster.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/SerialPortList.h"
#include "platform/serial/SerialPortOpener.h"
#include "platform/settings/MemorySettingsStore.h"
#include "platform/settings/SettingsStore.h"

namespace testing_support {

// Other programs' windows, and every message posted to them.
class RecordingWindowPoster : public plat::WindowPoster {
  public:
    // One posted message; the defaulted equality lets a test compare a whole expected vector of
    // posts at once.
    struct PostRecord {
        uint64_t handle;
        uint32_t msg;
        uint64_t wParam;
        int64_t lParam;
        bool operator==(const PostRecord&) const = default;
    };
    std::vector<Window> TopLevelWindows() override { return windows; }
    // Nothing is delivered: the post is only appended, and it is always reported as sent.
    bool Post(uint64_t handle, uint32_t msg, uint64_t wParam, int64_t lParam) override {
        posts.push_back({handle, msg, wParam, lParam});
        return true;
    }
    std::vector<Window> windows;
    std::vector<PostRecord> posts;
};

class FixedPortList : public plat::SerialPortList {
  public:
    // Returns whatever `ports` holds, so a test can set any list, or nullopt. It defaults to an
    // empty list, not to nullopt.
    std::optional<std::vector<plat::PortEntry>> Enumerate() override { return ports; }
    // Built from the number alone, whatever `ports` lists: 5 gives /dev/ttyFAKE5.
    std::string DevicePath(int comNumber) override {
        return "/dev/ttyFAKE" + std::to_string(comNumber);
    }
    std::optional<std::vector<plat::PortEntry>> ports = std::vector<plat::PortEntry>{};
};

// Opens only the ports in `present`. Each device records the bytes written and the clock
// time at which it was written and dropped.
class RecordingOpener : public plat::SerialPortOpener {
  public:
    struct Log {
        std::string written;
        std::vector<uint64_t> writeTimes;
        std::optional<uint64_t> closedAt;
    };
    explicit RecordingOpener(plat::VirtualClock& clock) : m_clock(clock) {}

    // A port not in `present` is refused as missing, with the report filled only when `why` is
    // given. Otherwise a new Log is appended, so logs[i] belongs to the i-th successful open.
    std::unique_ptr<plat::SerialDevice> Open(int comNumber, plat::OpenReport* why) override {
        if (present.count(comNumber) == 0) {
            if (why)
                *why = {plat::OpenReport::Refusal::kMissing, "no such port", ""};
            return nullptr;
        }
        logs.push_back(std::make_shared<Log>());
        return std::make_unique<Device>(m_clock, logs.back());
    }

    std::set<int> present;
    std::vector<std::shared_ptr<Log>> logs;  // one per open

  private:
    class Device : public plat::SerialDevice {
      public:
        Device(plat::VirtualClock& clock, std::shared_ptr<Log> log)
            : m_clock(clock), m_log(std::move(log)) {}
        // The device's destruction counts as the port being dropped, stamped with the virtual time
        // at that moment.
        ~Device() override { m_log->closedAt = m_clock.Elapsed(); }
        bool SetFormat(const plat::LineFormat&) override { return true; }
        // The device never has input, so every read finds nothing.
        int BytesAvailable() override { return 0; }
        int Read(void*, int) override { return 0; }
        bool Write(const void* data, int len) override {
            m_log->written.append(static_cast<const char*>(data), len);
            m_log->writeTimes.push_back(m_clock.Elapsed());
            return true;
        }
        bool PurgeInput() override { return true; }
        bool PurgeOutput() override { return true; }
        bool SetDtr(bool) override { return true; }
        bool SetRts(bool) override { return true; }
        bool GetModemStatus(uint32_t* status) override {
            *status = 0;
            return true;
        }
        // The full timeout is spent on the virtual clock before not-readable is reported, so each
        // wait advances virtual time rather than real time.
        bool WaitReadable(uint32_t timeoutMs) override {
            m_clock.Sleep(timeoutMs);
            return false;
        }
        bool IsGone() override { return false; }

      private:
        plat::VirtualClock& m_clock;
        std::shared_ptr<Log> m_log;
    };

    plat::VirtualClock& m_clock;
};

// Everything the main window touches outside itself, all virtual.
struct TestPlatform {
    // Members are built in declaration order, so the clock exists before the opener and the
    // platform take references to it.
    explicit TestPlatform(uint32_t startTick = 0) : clock(startTick) {}
    plat::VirtualClock clock;
    RecordingOpener opener{clock};
    FixedPortList ports;
    plat::MemorySettingsStore settings;
    RecordingWindowPoster windows;
    plat::Platform platform{clock, opener, ports, settings, windows};
};

}  // namespace testing_support

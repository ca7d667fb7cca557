#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/SerialDevice.h"
#include "sim/SimModule.h"

namespace sim {

// Puts a SimModule on a pseudo-terminal in real time: the host opens SlavePath() as its
// serial port; a thread of this object plays the device on the master side, blocked in
// ppoll() between events. The line format the host puts in force is read from the pty.
// With wire time, each byte takes 10 bit times at that rate in each direction, and an
// answer waits until the line towards the host is free.
//
// The module is touched only by the thread while it runs; read it through WithModule().
class SimPty {
  public:
    explicit SimPty(SimModule& module);
    ~SimPty();
    SimPty(const SimPty&) = delete;
    SimPty& operator=(const SimPty&) = delete;

    // Creates the pty (raw, so nothing is echoed or translated before the host sets it
    // up). False with *why on failure.
    bool Open(std::string* why);
    // The terminal the host opens; a new one after the Base was plugged in again.
    std::string SlavePath() const;
    // Makes path a symbolic link to the terminal, kept pointing at the new one after a
    // replug (as udev keeps a USB device's stable name) and removed at the end. After Open.
    bool SetLink(const std::string& path, std::string* why);
    // Before Start.
    void SetWireTime(bool on) { m_wireTime = on; }

    // One byte as it crossed the line, for measurements. Times are CLOCK_MONOTONIC ns.
    struct LineRecord {
        bool fromHost;  // written by the host, or sent by the device
        int64_t atNs;   // host byte: read off the pty; device byte: handed to the wire
        int64_t dueNs;  // when its last bit has crossed the (emulated) wire
        uint8_t byte;
    };
    // Called on the device thread, under the lock, for every byte either way. Before Start.
    void SetRecorder(std::function<void(const LineRecord&)> recorder) {
        m_recorder = std::move(recorder);
    }

    // Powers the module on and starts playing it.
    bool Start(std::string* why);
    void Stop();
    // The operator starts the boot loader anew while the device runs: the module is powered
    // on again now.
    void PowerOn();
    // The device vanishes: the master closes at once and the host sees the line hang up.
    // When the module has more to come, it is plugged in again at once on a new terminal.
    void Disconnect();
    // The line is down. A Base plugged in again at once is never seen down in between.
    bool Disconnected() const;
    // How many terminals the Base has appeared on: 1, and one more each time it was plugged
    // in again. (A new terminal may well get the number a lost one had.)
    uint64_t Terminals() const;

    // Runs fn on the module under the lock.
    void WithModule(const std::function<void(const SimModule&)>& fn);
    // Blocks until pred holds (checked after everything the device does) or timeoutMs
    // passed; returns pred's last value.
    bool WaitUntil(const std::function<bool(const SimModule&)>& pred, int timeoutMs);

  private:
    struct TimedByte {
        int64_t dueNs;
        uint8_t byte;
        plat::LineFormat format;
    };

    bool OpenPty(std::string* why);
    bool PointLink();
    void Reconnect();
    void Run();
    int64_t NowNs() const;
    uint64_t ToMs(int64_t ns) const;
    int64_t ByteNs(const plat::LineFormat& format) const;
    plat::LineFormat CurrentFormat() const;
    void ReadMaster(int64_t nowNs);
    void FeedDueInput(int64_t nowNs);
    void QueueOutput(const std::vector<uint8_t>& bytes);
    bool WriteDueOutput(int64_t nowNs);
    int64_t NextWakeNs() const;
    void CloseLine();
    void Wake();

    SimModule& m_module;
    int m_master = -1;
    int m_slaveHold = -1;  // keeps the master from seeing a hang-up while the host is away
    int m_wakeFd = -1;
    std::string m_slavePath;
    std::string m_linkPath;
    bool m_wireTime = false;
    std::function<void(const LineRecord&)> m_recorder;

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_disconnectNow{false};
    bool m_exited = false;        // the thread has left its loop (under m_mutex)
    bool m_disconnected = false;  // under m_mutex, as the next one
    uint64_t m_lineLosses = 0;
    uint64_t m_terminals = 1;  // under m_mutex
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;

    // Thread state.
    int64_t m_startNs = 0;
    int64_t m_nowNs = 0;
    std::deque<TimedByte> m_in;   // host bytes still crossing the wire
    std::deque<TimedByte> m_out;  // device bytes until they have crossed it
    int64_t m_txFreeNs = 0;       // host->device wire free
    int64_t m_rxFreeNs = 0;       // device->host wire free
    bool m_outBlocked = false;    // the host's receive buffer is full
    bool m_dropRequested = false;
};

}  // namespace sim

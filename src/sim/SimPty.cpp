/*
 * Plays a SimModule on the master side of a pseudo-terminal from a single device thread. Run
 * loops: under m_mutex it feeds host bytes whose wire time has come, runs the module's timers and
 * writes device bytes that are due, then sleeps in ppoll on the master and an eventfd until the
 * next deadline. Other threads change state under the same lock and write the eventfd through Wake
 * so the loop recomputes its timeout; m_changed is notified after each pass so WaitUntil and
 * Disconnect see the result. CloseLine tears the pty down and tells the module, whose onReconnect
 * opens a fresh pty and repoints the link.
 */
#include "sim/SimPty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "sim/PtyLineFormat.h"

namespace sim {
namespace {

// Reads errno, so it must be called before anything else can overwrite it.
std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Resetting to -1 makes a second call on the same descriptor do nothing, which the destructor
// relies on after CloseLine.
void CloseFd(int* fd) {
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

}  // namespace

// The callbacks run inside module calls that SimPty makes under m_mutex, so QueueOutput, the drop
// flag and Reconnect always run with the lock held.
SimPty::SimPty(SimModule& module) : m_module(module) {
    m_module.onSend = [this](const std::vector<uint8_t>& bytes) { QueueOutput(bytes); };
    m_module.onDisconnect = [this] { m_dropRequested = true; };
    m_module.onReconnect = [this] { Reconnect(); };
}

// The thread is stopped before any descriptor closes, and the callbacks are cleared so the module
// cannot call back into a destroyed object.
SimPty::~SimPty() {
    Stop();
    CloseFd(&m_master);
    CloseFd(&m_slaveHold);
    CloseFd(&m_wakeFd);
    if (!m_linkPath.empty())
        ::unlink(m_linkPath.c_str());
    m_module.onSend = nullptr;
    m_module.onDisconnect = nullptr;
    m_module.onReconnect = nullptr;
}

// On eventfd failure the pty is closed again, so a failed Open leaves nothing half open.
bool SimPty::Open(std::string* why) {
    std::lock_guard lock(m_mutex);
    if (!OpenPty(why))
        return false;
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        *why = Errno("eventfd");
        CloseFd(&m_master);
        CloseFd(&m_slaveHold);
        return false;
    }
    return true;
}

// Takes no lock itself: both callers, Open and Reconnect, already hold m_mutex.
bool SimPty::OpenPty(std::string* why) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) {
        *why = Errno("posix_openpt");
        return false;
    }
    char path[256];
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
        ptsname_r(m_master, path, sizeof path) != 0) {
        *why = Errno("pty set-up");
        CloseFd(&m_master);
        return false;
    }
    // Holding the slave open keeps the master from reading a hang-up while no host has the
    // terminal open.
    m_slaveHold = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slaveHold < 0) {
        *why = Errno(path);
        CloseFd(&m_master);
        return false;
    }
    m_slavePath = path;
    termios t{};
    if (tcgetattr(m_slaveHold, &t) == 0) {
        cfmakeraw(&t);
        // Only the starting speed; the host's own tcsetattr replaces it and CurrentFormat reads
        // whatever is in force.
        cfsetspeed(&t, B9600);
        tcsetattr(m_slaveHold, TCSANOW, &t);
    }
    const int flags = fcntl(m_master, F_GETFL);
    // Non-blocking, so a read or write with nothing to do returns EAGAIN instead of stalling the
    // loop while it holds the lock.
    fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
    return true;
}

std::string SimPty::SlavePath() const {
    std::lock_guard lock(m_mutex);
    return m_slavePath;
}

bool SimPty::SetLink(const std::string& path, std::string* why) {
    std::lock_guard lock(m_mutex);
    m_linkPath = path;
    if (PointLink())
        return true;
    *why = Errno(path.c_str());
    // Cleared on failure so neither the destructor nor Reconnect touches a path this object did
    // not create.
    m_linkPath.clear();
    return false;
}

bool SimPty::PointLink() {
    // A link of another name first, renamed over the old one: a host never finds the name
    // missing or half made.
    const std::string fresh = m_linkPath + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(m_slavePath.c_str(), fresh.c_str()) != 0)
        return false;
    if (::rename(fresh.c_str(), m_linkPath.c_str()) != 0) {
        // unlink may change errno; it is restored because SetLink builds its message from errno.
        const int error = errno;
        ::unlink(fresh.c_str());
        errno = error;
        return false;
    }
    return true;
}

// Runs under the lock, from CloseLine through the module's LineLost. When OpenPty fails,
// m_disconnected stays true.
void SimPty::Reconnect() {
    // A Base plugged in again appears as a new device; its stable name follows it.
    std::string why;
    if (!OpenPty(&why))
        return;  // stays unplugged
    if (!m_linkPath.empty())
        PointLink();
    m_disconnected = false;
    // main watches this counter to print the new terminal's path.
    ++m_terminals;
}

bool SimPty::Start(std::string* why) {
    if (m_master < 0) {
        *why = "the pty is not open";
        return false;
    }
    if (m_thread.joinable()) {
        *why = "already running";
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        // Module time is milliseconds since m_startNs, so the module is powered on at 0 before the
        // thread exists.
        m_startNs = NowNs();
        m_nowNs = m_startNs;
        m_module.PowerOn(0);
    }
    // Reset so Start can run again after a Stop.
    m_stop = false;
    m_exited = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void SimPty::Stop() {
    if (!m_thread.joinable())
        return;
    m_stop = true;
    // Without the wake the thread could sleep until its next deadline, or forever when it has
    // none.
    Wake();
    m_thread.join();
}

void SimPty::PowerOn() {
    {
        std::lock_guard lock(m_mutex);
        m_module.PowerOn(ToMs(NowNs()));
    }
    // Wakes after the lock is released so the thread recomputes its sleep from the module's new
    // deadline.
    Wake();
}

void SimPty::Disconnect() {
    // With no thread running, the line is closed directly on the caller's thread.
    if (!m_thread.joinable()) {
        std::lock_guard lock(m_mutex);
        CloseLine();
        return;
    }
    std::unique_lock lock(m_mutex);
    const uint64_t losses = m_lineLosses;
    m_disconnectNow = true;
    Wake();
    // The wait releases the lock so the thread can close the line; it returns once m_lineLosses
    // has moved or the thread has left its loop.
    m_changed.wait(lock, [&] { return m_lineLosses != losses || m_exited; });
}

bool SimPty::Disconnected() const {
    std::lock_guard lock(m_mutex);
    return m_disconnected;
}

uint64_t SimPty::Terminals() const {
    std::lock_guard lock(m_mutex);
    return m_terminals;
}

void SimPty::WithModule(const std::function<void(const SimModule&)>& fn) {
    std::lock_guard lock(m_mutex);
    fn(m_module);
}

bool SimPty::WaitUntil(const std::function<bool(const SimModule&)>& pred, int timeoutMs) {
    std::unique_lock lock(m_mutex);
    // pred is checked under the lock at each notification, which Run sends after every pass.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return pred(m_module); });
}

void SimPty::Wake() {
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    // Adds 1 to the eventfd counter; Run drains it after ppoll.
    [[maybe_unused]] ssize_t r = ::write(m_wakeFd, &one, sizeof one);
}

int64_t SimPty::NowNs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t SimPty::ToMs(int64_t ns) const {
    // Times before the start clamp to 0; 2.7 ms after the start gives 2.
    return ns > m_startNs ? static_cast<uint64_t>((ns - m_startNs) / 1000000) : 0;
}

int64_t SimPty::ByteNs(const plat::LineFormat& format) const {
    // Start bit, data bits and stop bit: 10 bit times for the 8N1 the Base uses.
    const uint32_t baud = format.baud > 0 ? format.baud : 9600;
    // 10 bit times in nanoseconds: at 38400 baud, 10,000,000,000 / 38400 = 260416 ns per byte; a
    // baud of 0 counts as 9600.
    return 10'000'000'000LL / baud;
}

plat::LineFormat SimPty::CurrentFormat() const {
    plat::LineFormat format;
    // With the master closed the default-constructed format is returned.
    if (m_master >= 0)
        ReadPtyLineFormat(m_master, &format);
    return format;
}

void SimPty::Run() {
    while (!m_stop) {
        int64_t wakeNs = -1;
        {
            std::lock_guard lock(m_mutex);
            const int64_t now = NowNs();
            // Set before any module call so QueueOutput stamps bytes with this pass's time.
            m_nowNs = now;
            if (m_disconnectNow) {
                m_disconnectNow = false;
                CloseLine();
            }
            // Host bytes go in before the timers run, so the module sees input due now before
            // acting on its deadlines.
            if (m_master >= 0)
                FeedDueInput(now);
            m_module.OnTime(ToMs(now));
            if (m_master >= 0) {
                WriteDueOutput(now);
                // The line drops once what was said before has left, or at once when the
                // host has stopped reading.
                if (m_dropRequested && (m_out.empty() || m_outBlocked))
                    CloseLine();
            }
            wakeNs = NextWakeNs();
        }
        // Sent after the lock is released so waiters can take it at once.
        m_changed.notify_all();

        // POLLOUT is asked for only while blocked; a writable master would otherwise wake ppoll on
        // every pass.
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0},
                         {m_master, static_cast<short>(POLLIN | (m_outBlocked ? POLLOUT : 0)), 0}};
        // With the line closed only the eventfd is polled.
        const nfds_t count = m_master >= 0 ? 2 : 1;
        timespec timeout{};
        timespec* pTimeout = nullptr;
        // No deadline gives a null timeout: the thread sleeps until Wake or input.
        if (wakeNs >= 0) {
            const int64_t wait = std::max<int64_t>(0, wakeNs - NowNs());
            timeout.tv_sec = wait / 1'000'000'000;
            timeout.tv_nsec = wait % 1'000'000'000;
            pTimeout = &timeout;
        }
        // EINTR just runs another pass; any other ppoll error ends the thread.
        if (ppoll(fds, count, pTimeout, nullptr) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint64_t value;
            // Draining the counter keeps the next ppoll from returning at once.
            [[maybe_unused]] ssize_t r = ::read(m_wakeFd, &value, sizeof value);
        }
        if (count < 2)
            continue;
        std::lock_guard lock(m_mutex);
        if (fds[1].revents & POLLOUT)
            m_outBlocked = false;
        if (fds[1].revents & POLLIN)
            ReadMaster(NowNs());
        else if (fds[1].revents & (POLLHUP | POLLERR))
            CloseLine();  // cannot happen while the slave is held; never spin on it
    }
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock because Disconnect's wait predicate reads it.
        m_exited = true;
    }
    m_changed.notify_all();
}

void SimPty::ReadMaster(int64_t nowNs) {
    uint8_t buffer[4096];
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    // n of 0 or EAGAIN means nothing to read; only a real error closes the line.
    if (n <= 0) {
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            CloseLine();
        return;
    }
    // Read at once after arrival, so the format in force is the one the bytes were sent
    // at unless the host changes it within a few microseconds of writing.
    const plat::LineFormat format = CurrentFormat();
    // Without wire time the bytes reach the module at once, stamped with the read time.
    if (!m_wireTime) {
        if (m_recorder) {
            for (ssize_t i = 0; i < n; ++i)
                m_recorder({true, nowNs, nowNs, buffer[i]});
        }
        m_module.OnHostBytes(buffer, static_cast<size_t>(n), format, ToMs(nowNs));
        return;
    }
    const int64_t byteNs = ByteNs(format);
    for (ssize_t i = 0; i < n; ++i) {
        // Each byte ends one byte time after the later of now and the previous byte's end: at 9600
        // baud, three bytes read at t on an idle line are due at t+1.04, t+2.08 and t+3.13 ms.
        m_txFreeNs = std::max(m_txFreeNs, nowNs) + byteNs;
        m_in.push_back({m_txFreeNs, buffer[i], format});
        if (m_recorder)
            m_recorder({true, nowNs, m_txFreeNs, buffer[i]});
    }
}

// Bytes are handed over with their own due time, not now, so a late pass does not shift arrival
// times.
void SimPty::FeedDueInput(int64_t nowNs) {
    while (!m_in.empty() && m_in.front().dueNs <= nowNs) {
        const TimedByte b = m_in.front();
        m_in.pop_front();
        m_module.OnHostBytes(&b.byte, 1, b.format, ToMs(b.dueNs));
    }
}

void SimPty::QueueOutput(const std::vector<uint8_t>& bytes) {
    // Output produced while the line is closed is dropped.
    if (m_master < 0)
        return;
    const plat::LineFormat format = CurrentFormat();
    // Without wire time every byte is due now and goes out in the same pass.
    const int64_t byteNs = m_wireTime ? ByteNs(format) : 0;
    for (uint8_t b : bytes) {
        int64_t due = m_nowNs;
        if (m_wireTime) {
            // Device bytes are chained like host bytes, so an answer waits until earlier device
            // bytes have crossed.
            m_rxFreeNs = std::max(m_rxFreeNs, m_nowNs) + byteNs;
            due = m_rxFreeNs;
        }
        m_out.push_back({due, b, format});
        if (m_recorder)
            m_recorder({false, m_nowNs, due, b});
    }
}

bool SimPty::WriteDueOutput(int64_t nowNs) {
    if (m_outBlocked)
        return false;
    std::vector<uint8_t> due;
    // Only the leading due bytes are taken, keeping their order.
    for (const auto& b : m_out) {
        if (b.dueNs > nowNs)
            break;
        due.push_back(b.byte);
    }
    if (due.empty())
        return true;
    const ssize_t n = ::write(m_master, due.data(), due.size());
    if (n < 0) {
        if (errno == EAGAIN)
            m_outBlocked = true;
        else if (errno != EINTR)
            CloseLine();
        return false;
    }
    // A partial write removes only what was accepted: five due, three written leaves two queued
    // and marks the line blocked.
    m_out.erase(m_out.begin(), m_out.begin() + n);
    if (static_cast<size_t>(n) < due.size())
        m_outBlocked = true;
    return true;
}

int64_t SimPty::NextWakeNs() const {
    int64_t next = -1;
    // Keeps the earliest time offered; -1 means none.
    auto take = [&next](int64_t t) { next = next < 0 ? t : std::min(next, t); };
    if (const auto due = m_module.NextDeadline())
        take(m_startNs + static_cast<int64_t>(*due) * 1'000'000);
    if (m_master < 0)
        return next;
    // Due times in each queue only grow, so the front is the earliest.
    if (!m_in.empty())
        take(m_in.front().dueNs);
    // Blocked output is left to POLLOUT instead of a timeout.
    if (!m_out.empty() && !m_outBlocked)
        take(m_out.front().dueNs);
    return next;
}

void SimPty::CloseLine() {
    // Under the lock: whoever sees the hang-up and asks finds the line reported gone, or
    // already back.
    m_disconnected = true;
    ++m_lineLosses;
    CloseFd(&m_master);
    CloseFd(&m_slaveHold);
    // Queues are cleared so no byte of the lost line reaches a new terminal.
    m_in.clear();
    m_out.clear();
    m_outBlocked = false;
    // Reset so a new terminal is not closed by an old request.
    m_dropRequested = false;
    // May plug the Base in again at once.
    m_module.LineLost();
}

}  // namespace sim

// <asm/termbits.h> gives termios2 (any line rate, e.g. 14400); it clashes with <termios.h>,
// so this file speaks to the tty through ioctl() alone.
#include "platform/serial/PosixSerialDevice.h"

#include <asm/termbits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace plat {

namespace {

// Rates with a classic speed code; any other rate goes through BOTHER.
struct RateCode {
    uint32_t baud;
    tcflag_t code;
};
constexpr RateCode kRateCodes[] = {
    {300, B300},     {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

tcflag_t SpeedCode(uint32_t baud) {
    for (const auto& rc : kRateCodes)
        if (rc.baud == baud)
            return rc.code;
    return BOTHER;
}

bool IsGoneErrno(int err) {
    return err == EIO || err == ENXIO || err == ENODEV || err == EBADF;
}

constexpr short kHangup = POLLHUP | POLLERR | POLLNVAL;

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

PosixSerialDevice::PosixSerialDevice(int fd, std::unique_ptr<UucpLock> lock)
    : m_fd(fd), m_lock(std::move(lock)) {}

PosixSerialDevice::~PosixSerialDevice() {
    // The exclusive flag outlives our descriptor on a pty whose master stays open.
    ::ioctl(m_fd, TIOCNXCL);
    if (m_original)
        ::ioctl(m_fd, TCSETS2, m_original.get());
    ::close(m_fd);
    if (m_lock)
        m_lock->Release();  // only after the device is closed
}

bool PosixSerialDevice::Failed() {
    if (IsGoneErrno(errno))
        m_gone = true;
    return false;
}

bool PosixSerialDevice::CheckHangup() {
    if (m_gone)
        return true;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & kHangup))
        m_gone = true;
    return m_gone;
}

bool PosixSerialDevice::MakeRaw() {
    termios2 t{};
    if (::ioctl(m_fd, TCGETS2, &t) != 0)
        return false;
    if (!m_original)
        m_original = std::make_unique<termios2>(t);
    t.c_iflag = 0;  // no parity check, no CR/LF mapping, no XON/XOFF, breaks read as 0
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag &= CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    t.c_cflag |= CREAD | CLOCAL | HUPCL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return ::ioctl(m_fd, TCSETS2, &t) == 0;
}

bool PosixSerialDevice::SetFormat(const LineFormat& format) {
    tcflag_t size = 0;
    switch (format.dataBits) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return false;
    }
    tcflag_t parity = 0;
    switch (format.parity) {
        case 'N':
            break;
        case 'E':
            parity = PARENB;
            break;
        case 'O':
            parity = PARENB | PARODD;
            break;
        case 'M':
            parity = PARENB | CMSPAR | PARODD;
            break;
        case 'S':
            parity = PARENB | CMSPAR;
            break;
        default:
            return false;
    }
    if (format.baud == 0 || (format.stopBits != 1 && format.stopBits != 2))
        return false;
    if (m_gone)
        return false;

    // Bytes already written leave at the rate they were written for.
    if (::ioctl(m_fd, TCSBRK, 1) != 0)
        return Failed();
    termios2 t{};
    if (::ioctl(m_fd, TCGETS2, &t) != 0)
        return Failed();
    const tcflag_t code = SpeedCode(format.baud);
    // CIBAUD zero: input at the output rate.
    t.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= code | size | parity | (format.stopBits == 2 ? CSTOPB : 0);
    t.c_cflag |= CREAD | CLOCAL | HUPCL;
    t.c_ispeed = t.c_ospeed = format.baud;
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::ioctl(m_fd, TCSETS2, &t) != 0)
        return Failed();
    return true;
}

int PosixSerialDevice::BytesAvailable() {
    if (m_gone)
        return -1;
    int count = 0;
    if (::ioctl(m_fd, FIONREAD, &count) != 0) {
        Failed();
        return -1;
    }
    if (count == 0 && CheckHangup())
        return -1;
    return count;
}

int PosixSerialDevice::Read(void* buffer, int max) {
    if (m_gone)
        return -1;
    if (max <= 0)
        return 0;
    for (;;) {
        ssize_t n = ::read(m_fd, buffer, static_cast<size_t>(max));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)  // nothing waiting, or a hung-up line
            return CheckHangup() ? -1 : 0;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return 0;
        Failed();
        return -1;
    }
}

bool PosixSerialDevice::Write(const void* data, int len) {
    if (m_gone || len < 0)
        return false;
    const auto* p = static_cast<const char*>(data);
    size_t left = static_cast<size_t>(len);
    while (left > 0) {
        ssize_t n = ::write(m_fd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return Failed();
        // The driver's queue is full: sleep until it has room (no flow control, so the
        // line always drains) or the device goes away.
        pollfd pfd{m_fd, POLLOUT, 0};
        if (::poll(&pfd, 1, -1) < 0 && errno != EINTR)
            return Failed();
        if (pfd.revents & kHangup) {
            m_gone = true;
            return false;
        }
    }
    return true;
}

bool PosixSerialDevice::PurgeInput() {
    return !m_gone && (::ioctl(m_fd, TCFLSH, TCIFLUSH) == 0 || Failed());
}

bool PosixSerialDevice::PurgeOutput() {
    return !m_gone && (::ioctl(m_fd, TCFLSH, TCOFLUSH) == 0 || Failed());
}

bool PosixSerialDevice::ModemLine(int bit, bool on) {
    if (m_gone)
        return false;
    // Ptys have no modem lines and say ENOTTY/EINVAL: a refusal, not a lost device.
    return ::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 || Failed();
}

bool PosixSerialDevice::SetDtr(bool on) {
    return ModemLine(TIOCM_DTR, on);
}

bool PosixSerialDevice::SetRts(bool on) {
    return ModemLine(TIOCM_RTS, on);
}

bool PosixSerialDevice::GetModemStatus(uint32_t* status) {
    int bits = 0;
    if (m_gone)
        return false;
    if (::ioctl(m_fd, TIOCMGET, &bits) != 0)
        return Failed();
    uint32_t s = 0;
    if (bits & TIOCM_CTS)
        s |= kModemCts;
    if (bits & TIOCM_DSR)
        s |= kModemDsr;
    if (bits & TIOCM_RNG)
        s |= kModemRing;
    if (bits & TIOCM_CAR)
        s |= kModemRlsd;
    if (status)
        *status = s;
    return true;
}

bool PosixSerialDevice::WaitReadable(uint32_t timeoutMs) {
    const int64_t deadline = MonotonicNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    int emptyWakeups = 0;
    for (;;) {
        int waiting = BytesAvailable();
        if (waiting != 0)
            return waiting > 0;
        const int64_t left = deadline - MonotonicNs();
        if (left <= 0)
            return false;
        // Round up, so that we never wake before the deadline and poll again for nothing.
        pollfd p{m_fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>((left + 999999) / 1000000));
        if (r < 0 && errno != EINTR)
            return Failed();
        if (r > 0 && (p.revents & kHangup)) {
            m_gone = true;
            return false;
        }
        // A line that keeps reporting input it never delivers has been hung up; without
        // this, the loop would spin on it.
        if (r > 0 && BytesAvailable() == 0 && ++emptyWakeups >= 3) {
            m_gone = true;
            return false;
        }
    }
}

bool PosixSerialDevice::IsGone() {
    return CheckHangup();
}

}  // namespace plat

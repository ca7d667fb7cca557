/*
 * Wraps a single serial device obtained from the opener and times its waits with the tick clock.
 * Open builds fresh line settings, asserts DTR and RTS and marks the port open, and every other
 * method checks that mark before touching the device. Reads never block on their own. The timed
 * readers loop over one-byte reads and block in AwaitInput between them, restarting their timeout
 * after each byte. SendPayload cuts data into frames of at most MAX_FRAME_PAYLOAD bytes, and
 * SendFrame wraps each one in a count prefix, the fixed header, a length byte and two zero bytes.
 */
#include "serial/CRS232.h"
#include "platform/serial/SerialPortOpener.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t kQueueSize = 32768;

// DrainInput gives up once input has kept coming this long beyond the quiet time, so a
// device that never stops talking cannot hold the caller forever.
constexpr uint64_t kDrainLimitMs = 10000;

constexpr int kOpenRates[] = {300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};
// The rate switch knows fewer rates than Open: 300, 600 and 14400 fall back to 9600.
constexpr int kSwitchRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// A listed rate is used unchanged; any other gives 9600.
template <size_t N>
uint32_t ListedBaud(int nBaud, const int (&rates)[N]) {
    return std::find(std::begin(rates), std::end(rates), nBaud) != std::end(rates)
               ? static_cast<uint32_t>(nBaud)
               : 9600;
}

// Upper-case letters only; anything else means no parity.
char OpenParity(int nParity) {
    switch (nParity) {
        case 'E':
        case 'O':
        case 'M':
        case 'S':
            return static_cast<char>(nParity);
        default:
            return 'N';
    }
}

// Only 'E' and 'O' survive a switch; 'M' and 'S', which Open accepts, become 'N' here.
char SwitchParity(int nParity) {
    return nParity == 'E' || nParity == 'O' ? static_cast<char>(nParity) : 'N';
}

// Only rate, parity, data bits and stop bits reach the device; the remaining DCB fields stay
// local.
plat::LineFormat FormatOf(const CRS232::DCB& dcb) {
    return {dcb.BaudRate, dcb.Parity, dcb.ByteSize, dcb.StopBits};
}

}  // namespace

CRS232::CRS232(plat::SerialPortOpener& opener, plat::TickClock& clock)
    : m_opener(opener), m_clock(clock) {}

CRS232::~CRS232() {
    Close();
}

// Closing first releases any previous device and drops its lines before the new one is opened.
// Returns 1 or 0. On failure, a refusal or reason the opener already filled in is kept, and the
// defaults only fill the gaps.
int CRS232::Open(int nPort, int nBaud, int nParity, int nDataBits, int nStopBits) {
    Close();
    m_nPort = nPort;

    m_dcb = DCB{};
    m_dcb.BaudRate = ListedBaud(nBaud, kOpenRates);
    m_dcb.fBinary = 1;
    m_dcb.fParity = 1;
    m_dcb.fDtrControl = 1;
    m_dcb.fTXContinueOnXoff = 1;
    m_dcb.fRtsControl = 1;
    m_dcb.XonLim = 100;
    m_dcb.XoffLim = 100;
    m_dcb.ByteSize = nDataBits;
    m_dcb.Parity = OpenParity(nParity);
    // Any value other than 2, such as 0 or 3, gives one stop bit.
    m_dcb.StopBits = nStopBits == 2 ? 2 : 1;
    m_dcb.XonChar = 0x11;
    m_dcb.XoffChar = 0x13;
    m_dcb.ErrorChar = 0xFF;
    m_dcb.EofChar = 0x0D;
    m_dcb.EvtChar = 0xFF;

    // The report is cleared before the attempt so that nothing from an earlier Open survives into
    // this one.
    m_lastOpen = {};
    m_hComm = m_opener.Open(nPort, &m_lastOpen);
    if (!m_hComm) {
        if (m_lastOpen.refusal == plat::OpenReport::Refusal::kNone)
            m_lastOpen.refusal = plat::OpenReport::Refusal::kFailed;
        if (m_lastOpen.why.empty())
            m_lastOpen.why = "COM" + std::to_string(nPort) + " could not be opened.";
        return 0;
    }
    m_lastOpen.refusal = plat::OpenReport::Refusal::kNone;
    m_lastOpen.why.clear();
    // The open mark is set only once a device is held, so every method that checks it may use
    // m_hComm.
    m_bOpen = 1;
    m_dwInQueue = kQueueSize;
    m_dwOutQueue = kQueueSize;
    // Success means only that the device was obtained; a format the driver refuses or modem
    // lines it lacks (a pty) do not make the open fail.
    m_hComm->SetFormat(FormatOf(m_dcb));
    m_hComm->SetDtr(true);
    m_hComm->SetRts(true);
    return 1;
}

// DTR and RTS are cleared while the port still counts as open, because EscapeFunction refuses to
// act once m_bOpen is 0. A second call does nothing.
void CRS232::Close() {
    if (!m_bOpen)
        return;
    EscapeFunction(CLRDTR);
    EscapeFunction(CLRRTS);
    m_hComm.reset();
    m_bOpen = 0;
}

int CRS232::SetLineFormat(int nBaud, int nParity, int nDataBits) {
    if (!m_bOpen)
        return 0;
    m_dcb.BaudRate = ListedBaud(nBaud, kSwitchRates);
    m_dcb.Parity = SwitchParity(nParity);
    // Here the data bits arrive as a digit character, so '8' gives 8, while Open takes the plain
    // number.
    m_dcb.ByteSize = nDataBits - '0';
    m_hComm->SetFormat(FormatOf(m_dcb));
    // Bytes received at the old format are thrown away. The result of the purge is the result of
    // the call; the result of SetFormat is ignored.
    return PurgeInput();
}

int CRS232::WriteByte(uint8_t b) {
    return Write(&b, 1);
}

int CRS232::Write(const void* pData, int nLength) {
    // A zero length with a null pointer is still passed on to the device.
    if (!m_bOpen || nLength < 0 || (pData == nullptr && nLength > 0))
        return 0;
    return m_hComm->Write(pData, nLength) ? 1 : 0;
}

int CRS232::WriteString(const char* psz) {
    if (psz == nullptr)
        return 0;
    return Write(psz, static_cast<int>(std::strlen(psz)));
}

int CRS232::BytesAvailable() {
    if (!m_bOpen)
        return 0;
    // A negative count from the device reads as nothing waiting.
    return std::max(m_hComm->BytesAvailable(), 0);
}

int CRS232::PurgeInput() {
    if (!m_bOpen)
        return 0;
    return m_hComm->PurgeInput() ? 1 : 0;
}

int CRS232::Read(void* pBuffer, unsigned nMax) {
    if (nMax == 0 || pBuffer == nullptr)
        return 0;
    const int n = BytesAvailable();
    if (n == 0)
        return 0;
    // Takes the smaller of what is waiting and what fits, so 5 waiting with nMax 3 reads 3.
    const int take = static_cast<unsigned>(n) < nMax ? n : static_cast<int>(nMax);
    return std::max(m_hComm->Read(pBuffer, take), 0);
}

bool CRS232::AwaitInput(uint32_t tStart, unsigned nTimeoutMs) {
    // Unsigned subtraction survives tick wraparound: a tStart of 0xFFFFFFF0 and a current tick of
    // 0x10 give 32.
    const uint32_t elapsed = m_clock.GetTickCount() - tStart;
    if (elapsed >= nTimeoutMs)
        return true;
    const unsigned remaining = nTimeoutMs - elapsed;
    // A closed port never receives anything: its wait simply runs out.
    if (!m_bOpen) {
        m_clock.Sleep(remaining);
        return true;
    }
    // A vanished device ends the caller's loop rather than letting it wait out the timeout.
    if (m_hComm->IsGone())
        return false;
    // The result is ignored because the caller polls again with Read.
    m_hComm->WaitReadable(remaining);
    return true;
}

int CRS232::ReadUntil(char* pBuffer, int nMax, unsigned nTimeoutMs, char chTerminator) {
    if (pBuffer == nullptr || nMax < 0)
        return 0;
    int i = 0;
    // tStart is reset after every byte, so nTimeoutMs limits the gap between bytes, not the whole
    // read. With 100 ms, bytes arriving every 80 ms never time out.
    uint32_t tStart = m_clock.GetTickCount();
    // The bytes before the clock: what is waiting is taken however late we look.
    for (;;) {
        char c;
        if (Read(&c, 1) != 1) {
            if (m_clock.GetTickCount() - tStart >= nTimeoutMs || !AwaitInput(tStart, nTimeoutMs))
                break;
            continue;
        }
        pBuffer[i] = c;
        // The terminator is overwritten by the 0 and is not counted: "OK\r" read with '\r' returns
        // 2.
        if (c == chTerminator || i == nMax) {
            // At nMax the byte just read is dropped: the buffer holds nMax + 1.
            pBuffer[i] = 0;
            return i;
        }
        ++i;
        tStart = m_clock.GetTickCount();
    }
    pBuffer[i] = 0;
    return i;
}

// Uses the same timeout between bytes as ReadUntil and adds no terminating zero. Returns how many
// bytes arrived, which is nCount only when all of them came in time.
int CRS232::ReadBytes(char* pBuffer, int nCount, unsigned nTimeoutMs) {
    if (pBuffer == nullptr || nCount <= 0)
        return 0;
    int i = 0;
    uint32_t tStart = m_clock.GetTickCount();
    for (;;) {
        if (Read(&pBuffer[i], 1) != 1) {
            if (m_clock.GetTickCount() - tStart >= nTimeoutMs || !AwaitInput(tStart, nTimeoutMs))
                break;
            continue;
        }
        ++i;
        tStart = m_clock.GetTickCount();
        if (i == nCount)
            return i;
    }
    return i;
}

// Throws input away until the line has been quiet for more than nQuietMs. It also stops once
// nQuietMs plus kDrainLimitMs have passed since the start, or when the device goes. With nQuietMs
// 50 and a last byte at t, it returns at the first failed read from t+51 on.
void CRS232::DrainInput(unsigned nQuietMs) {
    if (!m_bOpen || nQuietMs == 0)
        return;
    const uint32_t tBegin = m_clock.GetTickCount();
    const uint64_t limit = uint64_t{nQuietMs} + kDrainLimitMs;
    uint32_t tLast = tBegin;
    uint8_t b;
    for (;;) {
        // Once the quiet time has passed, one last read decides the outcome: a byte found now
        // restarts the quiet time instead of ending the drain.
        if (m_clock.GetTickCount() - tLast > nQuietMs) {
            if (Read(&b, 1) != 1)
                return;
            tLast = m_clock.GetTickCount();
        }
        if (Read(&b, 1) == 1) {
            tLast = m_clock.GetTickCount();
            // Input that is always waiting must not hold the caller beyond the limit either.
            if (tLast - tBegin >= limit)
                return;
            continue;
        }
        if (IsDeviceGone() || m_clock.GetTickCount() - tBegin >= limit)
            return;
        // Quiet means strictly more than nQuietMs without a byte.
        const uint32_t elapsed = m_clock.GetTickCount() - tLast;
        if (elapsed <= nQuietMs)
            m_hComm->WaitReadable(nQuietMs - elapsed + 1);
    }
}

void CRS232::PurgeAndWait(unsigned nWaitMs) {
    if (!m_bOpen)
        return;
    // Output is discarded before input, and the sleep happens whatever either purge returned.
    m_hComm->PurgeOutput();
    m_hComm->PurgeInput();
    m_clock.Sleep(nWaitMs);
}

int CRS232::GetModemStatus(uint32_t* pStatus) {
    if (!m_bOpen || pStatus == nullptr)
        return 0;
    return m_hComm->GetModemStatus(pStatus) ? 1 : 0;
}

int CRS232::EscapeFunction(uint32_t dwFunction) {
    if (!m_bOpen)
        return 0;
    // Returns 1 only when the device accepted the change to the line.
    switch (dwFunction) {
        case SETDTR:
            return m_hComm->SetDtr(true) ? 1 : 0;
        case CLRDTR:
            return m_hComm->SetDtr(false) ? 1 : 0;
        case SETRTS:
            return m_hComm->SetRts(true) ? 1 : 0;
        case CLRRTS:
            return m_hComm->SetRts(false) ? 1 : 0;
        default:
            // No software flow control exists on these lines, so XON/XOFF have nothing to act on.
            return 0;
    }
}

int CRS232::GetPort() const {
    // After Close this gives -1 even though m_nPort still holds the last port.
    return m_bOpen ? m_nPort : -1;
}

void CRS232::SendPayloadString(const char* psz) {
    if (psz == nullptr)
        return;
    SendPayload(psz, static_cast<int>(std::strlen(psz)));
}

// A length of zero or less sends nothing. 200 bytes go out as frames of 86, 86 and 28, and the
// results of the writes are not checked.
void CRS232::SendPayload(const void* pData, int nLength) {
    if (pData == nullptr)
        return;
    const auto* p = static_cast<const uint8_t*>(pData);
    int offset = 0;
    while (nLength > 0) {
        const int piece = std::min(nLength, MAX_FRAME_PAYLOAD);
        SendFrame(p + offset, piece);
        offset += piece;
        nLength -= piece;
    }
}

// Layout: 7 ASCII bytes, "<$:P" plus three digits, then the 12 header bytes at 7 to 18, the length
// at 19, the payload from 20, and two zero bytes. For 86 bytes of payload that is "<$:P101" and
// 108 bytes in all.
void CRS232::SendFrame(const void* pData, int nLength) {
    if (nLength < 1 || nLength > MAX_FRAME_PAYLOAD)
        return;
    uint8_t frame[22 + MAX_FRAME_PAYLOAD];
    char prefix[8];
    // The count adds 15 for the header, the length byte and the two-byte trailer. With nLength
    // limited to 1 to 86, the count runs from 16 to 101, so it always takes three digits. Only the
    // 7 characters are copied, not the terminating zero.
    std::snprintf(prefix, sizeof prefix, "<$:P%03d", nLength + 15);
    std::memcpy(frame, prefix, 7);
    std::memcpy(frame + 7, FRAME_HEADER, sizeof FRAME_HEADER);
    frame[19] = static_cast<uint8_t>(nLength);
    std::memcpy(frame + 20, pData, static_cast<size_t>(nLength));
    frame[20 + nLength] = 0;
    frame[21 + nLength] = 0;
    Write(frame, nLength + 22);
}

bool CRS232::WaitForInput(unsigned nTimeoutMs) {
    if (!m_bOpen || m_hComm->IsGone())
        return false;
    return m_hComm->WaitReadable(nTimeoutMs);
}

bool CRS232::IsDeviceGone() {
    return m_bOpen && m_hComm->IsGone();
}

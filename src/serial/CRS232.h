#pragma once

// serial/: the serial port object and the Base's packet command.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock/TickClock.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/SerialPortOpener.h"

// Escape functions (the classic EscapeCommFunction codes).
enum : uint32_t {
    SETXOFF = 1,
    SETXON = 2,
    SETRTS = 3,
    CLRRTS = 4,
    SETDTR = 5,
    CLRDTR = 6,
};

// The system's only access to the serial line: opens COMn, sets the line format, polls,
// reads, writes and purges, and wraps data for the module in the Base's packet command.
// Every operation on a closed port is harmless. Waits block (on the port or the clock)
// instead of spinning.
class CRS232 {
  public:
    static constexpr int MAX_FRAME_PAYLOAD = 86;
    static constexpr uint8_t FRAME_HEADER[12] = {0x41, 0x8C, 0x11, 0xEE, 0xEE, 0xFF,
                                                 0xFF, 0x00, 0x00, 0x22, 0x00, 0x46};

    // Line settings as built by Open and changed by SetLineFormat. Never read back.
    struct DCB {
        uint32_t BaudRate = 0;
        int fBinary = 0, fParity = 0;
        int fOutxCtsFlow = 0, fOutxDsrFlow = 0;
        int fDtrControl = 0;  // 1: asserted while open
        int fDsrSensitivity = 0, fTXContinueOnXoff = 0;
        int fOutX = 0, fInX = 0, fErrorChar = 0, fNull = 0;
        int fRtsControl = 0;  // 1: asserted while open
        int fAbortOnError = 0;
        int XonLim = 0, XoffLim = 0;
        int ByteSize = 0;
        char Parity = 'N';  // 'N', 'O', 'E', 'M', 'S'
        int StopBits = 1;   // 1 or 2
        uint8_t XonChar = 0, XoffChar = 0, ErrorChar = 0, EofChar = 0, EvtChar = 0;
    };

    CRS232(plat::SerialPortOpener& opener, plat::TickClock& clock);
    virtual ~CRS232();
    CRS232(const CRS232&) = delete;
    CRS232& operator=(const CRS232&) = delete;

    int Open(int nPort, int nBaud, int nParity, int nDataBits, int nStopBits);
    void Close();
    int SetLineFormat(int nBaud, int nParity, int nDataBits);
    int WriteByte(uint8_t b);
    int Write(const void* pData, int nLength);
    int WriteString(const char* psz);
    int BytesAvailable();
    int PurgeInput();
    int Read(void* pBuffer, unsigned nMax);
    int ReadUntil(char* pBuffer, int nMax, unsigned nTimeoutMs, char chTerminator);
    int ReadBytes(char* pBuffer, int nCount, unsigned nTimeoutMs);
    void DrainInput(unsigned nQuietMs);
    void PurgeAndWait(unsigned nWaitMs);
    int GetModemStatus(uint32_t* pStatus);
    int EscapeFunction(uint32_t dwFunction);
    int GetPort() const;
    void SendPayloadString(const char* psz);
    void SendPayload(const void* pData, int nLength);

    // Blocks until input is waiting or timeoutMs passed (true when input is waiting);
    // false at once when closed or the device is gone. Lets callers wait without spinning.
    bool WaitForInput(unsigned nTimeoutMs);
    // True when the device disappeared while open (USB unplugged, pty peer closed).
    bool IsDeviceGone();

    // Why the last Open failed, for an operator (empty after success).
    const std::string& LastOpenError() const { return m_lastOpen.why; }
    // What the last Open came to: its kind of failure, and the device it reached.
    const plat::OpenReport& LastOpen() const { return m_lastOpen; }
    const DCB& LineSettings() const { return m_dcb; }
    plat::TickClock& Clock() { return m_clock; }

  private:
    void SendFrame(const void* pData, int nLength);
    // Blocks for input until nTimeoutMs after tStart at most; false when the device is gone.
    bool AwaitInput(uint32_t tStart, unsigned nTimeoutMs);

    plat::SerialPortOpener& m_opener;
    plat::TickClock& m_clock;

    int m_nPort = -1;
    DCB m_dcb;
    int m_bOpen = 0;
    std::unique_ptr<plat::SerialDevice> m_hComm;
    uint32_t m_dwInQueue = 0;
    uint32_t m_dwOutQueue = 0;
    plat::OpenReport m_lastOpen;
};

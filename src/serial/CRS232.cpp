// Placeholder until the serial port object lands.
#include "serial/CRS232.h"

CRS232::CRS232(plat::SerialPortOpener& opener, plat::TickClock& clock)
    : m_opener(opener), m_clock(clock) {}
CRS232::~CRS232() {
    Close();
}
int CRS232::Open(int, int, int, int, int) {
    return 0;
}
void CRS232::Close() {}
int CRS232::SetLineFormat(int, int, int) {
    return 0;
}
int CRS232::WriteByte(uint8_t) {
    return 0;
}
int CRS232::Write(const void*, int) {
    return 0;
}
int CRS232::WriteString(const char*) {
    return 0;
}
int CRS232::BytesAvailable() {
    return 0;
}
int CRS232::PurgeInput() {
    return 0;
}
int CRS232::Read(void*, unsigned) {
    return 0;
}
int CRS232::ReadUntil(char* p, int, unsigned, char) {
    p[0] = 0;
    return 0;
}
int CRS232::ReadBytes(char*, int, unsigned) {
    return 0;
}
void CRS232::DrainInput(unsigned) {}
void CRS232::PurgeAndWait(unsigned) {}
int CRS232::GetModemStatus(uint32_t*) {
    return 0;
}
int CRS232::EscapeFunction(uint32_t) {
    return 0;
}
int CRS232::GetPort() const {
    return -1;
}
void CRS232::SendPayloadString(const char*) {}
void CRS232::SendPayload(const void*, int) {}
void CRS232::SendFrame(const void*, int) {}
bool CRS232::WaitForInput(unsigned) {
    return false;
}
bool CRS232::IsDeviceGone() {
    return false;
}

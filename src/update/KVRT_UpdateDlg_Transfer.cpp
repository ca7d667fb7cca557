// The wait for the boot loader, the identification and ready handshake, the page transfer,
// and the report of how it ended.

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dialog/WaitCursor.h"
#include "platform/files/UnsharedFile.h"
#include "res/ProductInfo.h"
#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

// The poll byte goes out on every armed timer tick, and kStartByte is the one byte whose arrival
// ends that wait.
constexpr uint8_t kPollByte = 0xC0;
constexpr uint8_t kStartByte = 0xD0;
// Sent once the boot loader has started; the reply must be exactly one of the two versions below,
// ended by '\r'.
constexpr char kIdentification[] = "~^!-PL-QRT-417-6.08";
constexpr char kVersion231[] = "PL-QRT-2.31";
constexpr char kVersion232[] = "PL-QRT-2.32";
// Both accepted versions have this length, and the length is checked before the strings are
// compared.
constexpr int kVersionLength = 11;
// A valid reply has 11 characters; anything that runs on this long is not one.
constexpr int kMaxVersionReply = 64;
// Ready and accepted share one byte value; only the point in the exchange at which they arrive
// tells them apart.
constexpr uint8_t kReady = '!';
constexpr uint8_t kAccepted = '!';
constexpr uint8_t kResend = '@';
// Traced in SendPages: each '@' raises resends to 1, 2, 3 and 4 and the page goes out again, five
// sends in all; a fifth '@' makes it 5 and ends the transfer with kPageResendLimit.
constexpr int PAGE_RESEND_LIMIT = 5;

// Blink phases of the result text while armed: shown for over 1500 ms, blank for over 250 ms, each
// measured from the tick at which its phase began.
constexpr uint32_t kBlinkOnMs = 1500;
constexpr uint32_t kBlinkOffMs = 250;
constexpr uint32_t kSettleMs = 100;
constexpr uint32_t kRequestPauseMs = 10;
// Each time-out is measured from a mark taken before the wait, so it bounds a whole reply rather
// than a single byte.
constexpr uint32_t kVersionTimeoutMs = 3000;
constexpr uint32_t kReadyTimeoutMs = 2000;
constexpr uint32_t kGapMs = 20;
constexpr uint32_t kPageReplyTimeoutMs = 3000;

constexpr char kErrorCaption[] = "Firmware Update Error";

// Appended after the reason in every transfer failure message; the leading blank line separates
// the two.
std::string FailureAdvice() {
    return std::string("\n\n") + "Firmware update terminated.\n" + "\n" +
           "If some of the firmware file was transferred, the firmware in the " + PRODUCT_NAME +
           " may be corrupt.     \n" + "\n" + "You should retry the firmware update procedure.\n" +
           "\n" + "If you continue to have problems, contact Vornholt Systems for support.\n" +
           "     Office hours " + CONTACT_HOURS + "\n" + "     " + CONTACT_PHONE + "\n" + "     " +
           CONTACT_SUPPORT_EMAIL + "\n" + "     " + CONTACT_WEB + "\n" + "\n";
}

}  // namespace

// Does nothing unless an update is armed and its start byte is still unseen, so ticks after the
// hand-off to the transfer are ignored.
void CKVRT_UpdateDlg::OnTimer(int /*id*/) {
    if (m_bArmed == 0 || m_bBootLoaderStarted == 1)
        return;

    // A Base that was unplugged while we wait will never answer: give the port back at once.
    if (m_serial.IsDeviceGone()) {
        // Read before the cancel, which closes the port; WaitForReplyByte treats a port of -1 as
        // closed.
        const int port = m_serial.GetPort();
        // On an armed update this is the Cancel Update path: it sends the closing command, closes
        // the port and restores the controls.
        BeginOrCancelUpdate();
        m_updateEnd = UpdateEnd::kBaseLost;
        char text[160];
        std::snprintf(text, sizeof text,
                      "The connection to serial port COM%d was lost while waiting for the %s.     ",
                      port, PRODUCT_NAME);
        host().MessageBox(text, kErrorCaption, plat::kMbOk | plat::kMbIconExclamation);
        return;
    }

    const uint32_t now = m_platform.clock.GetTickCount();
    // Unsigned subtraction keeps the elapsed time correct across a wrap of the tick counter.
    if (m_bBlinkOn == 1 && now - m_dwBlinkTick > kBlinkOnMs) {
        m_bBlinkOn = 0;
        host().SetDlgItemText(IDC_RESULT, "");
        m_dwBlinkTick = m_platform.clock.GetTickCount();
    }
    if (m_bBlinkOn == 0 && m_platform.clock.GetTickCount() - m_dwBlinkTick > kBlinkOffMs) {
        m_bBlinkOn = 1;
        host().SetDlgItemText(IDC_RESULT, m_strBlinkText);
        m_dwBlinkTick = m_platform.clock.GetTickCount();
    }

    // Bytes before the start byte are dropped; bytes behind it stay queued.
    while (m_serial.BytesAvailable() > 0) {
        uint8_t byte = 0;
        if (m_serial.Read(&byte, 1) != 1)
            break;
        if (byte == kStartByte) {
            // Set at once so that later ticks return early until the posted message is handled.
            m_bBootLoaderStarted = 1;
            host().PostMessage(WM_BOOTLOADER_STARTED, 0, 0);
            break;
        }
    }

    // Sent on every tick that gets this far, including the one that saw the start byte.
    m_serial.SendPayload(&kPollByte, 1);
}

// Handles the message OnTimer posts. Both flags are cleared before the transfer, and SendPages
// pumps messages, so a timer tick during the transfer returns at once.
int64_t CKVRT_UpdateDlg::OnBootLoaderStarted(uint64_t /*wParam*/, int64_t /*lParam*/) {
    // Cancel Update may have run between the tick that saw the start byte and this message:
    // that update is over and its port closed, so there is nothing to transfer.
    if (m_bBootLoaderStarted == 0)
        return 1;
    m_bArmed = 0;
    m_bBootLoaderStarted = 0;
    host().EnableDlgItem(IDC_BEGIN_UPDATE, false);
    host().EnableDlgItem(plat::kIdCancel, false);
    host().EnableDlgItem(IDC_REFRESH_PORTS, false);
    host().EnableDlgItem(IDC_CONTACT, false);

    // Whether the transfer succeeds or fails, the page file is deleted inside it and the controls
    // below are enabled again afterwards.
    TransferFirmware();

    host().SetDlgItemText(IDC_BEGIN_UPDATE, "Begin Update");
    host().EnableDlgItem(IDC_BEGIN_UPDATE, true);
    host().EnableDlgItem(plat::kIdCancel, true);
    host().EnableDlgItem(IDC_REFRESH_PORTS, true);
    host().EnableDlgItem(IDC_CONTACT, true);
    // The menu items are enabled again only when the host has a system menu.
    if (host().HasSystemMenu()) {
        host().EnableSystemMenuItem(plat::kScClose, true);
        host().EnableSystemMenuItem(IDM_ABOUTBOX, true);
    }
    return 1;
}

// True as soon as a byte is queued; false on time-out or a vanished device. The caller's mark lets
// several reads share one deadline: with a 3000 ms limit, a version byte arriving at mark+2900
// still counts, and the next byte then has only 100 ms left.
bool CKVRT_UpdateDlg::WaitForReplyByte(uint32_t mark, uint32_t timeoutMs) {
    for (;;) {
        // The bytes before the clock: a reply that came in time is taken however late we
        // look (a suspended process, a loaded machine).
        if (m_serial.BytesAvailable() > 0)
            return true;
        const uint32_t elapsed = m_platform.clock.GetTickCount() - mark;
        if (elapsed >= timeoutMs)
            return false;
        // A vanished device ends the wait at once instead of idling out the time-out.
        if (m_serial.IsDeviceGone())
            return false;
        // A closed port never receives anything: its wait runs out without spinning.
        if (m_serial.GetPort() == -1) {
            // After sleeping out the rest, the next pass finds elapsed >= timeoutMs and returns
            // false.
            m_platform.clock.Sleep(timeoutMs - elapsed);
            continue;
        }
        // An early wake only loops: the queue and the clock are checked again before any further
        // wait.
        m_serial.WaitForInput(timeoutMs - elapsed);
    }
}

// A vanished device overrides the given end with kBaseLost and names the port in the message. The
// link is shut down before the modal message box, not after it.
void CKVRT_UpdateDlg::ReportTransferFailure(UpdateEnd end, const std::string& reason) {
    std::string text = reason;
    m_updateEnd = end;
    if (m_serial.IsDeviceGone()) {
        m_updateEnd = UpdateEnd::kBaseLost;
        char lost[96];
        std::snprintf(lost, sizeof lost, "\n\nThe connection to serial port COM%d was lost.",
                      m_serial.GetPort());
        text += lost;
    }
    ShutDownBaseLink();
    host().SetDlgItemText(IDC_RESULT, "Firmware update failed");
    host().MessageBox(text + FailureAdvice(), kErrorCaption,
                      plat::kMbOk | plat::kMbIconExclamation);
}

void CKVRT_UpdateDlg::TransferFirmware() {
    // The wait cursor lasts until this returns, and the page file is deleted on every outcome,
    // including a refusal by ShowFirmwareFileInfo.
    plat::WaitCursor wait(host());
    if (ShowFirmwareFileInfo(1)) {
        RunTransfer();
    }
    DeletePageFile();
}

void CKVRT_UpdateDlg::RunTransfer() {
    const std::string product = PRODUCT_NAME;
    host().SetDlgItemText(IDC_BOOTLOADER_VERSION, "");
    host().SetDlgItemText(IDC_PROGRESS, "");
    host().SetDlgItemText(IDC_RESULT, "");

    // The settle and the purge drop anything received before the identification, so the version
    // reply is read from its first byte.
    Delay(kSettleMs);
    m_serial.PurgeInput();
    m_serial.SendPayloadString(kIdentification);
    Delay(kRequestPauseMs);

    // Version reply: the time-out covers the whole reply, not each character.
    char reply[kMaxVersionReply + 1];
    int count = 0;
    const uint32_t versionMark = m_platform.clock.GetTickCount();
    for (;;) {
        if (!WaitForReplyByte(versionMark, kVersionTimeoutMs)) {
            // A partial reply is kept in m_strBootLoaderReply even when the wait runs out.
            if (count > 0)
                m_strBootLoaderReply = std::string(reply, static_cast<size_t>(count));
            ReportTransferFailure(UpdateEnd::kVersionNoReply,
                                  "No response from the " + product + "." + "\n\n" +
                                      "This procedure is trying to update a " +
                                      "Raza Darura Rododa with the ATZB Radio Module" + ".");
            return;
        }
        uint8_t byte = 0;
        // A failed read becomes a 0 byte, which is not '\r', so the check below rejects the reply
        // as invalid.
        const bool readFailed = m_serial.Read(&byte, 1) != 1;
        if (readFailed)
            byte = 0;
        if (byte == '\r') {
            reply[count] = 0;
            m_strBootLoaderReply = std::string(reply, static_cast<size_t>(count));
            // "PL-QRT-2.31" then '\r' gives a count of 11 and a match; a 10-character reply fails
            // on its length alone.
            const bool valid = count == kVersionLength && (std::strcmp(reply, kVersion231) == 0 ||
                                                           std::strcmp(reply, kVersion232) == 0);
            if (!valid) {
                ReportTransferFailure(UpdateEnd::kVersionInvalid,
                                      "Invalid version response from the " + product + ".     ");
                return;
            }
            char line[96];
            std::snprintf(line, sizeof line, "Boot loader version  =  %s", reply);
            host().SetDlgItemText(IDC_BOOTLOADER_VERSION, line);
            break;
        }
        // At a count of 64 the buffer is full: a further character other than '\r' is refused and
        // not stored.
        if (readFailed || count == kMaxVersionReply) {
            m_strBootLoaderReply = std::string(reply, static_cast<size_t>(count));
            ReportTransferFailure(UpdateEnd::kVersionInvalid,
                                  "Invalid version response from the " + product + ".     ");
            return;
        }
        reply[count++] = static_cast<char>(byte);
    }

    host().SetDlgItemText(IDC_STEP_TEXT, "");
    // The ready byte gets its own deadline, starting after the version line.
    if (!WaitForReplyByte(m_platform.clock.GetTickCount(), kReadyTimeoutMs)) {
        ReportTransferFailure(UpdateEnd::kReadyMissing,
                              "No ready response from the " + product + ".     ");
        return;
    }
    uint8_t ready = 0;
    if (m_serial.Read(&ready, 1) != 1)
        ready = 0;
    if (ready != kReady) {
        ReportTransferFailure(UpdateEnd::kReadyInvalid,
                              "Invalid ready response from the " + product + ".     ");
        return;
    }

    SendPages();
}

void CKVRT_UpdateDlg::SendPages() {
    const std::string product = PRODUCT_NAME;
    plat::UnsharedFile pageFile;
    // This failure is reported directly: no FailureAdvice and no check for a vanished device.
    if (!pageFile.Open(PageFilePath(), plat::UnsharedFile::Mode::ReadWrite)) {
        ShutDownBaseLink();
        m_updateEnd = UpdateEnd::kPageFileFailed;
        host().MessageBox("Unable to open the temporary firmware file.               ",
                          kErrorCaption, plat::kMbOk);
        return;
    }
    const int64_t length = pageFile.Length();
    // Integer division: any bytes past the last whole page are never sent, and a length under one
    // page gives zero pages, which is refused as empty.
    const int64_t pageCount = length < 0 ? 0 : length / m_nPageSize;
    // An empty image would leave the module without firmware while we report success, and
    // more pages than 16 bits can number cannot be sent.
    std::string refusal;
    UpdateEnd refused = UpdateEnd::kPageFileFailed;
    if (length < 0 || !pageFile.Seek(0)) {
        refusal = "Unable to read the temporary firmware file.     ";
    } else if (pageCount == 0) {
        refusal =
            "The firmware file is empty: there is nothing to send to the " + product + ".     ";
        refused = UpdateEnd::kFirmwareEmpty;
    } else if (pageCount > 65535) {
        refusal = "The firmware file is too large to be sent to the " + product + ".     ";
        refused = UpdateEnd::kFirmwareTooLarge;
    }
    if (!refusal.empty()) {
        pageFile.Close();
        ReportTransferFailure(refused, refusal);
        return;
    }
    const int N = static_cast<int>(pageCount);
    // Notifying the steps observer is optional.
    if (m_platform.steps)
        m_platform.steps->PagesToSend(N);

    // Large enough for a page size of up to 512; BeginOrCancelUpdate sets 256.
    uint8_t page[512];
    int k = 0;
    int resends = 0;
    m_nPagesAccepted = 0;
    m_nLastPageResends = 0;
    m_nResends = 0;
    for (;;) {
        // Progress is shown and the page read only for a fresh page; a resend sends again the
        // bytes already in the buffer.
        if (resends == 0) {
            char progress[64];
            std::snprintf(progress, sizeof progress, "Sending firmware page  %d  of  %d", k + 1, N);
            host().SetDlgItemText(IDC_PROGRESS, progress);
            // The window is repainted every fourth page, and one message is pumped on every page.
            if (k % 4 == 0)
                host().RepaintNow();
            host().PostMessage(plat::kWmPaint, 0, 0);
            host().PumpOneMessage();
            // A short read would send stale bytes as firmware: stop instead.
            if (!pageFile.Seek(static_cast<int64_t>(k) * m_nPageSize) ||
                pageFile.Read(page, m_nPageSize) != m_nPageSize) {
                pageFile.Close();
                ReportTransferFailure(UpdateEnd::kPageFileFailed,
                                      "Unable to read the temporary firmware file.     ");
                return;
            }
        }

        // High byte first: page 300 goes out as 0x01 then 0x2C.
        const uint8_t number[2] = {static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k & 0xFF)};
        m_serial.SendPayload(number, 2);
        Delay(kGapMs);
        m_serial.SendPayload(page, m_nPageSize);
        Delay(kGapMs);
        // The byte sum modulo 256: 256 bytes of 0x5A add up to 23040, which gives 0.
        uint8_t checksum = 0;
        for (int i = 0; i < m_nPageSize; ++i)
            checksum = static_cast<uint8_t>(checksum + page[i]);
        m_serial.SendPayload(&checksum, 1);
        Delay(kGapMs);

        if (!WaitForReplyByte(m_platform.clock.GetTickCount(), kPageReplyTimeoutMs)) {
            pageFile.Close();
            ReportTransferFailure(UpdateEnd::kPageNoReply, "No response from the " + product + ".");
            return;
        }
        uint8_t answer = 0;
        if (m_serial.Read(&answer, 1) != 1)
            answer = 0;
        if (answer == kAccepted) {
            // Records how many resends this page needed, and the count restarts for the next page.
            m_nLastPageResends = resends;
            ++m_nPagesAccepted;
            resends = 0;
            if (++k == N)
                break;
        } else if (answer == kResend && ++resends < PAGE_RESEND_LIMIT) {
            ++m_nResends;
            continue;
        } else {
            pageFile.Close();
            ReportTransferFailure(
                answer == kResend ? UpdateEnd::kPageResendLimit : UpdateEnd::kPageRefused,
                "Invalid ready response from the " + product + ".     ");
            return;
        }
    }

    // Two 0xFF bytes end the transfer, a number no page can carry.
    const uint8_t endMarker[2] = {0xFF, 0xFF};
    m_serial.SendPayload(endMarker, 2);
    // Success only when the end marker reached the Base.
    if (m_serial.IsDeviceGone()) {
        pageFile.Close();
        ReportTransferFailure(UpdateEnd::kBaseLost, "No response from the " + product + ".");
        return;
    }
    Delay(kGapMs);
    pageFile.Close();

    // Written only after a success; OnRefreshSerialPorts uses it as the preferred port when no
    // command-line port is given.
    m_platform.settings.WriteProfileInt("Settings", "ComPort", m_serial.GetPort());
    ShutDownBaseLink();
    host().SetDlgItemText(IDC_RESULT, product + " firmware successfully updated");
    m_updateEnd = UpdateEnd::kUpdated;
    host().MessageBox("The " + product + " firmware has been successfully updated.     ",
                      "Firmware Update Complete", plat::kMbOk | plat::kMbIconInformation);
}

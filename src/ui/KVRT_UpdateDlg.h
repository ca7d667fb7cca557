#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Platform.h"
#include "platform/dialog/DialogHost.h"
#include "serial/CRS232.h"
#include "ui/UpdateEnd.h"

// The main update window: the whole user interface and the shared state of an update.
// Its members are defined in several files, by concern:
//   ui/KVRT_UpdateDlg.cpp              window, start-up, handlers, small services
//   ui/KVRT_UpdateDlg_Ports.cpp        serial port discovery and selection
//   ui/KVRT_UpdateDlg_Description.cpp  firmware description file
//   update/KVRT_UpdateDlg_BeginUpdate.cpp  Begin Update / Cancel Update
//   update/KVRT_UpdateDlg_Transfer.cpp     boot loader wait, handshake, page transfer
//   firmware/KVRT_UpdateDlg_PageFile.cpp   page file conversion and removal
class CKVRT_UpdateDlg : public plat::Dialog {
  public:
    CKVRT_UpdateDlg(plat::Platform& platform, int cmdLinePort);
    ~CKVRT_UpdateDlg() override;

    // Dialog handlers.
    bool OnInitDialog() override;
    void OnCommand(int id) override;
    bool OnSysCommand(uint32_t command) override;
    void OnTimer(int id) override;
    int64_t OnMessage(uint32_t msg, uint64_t wParam, int64_t lParam) override;
    plat::CtlColor OnCtlColor(int id) override;
    void OnDestroy() override;

    // Handlers of the message map.
    void OnBeginUpdate();
    int64_t OnRerunBeginUpdate(uint64_t wParam, int64_t lParam);
    void OnDone();
    void OnRefreshSerialPorts();
    void OnContactInformation();
    int64_t OnBootLoaderStarted(uint64_t wParam, int64_t lParam);

    // Services for the update procedures.
    void Delay(uint32_t ms);
    void EnableComRadioButtons();
    void ShutDownBaseLink();
    void BorrowPortFromTestProgram(int port);
    void ReturnPortToTestProgram();

    void EnumerateSerialPorts();
    void LoadFirmwareDescription();
    int ShowFirmwareFileInfo(int fileNumber);
    void BeginOrCancelUpdate();
    int ConvertFirmwareToPages(std::string firmwareFile);
    void DeletePageFile();
    void TransferFirmware();

    // Folder and page-file paths.
    std::string PageFilePath() const { return m_strTempDir + "Hex.tmp"; }
    // What the port list said about COMn (1 to 100) in the last enumeration.
    const plat::PortEntry& PortEntryOf(int comNumber) const { return m_portEntries[comNumber - 1]; }

    // Fields, in declaration order. Public: the application object assigns the folders,
    // and tests read the state.
    CRS232 m_serial;
    std::string m_strProgramDir;  // ends in '/'
    std::string m_strTempDir;     // ends in '/'
    std::string m_strFirmwareVersion;
    std::string m_strFirmwareFile;
    std::string m_strBlinkText;
    plat::FontSpec m_fontBold;
    int m_bArmed = 0;
    int m_bBootLoaderStarted = 0;
    int m_nTimer = 0;
    bool m_hSerialCommKey = false;  // port list open during an enumeration
    int m_portPresent[plat::kMaxComNumber] = {};
    int m_portNumbers[22];
    uint32_t m_dwBlinkTick = 0;
    int m_bBlinkOn = 0;
    int m_nPageSize = 0;
    // For observers of the transfer: the pages the module has accepted in this transfer,
    // and how often the last of them had to be sent again.
    int m_nPagesAccepted = 0;
    int m_nLastPageResends = 0;
    int m_nResends = 0;  // pages sent again in this transfer, all pages together
    // The boot loader's version reply in this transfer as it came, valid or not; none when
    // nothing came.
    std::optional<std::string> m_strBootLoaderReply;
    // The firmware image of the last Begin Update: its size and SHA-256 (lower-case hex) as
    // checked before the port was opened, then as the conversion read it; -1 and empty
    // before any.
    int64_t m_nFirmwareBytes = -1;
    std::string m_strFirmwareSha256;
    int m_nPagesTotal = -1;  // pages in the page file of the last conversion; -1: none
    // The SHA-256 (hex, either case) the image must have to be sent; empty: any image.
    std::string m_strExpectedSha256;
    // How the last update ended, or why it could not begin (see UpdateEnd).
    UpdateEnd m_updateEnd = UpdateEnd::kNone;
    uint32_t m_clrStepText = 0;
    int m_nBorrowedPort = -1;
    int m_hIcon = 0;  // icon resource id

    // The application's command-line port choice, -1 for none.
    const int m_cmdLinePort;

  private:
    // Transfer steps: the handshake after the firmware file check, then the pages.
    void RunTransfer();
    void SendPages();
    // Blocks until a reply byte is waiting (true) or timeoutMs have passed since mark, or
    // the device is gone (false). Never spins.
    bool WaitForReplyByte(uint32_t mark, uint32_t timeoutMs);
    // Shuts the Base link down, writes the result line and shows reason + advice; keeps how
    // the update ended (the Base lost, whatever the step, when its device is gone).
    void ReportTransferFailure(UpdateEnd end, const std::string& reason);
    // The image checked before anything is opened: its size and hash kept; false, with the
    // message shown, when it is empty or not the image expected.
    bool CheckFirmwareImage();
    // Whether an image with this hash may be sent: the one expected, and the one checked
    // when Begin Update was pressed; the message when not.
    bool AcceptImage(const std::string& sha256);

    plat::Platform& m_platform;
    // The image's hash as Begin Update checked it, before the port was opened; empty when
    // it could not be read.
    std::string m_strCheckedSha256;
    // What the port list said about COMn (at n-1) in the last enumeration, for the tooltips.
    plat::PortEntry m_portEntries[plat::kMaxComNumber];
};

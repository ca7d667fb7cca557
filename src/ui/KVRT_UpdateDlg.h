#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"
#include "platform/dialog/DialogHost.h"
#include "serial/CRS232.h"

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
    // Shuts the Base link down, writes the result line and shows reason + advice.
    void ReportTransferFailure(const std::string& reason);

    plat::Platform& m_platform;
    // What the port list said about COMn (at n-1) in the last enumeration, for the tooltips.
    plat::PortEntry m_portEntries[plat::kMaxComNumber];
};

// The firmware description file beside the program, and the check of the firmware file it
// names.
#include <ctime>
#include <string>

#include "platform/files/TextLineReader.h"
#include "platform/files/UnsharedFile.h"
#include "res/ProductInfo.h"
#include "res/Resource.h"
#include "ui/FirmwareFileDateText.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

constexpr const char* kDescriptionFileName = DESCRIPTION_FILE_NAME;
constexpr const char* kFileMessageCaption = PRODUCT_NAME " Update";

}  // namespace

void CKVRT_UpdateDlg::LoadFirmwareDescription() {
    m_strBlinkText = "";
    std::string path = m_strProgramDir + kDescriptionFileName;

    plat::UnsharedFile file;
    if (!file.Open(path, plat::UnsharedFile::Mode::Read)) {
        host().MessageBox("Unable to open the firmware description file:     \n     " + path +
                              "     \n\nFirmware update wil be disabled.",
                          kFileMessageCaption, plat::kMbOk | plat::kMbIconExclamation);
        path.clear();
    } else {
        // A line that is not there leaves its field empty; later lines are never looked at.
        m_strFirmwareVersion.clear();
        m_strFirmwareFile.clear();
        TextLineReader reader(file);
        std::string line;
        if (reader.ReadLine(&line)) {
            m_strFirmwareVersion = line;
            if (reader.ReadLine(&line))
                m_strFirmwareFile = line;
        }
        file.Close();
        path = m_strProgramDir + m_strFirmwareFile;
    }

    if (path.empty()) {
        m_strFirmwareVersion.clear();
        m_strFirmwareFile.clear();
    } else if (!ShowFirmwareFileInfo(1)) {
        path.clear();
        m_strFirmwareVersion.clear();
        m_strFirmwareFile.clear();
    }

    host().SetDlgItemText(IDC_FIRMWARE_VERSION, "Firmware version  =  " + m_strFirmwareVersion);
    if (path.empty())
        host().EnableDlgItem(IDC_BEGIN_UPDATE, false);
}

int CKVRT_UpdateDlg::ShowFirmwareFileInfo(int /*fileNumber: always the firmware file*/) {
    int result = 1;
    std::string dateText;
    const std::string path = m_strProgramDir + m_strFirmwareFile;

    plat::UnsharedFile file;
    if (!file.Open(path, plat::UnsharedFile::Mode::Read)) {
        host().MessageBox(
            "Unable to open the firmware hex file:     \n     " + m_strFirmwareFile + "     ",
            kFileMessageCaption, plat::kMbOk | plat::kMbIconExclamation);
        host().EnableDlgItem(IDC_BEGIN_UPDATE, false);
        result = 0;
    } else {
        const std::time_t modified = static_cast<std::time_t>(file.ModificationTime());
        std::tm local{};
        if (modified >= 0 && localtime_r(&modified, &local) != nullptr)
            dateText = FirmwareFileDateText(local);
        file.Close();
    }

    host().SetDlgItemText(IDC_FIRMWARE_FILE, "Firmware file  =  " + m_strFirmwareFile + dateText);
    return result;
}

// The firmware description file beside the program, and the check of the firmware file it
// names.
#include <ctime>
#include <string>

#include "platform/files/TextLineReader.h"
#include "platform/files/UnsharedFile.h"
#include "res/ProductInfo.h"
#include "res/Resource.h"
#include "ui/FirmwareDescription.h"
#include "ui/FirmwareFileDateText.h"
#include "ui/KVRT_UpdateDlg.h"
#include "ui/ReleaseFolder.h"

namespace {

constexpr const char* kDescriptionFileName = DESCRIPTION_FILE_NAME;
constexpr const char* kFileMessageCaption = PRODUCT_NAME " Update";

}  // namespace

// Fills the version and firmware-file fields from the description beside the program, then checks
// the firmware file it names. Any failure clears both fields, disables Begin Update and leaves
// m_updateEnd naming the cause.
void CKVRT_UpdateDlg::LoadFirmwareDescription() {
    m_strBlinkText = "";
    std::string path = m_strProgramDir + kDescriptionFileName;

    const FirmwareDescription description = FirmwareDescription::Read(path);
    m_strFirmwareVersion = description.version;
    m_strFirmwareFile = description.file;
    if (description.status == FirmwareDescription::Status::kCannotOpen) {
        m_updateEnd = UpdateEnd::kNoDescription;
        host().MessageBox("Unable to open the firmware description file:     \n     " + path +
                              "     \n\nFirmware update wil be disabled.",
                          kFileMessageCaption, plat::kMbOk | plat::kMbIconExclamation);
        // An empty path marks the description as unusable for the steps below.
        path.clear();
    } else if (description.status == FirmwareDescription::Status::kLineTooLong) {
        // No version or file name is that long: something else was put in its place.
        m_updateEnd = UpdateEnd::kNoDescription;
        host().MessageBox("Unable to open the firmware description file:     \n     " + path +
                              "     \n\nFirmware update wil be disabled.\n\nIts line " +
                              std::to_string(description.tooLongLine) + " is longer than " +
                              std::to_string(TextLineReader::kMaxLineBytes) +
                              " bytes: it is not a firmware description.",
                          kFileMessageCaption, plat::kMbOk | plat::kMbIconExclamation);
        path.clear();
    } else {
        // When the description had no second line, path is the program folder alone, and the check
        // in ShowFirmwareFileInfo decides on it.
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

// Returns 1 when the named file passes the release-folder check and opens for reading, and 0
// otherwise. On 0 it records kNoFirmwareFile, explains why and disables Begin Update. Either way
// the file line is shown, with the modification date only when one was read.
int CKVRT_UpdateDlg::ShowFirmwareFileInfo(int /*fileNumber: always the firmware file*/) {
    int result = 1;
    std::string dateText;
    const std::string path = m_strProgramDir + m_strFirmwareFile;

    // Judged before it is opened: nothing outside the release folder is even opened.
    const std::string refusal = ReleaseFolder::Refusal(m_strProgramDir, m_strFirmwareFile);
    plat::UnsharedFile file;
    // With a refusal the open is never tried, because || stops at the first true operand.
    if (!refusal.empty() || !file.Open(path, plat::UnsharedFile::Mode::Read)) {
        std::string text =
            "Unable to open the firmware hex file:     \n     " + m_strFirmwareFile + "     ";
        m_updateEnd = UpdateEnd::kNoFirmwareFile;
        if (!refusal.empty())
            text += "\n\nIt is not a file of the " +
                    (m_strProgramDir.empty() ? std::string("working folder")
                                             : "release folder " + m_strProgramDir) +
                    ": " + refusal + ".";
        host().MessageBox(text, kFileMessageCaption, plat::kMbOk | plat::kMbIconExclamation);
        host().EnableDlgItem(IDC_BEGIN_UPDATE, false);
        result = 0;
    } else {
        // A negative time, or one that localtime_r cannot convert, leaves the date off the file
        // line instead of showing a wrong one.
        const std::time_t modified = static_cast<std::time_t>(file.ModificationTime());
        std::tm local{};
        if (modified >= 0 && localtime_r(&modified, &local) != nullptr)
            dateText = FirmwareFileDateText(local);
        // Closed at once: the file was opened here only to test it and to read its time.
        file.Close();
    }

    host().SetDlgItemText(IDC_FIRMWARE_FILE, "Firmware file  =  " + m_strFirmwareFile + dateText);
    return result;
}

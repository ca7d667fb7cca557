#include "app/SystemAppEnvironment.h"

#include <filesystem>
#include <ostream>
#include <utility>

#include "platform/files/ProgramPath.h"
#include "platform/files/TempFolder.h"
#include "res/ProductInfo.h"

CSystemAppEnvironment::CSystemAppEnvironment(ModalRunner runModal, std::ostream& problems)
    : m_runModal(std::move(runModal)), m_problems(problems) {}

void CSystemAppEnvironment::SetFirmwareFolder(const std::string& folder) {
    m_firmwareFolder.clear();
    if (folder.empty())
        return;
    // Absolute, so that the messages name the folder wherever the operator stood.
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(folder, ec);
    if (ec)
        path = folder;
    m_firmwareFolder = path.lexically_normal().string();
    if (m_firmwareFolder.back() != '/')
        m_firmwareFolder += '/';
}

std::string CSystemAppEnvironment::ProgramFolder() {
    if (!m_firmwareFolder.empty())
        return m_firmwareFolder;
    return plat::ExecutableFolder();
}

std::string CSystemAppEnvironment::CreateTempFolder(std::string* error) {
    return plat::CreatePrivateTempFolder(PROGRAM_NAME, error);
}

void CSystemAppEnvironment::RemoveTempFolder(const std::string& folder) {
    plat::RemovePrivateTempFolder(folder);
}

void CSystemAppEnvironment::ReportProblem(const std::string& text) {
    m_problems << text << std::endl;
}

int CSystemAppEnvironment::RunModal(CKVRT_UpdateDlg& window) {
    return m_runModal(window);
}

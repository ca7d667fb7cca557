#include "app/SystemAppEnvironment.h"

#include <ostream>
#include <utility>

#include "platform/ProgramPath.h"
#include "platform/TempFolder.h"

CSystemAppEnvironment::CSystemAppEnvironment(ModalRunner runModal, std::ostream& problems)
    : m_runModal(std::move(runModal)), m_problems(problems) {}

std::string CSystemAppEnvironment::ProgramFolder() {
    return plat::ExecutableFolder();
}

std::string CSystemAppEnvironment::CreateTempFolder(std::string* error) {
    return plat::CreatePrivateTempFolder(error);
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

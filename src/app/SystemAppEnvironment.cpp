/*
 * Carries out each environment duty by handing it on: the release folder given at construction,
 * the platform's private temporary folder named after the program, problem lines to the given
 * stream, and the window to the supplied modal runner.
 */
#include "app/SystemAppEnvironment.h"

#include <ostream>
#include <utility>

#include "platform/files/TempFolder.h"
#include "res/ProductInfo.h"

CSystemAppEnvironment::CSystemAppEnvironment(ModalRunner runModal, std::ostream& problems,
                                             std::string releaseFolder)
    : m_runModal(std::move(runModal)),
      m_problems(problems),
      m_releaseFolder(std::move(releaseFolder)) {}

std::string CSystemAppEnvironment::ProgramFolder() {
    return m_releaseFolder;
}

std::string CSystemAppEnvironment::CreateTempFolder(std::string* error) {
    return plat::CreatePrivateTempFolder(PROGRAM_NAME, error);
}

void CSystemAppEnvironment::RemoveTempFolder(const std::string& folder) {
    plat::RemovePrivateTempFolder(folder);
}

void CSystemAppEnvironment::ReportProblem(const std::string& text) {
    // std::endl flushes, so each problem appears as soon as it is reported.
    m_problems << text << std::endl;
}

int CSystemAppEnvironment::RunModal(CKVRT_UpdateDlg& window) {
    return m_runModal(window);
}

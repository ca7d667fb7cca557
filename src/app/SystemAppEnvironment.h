#pragma once

#include <functional>
#include <iosfwd>

#include "app/AppEnvironment.h"

// The real system: the release folder found for this run (CReleaseSearch), a private
// temporary folder, problems on stderr, and the window run by whatever host the front end
// hands in.
class CSystemAppEnvironment : public CAppEnvironment {
  public:
    using ModalRunner = std::function<int(CKVRT_UpdateDlg&)>;

    // releaseFolder ends in '/' (empty: the working folder); the window reads the description
    // file and its firmware from there.
    CSystemAppEnvironment(ModalRunner runModal, std::ostream& problems, std::string releaseFolder);

    std::string ProgramFolder() override;
    std::string CreateTempFolder(std::string* error) override;
    void RemoveTempFolder(const std::string& folder) override;
    void ReportProblem(const std::string& text) override;
    int RunModal(CKVRT_UpdateDlg& window) override;

  private:
    ModalRunner m_runModal;
    std::ostream& m_problems;
    std::string m_releaseFolder;
};

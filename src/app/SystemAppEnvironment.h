#pragma once

#include <functional>
#include <iosfwd>

#include "app/AppEnvironment.h"

// The real system: the executable's folder, a private temporary folder, problems on
// stderr, and the window run by whatever host the front end hands in.
class CSystemAppEnvironment : public CAppEnvironment {
  public:
    using ModalRunner = std::function<int(CKVRT_UpdateDlg&)>;

    CSystemAppEnvironment(ModalRunner runModal, std::ostream& problems);

    // The description file and its firmware are read from folder instead of the program's
    // own; a relative folder is taken from the current directory. Empty: the program's.
    void SetFirmwareFolder(const std::string& folder);

    std::string ProgramFolder() override;
    std::string CreateTempFolder(std::string* error) override;
    void RemoveTempFolder(const std::string& folder) override;
    void ReportProblem(const std::string& text) override;
    int RunModal(CKVRT_UpdateDlg& window) override;

  private:
    ModalRunner m_runModal;
    std::ostream& m_problems;
    std::string m_firmwareFolder;  // ends in '/'; empty: the program's folder
};

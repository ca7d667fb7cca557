#pragma once

#include <string>

#include "app/AppEnvironment.h"
#include "res/ProductInfo.h"

// The application's environment for a demonstration run: when no firmware description
// lies beside the program, the program folder is a demo folder inside the private temporary
// folder, holding a generated firmware image and its description. Everything else goes to
// the environment it wraps; the demo folder goes with the temporary folder.
class CDemoAppEnvironment : public CAppEnvironment {
  public:
    static constexpr const char* kDescriptionFileName = DESCRIPTION_FILE_NAME;
    static constexpr const char* kFirmwareFileName = "demo_firmware.bin";
    static constexpr const char* kFirmwareVersion = "Demo 1.0";
    static constexpr int kFirmwareBytes = 24 * 1024;

    explicit CDemoAppEnvironment(CAppEnvironment& inner);

    // The demo folder when one was made, else empty.
    const std::string& DemoFolder() const { return m_demoFolder; }

    // Writes the description and a firmware image of `bytes` bytes into folder (ending in
    // '/'). False with *why on failure.
    static bool WriteDemoFiles(const std::string& folder, int bytes, std::string* why);

    std::string ProgramFolder() override;
    std::string CreateTempFolder(std::string* error) override;
    void RemoveTempFolder(const std::string& folder) override;
    void ReportProblem(const std::string& text) override;
    int RunModal(CKVRT_UpdateDlg& window) override;

  private:
    CAppEnvironment& m_inner;
    std::string m_tempFolder;  // made early for the demo folder
    std::string m_tempError;
    std::string m_demoFolder;
};

#pragma once

#include <string>

class CKVRT_UpdateDlg;

// What the application's start-up asks of the system besides the window's own platform, so
// that a test or another front end can stand in for it.
class CAppEnvironment {
  public:
    virtual ~CAppEnvironment() = default;

    // Folder the firmware release is read from (the program's own, or where one was found),
    // ending in '/'; empty: the working folder.
    virtual std::string ProgramFolder() = 0;
    // A private temporary folder ending in '/', or empty with *error saying why.
    virtual std::string CreateTempFolder(std::string* error) = 0;
    // Removes what CreateTempFolder made, once the window is gone.
    virtual void RemoveTempFolder(const std::string& folder) = 0;
    // A problem the operator should hear about that does not stop the program.
    virtual void ReportProblem(const std::string& text) = 0;
    // Runs the main window modally in the front end's host; returns its end result.
    virtual int RunModal(CKVRT_UpdateDlg& window) = 0;
};

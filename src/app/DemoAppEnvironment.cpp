/*
 * Wraps another CAppEnvironment. When the program folder holds no description file, it writes a
 * demonstration description and firmware into a demo/ subfolder of a new temporary folder. When
 * that fails, it reports to the inner ReportProblem and falls back to the program folder. The
 * temporary folder made here is remembered, and CreateTempFolder hands it out again instead of
 * making a second one. The other methods pass straight through.
 */
#include "app/DemoAppEnvironment.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files/UnsharedFile.h"

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool WriteFile(const std::string& path, const void* data, int len, std::string* why) {
    plat::UnsharedFile file;
    int error = 0;
    // errno is used only when Open gave no error code of its own, such as after a failed Write.
    if (!file.Open(path, plat::UnsharedFile::Mode::CreateReadWrite, &error) ||
        !file.Write(data, len)) {
        *why = path + ": " + std::strerror(error != 0 ? error : errno);
        return false;
    }
    return true;
}

}  // namespace

CDemoAppEnvironment::CDemoAppEnvironment(CAppEnvironment& inner) : m_inner(inner) {}

bool CDemoAppEnvironment::WriteDemoFiles(const std::string& folder, int bytes, std::string* why) {
    const std::string description =
        std::string(kFirmwareVersion) + "\r\n" + kFirmwareFileName + "\r\n";
    if (!WriteFile(folder + kDescriptionFileName, description.data(),
                   static_cast<int>(description.size()), why))
        return false;
    // Any bytes will do; a pattern that differs from page to page shows in a trace which
    // page went where.
    std::vector<unsigned char> image(static_cast<size_t>(bytes));
    // Byte 300, for example, is 300 * 7 + 1 = 2101, kept as 2101 mod 256 = 53.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
    return WriteFile(folder + kFirmwareFileName, image.data(), bytes, why);
}

std::string CDemoAppEnvironment::ProgramFolder() {
    const std::string folder = m_inner.ProgramFolder();
    if (IsRegularFile(folder + kDescriptionFileName))
        return folder;

    m_tempFolder = m_inner.CreateTempFolder(&m_tempError);
    if (m_tempFolder.empty()) {
        m_inner.ReportProblem("No demonstration firmware: " + m_tempError);
        return folder;
    }
    const std::string demo = m_tempFolder + "demo/";
    std::string why;
    // An existing demo/ folder is not an error; the files are written into it.
    if (::mkdir(demo.c_str(), 0700) != 0 && errno != EEXIST) {
        m_inner.ReportProblem("No demonstration firmware: " + demo + ": " + std::strerror(errno));
        return folder;
    }
    if (!WriteDemoFiles(demo, kFirmwareBytes, &why)) {
        m_inner.ReportProblem("No demonstration firmware: " + why);
        return folder;
    }
    // The demonstration folder is remembered only once both files are written.
    m_demoFolder = demo;
    return demo;
}

std::string CDemoAppEnvironment::CreateTempFolder(std::string* error) {
    if (!m_tempFolder.empty())
        return m_tempFolder;
    return m_inner.CreateTempFolder(error);
}

void CDemoAppEnvironment::RemoveTempFolder(const std::string& folder) {
    m_inner.RemoveTempFolder(folder);
}

void CDemoAppEnvironment::ReportProblem(const std::string& text) {
    m_inner.ReportProblem(text);
}

int CDemoAppEnvironment::RunModal(CKVRT_UpdateDlg& window) {
    return m_inner.RunModal(window);
}

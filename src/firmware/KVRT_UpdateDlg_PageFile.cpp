// The firmware image: its check before an update begins, cutting it into the page file, and
// removing that file.

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "firmware/ImageDigest.h"
#include "platform/files/UnsharedFile.h"
#include "res/ProductInfo.h"
#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

// Page numbers are 16 bits and 0xFFFF is the end marker.
constexpr int64_t kMaxPages = 65535;
// Bytes read and written at a time by the conversion.
constexpr int kChunkBytes = 64 * 1024;

std::string Reason(int err) {
    return err ? std::string("\n\n") + std::strerror(err) + "." : "";
}

constexpr char kErrorCaption[] = "Firmware Update Error";

}  // namespace

bool CKVRT_UpdateDlg::CheckFirmwareImage() {
    // A file that cannot be read is reported by the checks further on, which open it again.
    CImageDigest digest;
    if (!digest.AddFile(m_strProgramDir + m_strFirmwareFile))
        return true;
    m_nFirmwareBytes = digest.Bytes();
    m_strFirmwareSha256 = digest.Hex();
    m_strCheckedSha256 = m_strFirmwareSha256;
    if (m_nFirmwareBytes == 0) {
        // An empty image cannot update the module.
        m_updateEnd = UpdateEnd::kFirmwareEmpty;
        host().MessageBox(
            "The firmware file is empty: there is nothing to send to the " PRODUCT_NAME ".     ",
            kErrorCaption, plat::kMbOk | plat::kMbIconExclamation);
        return false;
    }
    return AcceptImage(m_strFirmwareSha256);
}

bool CKVRT_UpdateDlg::AcceptImage(const std::string& sha256) {
    const std::string file = "     \n     " + m_strFirmwareFile + "     \n\n";
    const std::string nothingSent = "\n\nNothing was sent to the " PRODUCT_NAME ".     ";
    if (!m_strExpectedSha256.empty() && !CImageDigest::SameSha256(sha256, m_strExpectedSha256)) {
        m_updateEnd = UpdateEnd::kFirmwareMismatch;
        host().MessageBox("The firmware file is not the image this update must send:" + file +
                              "Its SHA-256 is\n     " + sha256 + "\nand must be\n     " +
                              m_strExpectedSha256 + "." + nothingSent,
                          kErrorCaption, plat::kMbOk | plat::kMbIconExclamation);
        return false;
    }
    // The image checked before the port was opened is the one that goes out, or none.
    if (!m_strCheckedSha256.empty() && sha256 != m_strCheckedSha256) {
        m_updateEnd = UpdateEnd::kFirmwareChanged;
        host().MessageBox("The firmware file changed while the update was being prepared:" + file +
                              "Its SHA-256 was\n     " + m_strCheckedSha256 +
                              "\nand is now\n     " + sha256 + "." + nothingSent +
                              "\n\nBegin the update again to send the file as it is now.",
                          kErrorCaption, plat::kMbOk | plat::kMbIconExclamation);
        return false;
    }
    return true;
}

int CKVRT_UpdateDlg::ConvertFirmwareToPages(std::string firmwareFile) {
    const std::string caption = "Firmware Update Error";
    const std::string firmwarePath = m_strProgramDir + firmwareFile;
    const std::string pagePath = PageFilePath();

    plat::UnsharedFile firmware;
    if (!firmware.Open(firmwarePath, plat::UnsharedFile::Mode::Read)) {
        DeletePageFile();
        m_updateEnd = UpdateEnd::kNoFirmwareFile;
        host().MessageBox("Unable to open the firmware file.", caption, plat::kMbOk);
        return 0;
    }
    // Never follows a symlink and refuses a file that is not ours, so nothing planted in the
    // temporary folder is written through.
    plat::UnsharedFile pages;
    if (m_strTempDir.empty() || !pages.Open(pagePath, plat::UnsharedFile::Mode::CreateReadWrite)) {
        m_updateEnd = UpdateEnd::kPageFileFailed;
        host().MessageBox("Unable to create the temporary firmware file.", caption, plat::kMbOk);
        return 0;
    }

    const int64_t length = firmware.Length();
    const int64_t pagesRequired = length < 0 ? -1 : (length + m_nPageSize - 1) / m_nPageSize;
    if (pagesRequired > kMaxPages) {
        firmware.Close();
        pages.Close();
        DeletePageFile();
        m_updateEnd = UpdateEnd::kFirmwareTooLarge;
        char text[256];
        std::snprintf(
            text, sizeof text,
            "The firmware file is too large: it needs %lld pages of %d bytes, and at most "
            "%lld pages can be sent.     ",
            static_cast<long long>(pagesRequired), m_nPageSize, static_cast<long long>(kMaxPages));
        host().MessageBox(text, caption, plat::kMbOk);
        return 0;
    }

    // The image goes through one buffer of whole pages: memory does not grow with the
    // firmware's size, and large reads and writes keep the copy as fast as the disk.
    std::vector<unsigned char> buffer(kChunkBytes);
    const int pageSize = m_nPageSize;
    const int chunk = kChunkBytes / pageSize * pageSize;
    // A file longer than it announced (one that grows while it is read) is copied as far as
    // one page beyond the most that can be sent, so the message counts the pages it really
    // delivered while a file that never stops growing is still not read without end.
    const int64_t readLimit = (kMaxPages + 1) * pageSize;
    int64_t bytesRead = 0;
    int64_t pagesWritten = 0;
    // Over the bytes as they go into the page file: what is checked is what is sent.
    CImageDigest digest;
    std::string ioError;
    UpdateEnd ioEnd = UpdateEnd::kFirmwareUnreadable;
    if (!firmware.Seek(0) || !pages.Seek(0))
        ioError = "Unable to read the firmware file.";
    while (ioError.empty() && bytesRead < readLimit) {
        const int want = static_cast<int>(std::min<int64_t>(chunk, readLimit - bytesRead));
        const int n = firmware.Read(buffer.data(), want);
        if (n < 0) {
            ioError = "Unable to read the firmware file." + Reason(errno);
            break;
        }
        if (n == 0)
            break;
        bytesRead += n;
        digest.Add(buffer.data(), static_cast<size_t>(n));
        // The last page is filled up with 0xFF.
        const int whole = (n + pageSize - 1) / pageSize;
        std::memset(buffer.data() + n, 0xFF, static_cast<size_t>(whole * pageSize - n));
        if (!pages.Write(buffer.data(), whole * pageSize)) {
            ioError = "Unable to write the temporary firmware file." + Reason(errno);
            ioEnd = UpdateEnd::kPageFileFailed;
            break;
        }
        pagesWritten += whole;
        if (n < want)
            break;  // the end of the file
    }
    firmware.Close();
    pages.Close();

    if (!ioError.empty()) {
        DeletePageFile();
        m_updateEnd = ioEnd;
        host().MessageBox(ioError, caption, plat::kMbOk);
        return 0;
    }
    if (pagesWritten == pagesRequired) {
        const std::string sha256 = digest.Hex();
        const bool accepted = AcceptImage(sha256);
        m_nFirmwareBytes = bytesRead;
        m_strFirmwareSha256 = sha256;
        if (!accepted) {
            DeletePageFile();
            return 0;
        }
        m_nPagesTotal = static_cast<int>(pagesWritten);
        return 1;
    }

    // The file changed its length while it was read.
    m_updateEnd = UpdateEnd::kFirmwareChanged;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Invalid binary output file: \n    Number of pages required = %d\n    Number of "
                  "pages written = %d",
                  static_cast<int>(pagesRequired), static_cast<int>(pagesWritten));
    host().MessageBox(text, "", plat::kMbOk);
    return 0;
}

void CKVRT_UpdateDlg::DeletePageFile() {
    if (m_strTempDir.empty())
        return;
    const std::string path = PageFilePath();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISREG(st.st_mode)) {
        // A page file that another program holds (locked) stays, silently.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (!held)
            ::unlink(path.c_str());
        ::close(fd);
        return;
    }
    // Anything else in our private folder under that name (a symlink) goes; its target is
    // never touched.
    if (S_ISLNK(st.st_mode))
        ::unlink(path.c_str());
}

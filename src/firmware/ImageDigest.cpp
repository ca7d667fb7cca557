#include "firmware/ImageDigest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "platform/files/UnsharedFile.h"

namespace {

constexpr int kChunkBytes = 64 * 1024;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

CImageDigest::CImageDigest() : m_hash(QCryptographicHash::Sha256) {}

void CImageDigest::Add(const void* data, size_t len) {
    m_hash.addData(QByteArrayView(static_cast<const char*>(data), static_cast<qsizetype>(len)));
    m_bytes += static_cast<int64_t>(len);
}

std::string CImageDigest::Hex() {
    return m_hash.result().toHex().toStdString();
}

bool CImageDigest::AddFile(const std::string& path, int* error) {
    if (error)
        *error = 0;
    plat::UnsharedFile file;
    if (!file.Open(path, plat::UnsharedFile::Mode::Read, error))
        return false;
    std::vector<char> buffer(kChunkBytes);
    for (;;) {
        const int n = file.Read(buffer.data(), kChunkBytes);
        if (n < 0) {
            if (error)
                *error = errno;
            return false;
        }
        if (n == 0)
            return true;
        Add(buffer.data(), static_cast<size_t>(n));
    }
}

bool CImageDigest::IsSha256Hex(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool CImageDigest::SameSha256(const std::string& a, const std::string& b) {
    return IsSha256Hex(a) && IsSha256Hex(b) && Lower(a) == Lower(b);
}

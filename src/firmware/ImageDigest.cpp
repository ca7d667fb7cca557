/*
 * Computes SHA-256 through OpenSSL's EVP interface: the constructor creates and initialises a
 * context, Add feeds bytes and counts them, and Hex finalises once and caches the lower-case text.
 * After any failed OpenSSL call m_ok stays false, and Add then only counts bytes. AddFile streams
 * a file through Add in 64 KiB chunks.
 */
#include "firmware/ImageDigest.h"

#include <openssl/evp.h>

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

void CImageDigest::FreeContext::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

CImageDigest::CImageDigest() : m_ctx(EVP_MD_CTX_new()) {
    m_ok = m_ctx && EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) == 1;
}

CImageDigest::~CImageDigest() = default;

void CImageDigest::Add(const void* data, size_t len) {
    if (m_ok && len > 0)
        m_ok = EVP_DigestUpdate(m_ctx.get(), data, len) == 1;
    // Counted even after hashing failed, so Bytes() still gives the size.
    m_bytes += static_cast<int64_t>(len);
}

std::string CImageDigest::Hex() {
    // Later calls return the cached text without finalising again; after a failure they return
    // empty.
    if (!m_hex.empty() || !m_ok)
        return m_hex;
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    m_ok = EVP_DigestFinal_ex(m_ctx.get(), hash, &size) == 1;
    if (!m_ok)
        return m_hex;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < size; ++i) {
        // High nibble first: byte 0x3C gives "3c".
        m_hex += kDigits[hash[i] >> 4];
        m_hex += kDigits[hash[i] & 0xF];
    }
    return m_hex;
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
    // Both must be well-formed, so two empty or malformed strings never match.
    return IsSha256Hex(a) && IsSha256Hex(b) && Lower(a) == Lower(b);
}

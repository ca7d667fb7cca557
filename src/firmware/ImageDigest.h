#pragma once

#include <QCryptographicHash>
#include <cstddef>
#include <cstdint>
#include <string>

// The SHA-256 of a firmware image and its size, taken as the image's bytes pass: by the
// conversion over the very bytes it writes into the page file, or over a whole file.
class CImageDigest {
  public:
    CImageDigest();

    void Add(const void* data, size_t len);
    int64_t Bytes() const { return m_bytes; }
    // Lower-case, 64 digits; ends the digest (add nothing after it).
    std::string Hex();

    // Reads the file at path to its end through a fresh digest; false when it cannot be
    // opened or read (*error: the errno, 0 when not known).
    bool AddFile(const std::string& path, int* error = nullptr);

    // 64 hexadecimal digits, in either case.
    static bool IsSha256Hex(const std::string& text);
    // The same hash, whatever the case of each.
    static bool SameSha256(const std::string& a, const std::string& b);

  private:
    QCryptographicHash m_hash;
    int64_t m_bytes = 0;
};

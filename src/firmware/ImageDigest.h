#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

// The SHA-256 of a firmware image and its size, taken as the image's bytes pass: by the
// conversion over the very bytes it writes into the page file, or over a whole file.
class CImageDigest {
  public:
    CImageDigest();
    ~CImageDigest();
    CImageDigest(const CImageDigest&) = delete;
    CImageDigest& operator=(const CImageDigest&) = delete;

    void Add(const void* data, size_t len);
    int64_t Bytes() const { return m_bytes; }
    // Lower-case, 64 digits; ends the digest (add nothing after it); empty if the hash
    // could not be had at all.
    std::string Hex();

    // Reads the file at path to its end through a fresh digest; false when it cannot be
    // opened or read (*error: the errno, 0 when not known).
    bool AddFile(const std::string& path, int* error = nullptr);

    // 64 hexadecimal digits, in either case.
    static bool IsSha256Hex(const std::string& text);
    // The same hash, whatever the case of each.
    static bool SameSha256(const std::string& a, const std::string& b);

  private:
    // OpenSSL's: it uses the processor's SHA instructions, several times faster than a
    // portable SHA-256, and every byte of a firmware image goes through it.
    struct FreeContext {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, FreeContext> m_ctx;
    bool m_ok = false;
    std::string m_hex;  // once ended
    int64_t m_bytes = 0;
};

#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Builds what a host puts on the wire for the Base, written out here from the frame layout
// so the simulated Base is checked against the layout, not against the sending code.
namespace frame_bytes {

inline const std::vector<uint8_t> kHeader = {0x41, 0x8C, 0x11, 0xEE, 0xEE, 0xFF,
                                             0xFF, 0x00, 0x00, 0x22, 0x00, 0x46};

inline std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// One packet-command frame around 1 to 86 payload bytes.
inline std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03zu", payload.size() + 15);
    std::vector<uint8_t> out = Bytes(std::string("<$:P") + digits);
    out.insert(out.end(), kHeader.begin(), kHeader.end());
    out.push_back(static_cast<uint8_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(0);
    out.push_back(0);
    return out;
}

// A payload of any length as consecutive frames of at most 86 bytes.
inline std::vector<uint8_t> Frames(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < payload.size(); at += 86) {
        const size_t n = payload.size() - at < 86 ? payload.size() - at : 86;
        const auto f = Frame(std::vector<uint8_t>(payload.begin() + at, payload.begin() + at + n));
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

}  // namespace frame_bytes

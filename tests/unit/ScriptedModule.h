#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/VirtualSerialLine.h"
#include "serial/CRS232.h"

namespace bench {

// The Base with a boot loader behind it, played from a script on the device side of the
// virtual line. It unwraps the Base's packet-command frames (checking every field), follows
// the exchange by the lengths of its messages, answers as the script says after the script's
// delays, and notes everything it received with the virtual time it arrived.
class ScriptedModule {
  public:
    // Bytes sent afterMs after the event that triggers them.
    struct Chunk {
        uint32_t afterMs;
        std::string bytes;
    };
    // Where the device vanishes: 1 ms after the first poll, the identification request, page
    // losePage's data or the end marker; 50 ms after the version reply (once the host has
    // read it, while it waits for ready).
    enum class LoseLine { Never, Waiting, Identification, Ready, PageData, EndMarker };

    struct Script {
        // The poll (1: the first) answered with the start burst; 0: none is.
        int startOnPoll = 1;
        std::string startBurst = "\xD0";
        // Sent after the identification request has arrived.
        std::vector<Chunk> versionReply = {{5, "PL-QRT-2.31\r"}, {10, "!"}};
        // Reply to each send of a page; empty: silence. Unset: "!".
        std::function<std::string(int page, int send)> pageReply;
        uint32_t pageReplyMs = 30;
        LoseLine loseLine = LoseLine::Never;
        int losePage = 0;
    };

    struct PageSend {
        int page = 0;
        std::string data;
        uint8_t checksum = 0;
        uint64_t numberAt = 0, dataAt = 0, checksumAt = 0;
        std::vector<size_t> dataFrames;  // payload length of each frame carrying the data
    };

    ScriptedModule(plat::VirtualSerialLine& line, Script script)
        : m_line(line), m_script(std::move(script)) {
        m_line.onHostBytes = [this](const uint8_t* data, size_t len, const plat::LineFormat&) {
            m_raw.append(reinterpret_cast<const char*>(data), len);
            ParseFrames();
        };
    }
    ~ScriptedModule() {
        m_line.onHostBytes = nullptr;
        for (uint64_t id : m_scheduled)
            m_line.clock().Cancel(id);
    }
    ScriptedModule(const ScriptedModule&) = delete;
    ScriptedModule& operator=(const ScriptedModule&) = delete;

    // What arrived.
    std::vector<uint64_t> polls;
    std::optional<uint64_t> identifiedAt;
    std::string identification;
    std::vector<PageSend> pages;
    std::optional<uint64_t> endMarkerAt;
    std::optional<uint64_t> lostAt;
    int malformedFrames = 0;
    // Payload bytes that came after the end marker (there should be none).
    std::string afterEnd;

    // The pages the module accepted, in page order.
    std::string Image() const {
        std::string image;
        for (const auto& [page, data] : m_accepted)
            image += data;
        return image;
    }
    int SendsOf(int page) const {
        int n = 0;
        for (const PageSend& p : pages)
            n += p.page == page;
        return n;
    }

  private:
    enum class Phase { Waiting, Identification, PageNumber, PageData, Checksum, Ended };

    uint64_t Now() const { return m_line.clock().Elapsed(); }

    void SendLater(uint32_t afterMs, std::string bytes) {
        m_scheduled.push_back(m_line.clock().Schedule(afterMs, [this, bytes] {
            m_line.DeviceSend(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        }));
    }
    void LoseLineSoon() {
        m_scheduled.push_back(m_line.clock().Schedule(1, [this] {
            lostAt = Now();
            m_line.Disconnect();
        }));
    }

    // Frames: "<$:P" + three digits (payload length + 15) + 12 header bytes + the length byte
    // + the payload + two zero bytes. Anything between frames (the Base's raw commands) is
    // skipped.
    void ParseFrames() {
        static const std::string kPrefix = "<$:P";
        for (;;) {
            const size_t start = m_raw.find('<');
            if (start == std::string::npos) {
                m_raw.clear();
                return;
            }
            m_raw.erase(0, start);
            const size_t have = std::min(m_raw.size(), kPrefix.size());
            if (m_raw.compare(0, have, kPrefix, 0, have) != 0) {
                m_raw.erase(0, 1);
                continue;
            }
            if (m_raw.size() < 20)
                return;
            const std::string digits = m_raw.substr(4, 3);
            const bool digitsOk = digits.find_first_not_of("0123456789") == std::string::npos;
            const size_t len = static_cast<uint8_t>(m_raw[19]);
            if (!digitsOk || std::stoi(digits) != static_cast<int>(len) + 15 || len == 0 ||
                len > CRS232::MAX_FRAME_PAYLOAD ||
                std::memcmp(m_raw.data() + 7, CRS232::FRAME_HEADER, 12) != 0) {
                ++malformedFrames;
                m_raw.erase(0, 1);
                continue;
            }
            if (m_raw.size() < 22 + len)
                return;
            if (m_raw[20 + len] != 0 || m_raw[21 + len] != 0)
                ++malformedFrames;
            const std::string payload = m_raw.substr(20, len);
            m_raw.erase(0, 22 + len);
            OnPayloadFrame(payload);
        }
    }

    void OnPayloadFrame(const std::string& payload) {
        if (m_phase == Phase::PageData)
            m_current.dataFrames.push_back(payload.size());
        for (char c : payload)
            OnPayloadByte(static_cast<uint8_t>(c));
    }

    void OnPayloadByte(uint8_t b) {
        switch (m_phase) {
            case Phase::Waiting:
                if (b != 0xC0)
                    return;
                polls.push_back(Now());
                if (m_script.loseLine == LoseLine::Waiting && polls.size() == 1)
                    LoseLineSoon();
                if (static_cast<int>(polls.size()) == m_script.startOnPoll) {
                    SendLater(5, m_script.startBurst);
                    m_phase = Phase::Identification;
                }
                return;
            case Phase::Identification:
                // Polls of the ticks before the transfer began come first.
                if (m_message.empty() && b == 0xC0) {
                    polls.push_back(Now());
                    return;
                }
                m_message.push_back(static_cast<char>(b));
                if (m_message.size() < 19)
                    return;
                identification = m_message;
                identifiedAt = Now();
                m_message.clear();
                m_phase = Phase::PageNumber;
                if (m_script.loseLine == LoseLine::Identification) {
                    LoseLineSoon();
                    return;
                }
                for (const Chunk& c : m_script.versionReply)
                    SendLater(c.afterMs, c.bytes);
                if (m_script.loseLine == LoseLine::Ready && !m_script.versionReply.empty()) {
                    m_scheduled.push_back(m_line.clock().Schedule(
                        m_script.versionReply.back().afterMs + 49, [this] { LoseLineSoon(); }));
                }
                return;
            case Phase::PageNumber:
                m_message.push_back(static_cast<char>(b));
                if (m_message.size() < 2)
                    return;
                if (m_message == "\xFF\xFF") {
                    endMarkerAt = Now();
                    m_phase = Phase::Ended;
                    if (m_script.loseLine == LoseLine::EndMarker)
                        LoseLineSoon();
                } else {
                    m_current = PageSend{};
                    m_current.page = (static_cast<uint8_t>(m_message[0]) << 8) |
                                     static_cast<uint8_t>(m_message[1]);
                    m_current.numberAt = Now();
                    m_phase = Phase::PageData;
                }
                m_message.clear();
                return;
            case Phase::PageData:
                if (m_current.data.empty())
                    m_current.dataAt = Now();
                m_current.data.push_back(static_cast<char>(b));
                if (m_current.data.size() < 256)
                    return;
                m_phase = Phase::Checksum;
                if (m_script.loseLine == LoseLine::PageData && m_current.page == m_script.losePage)
                    LoseLineSoon();
                return;
            case Phase::Checksum: {
                m_current.checksum = b;
                m_current.checksumAt = Now();
                const int send = SendsOf(m_current.page);
                pages.push_back(m_current);
                m_phase = Phase::PageNumber;
                const std::string reply =
                    m_script.pageReply ? m_script.pageReply(m_current.page, send) : "!";
                if (!reply.empty() && reply[0] == '!')
                    m_accepted[m_current.page] = m_current.data;
                if (!reply.empty())
                    SendLater(m_script.pageReplyMs, reply);
                return;
            }
            case Phase::Ended:
                afterEnd.push_back(static_cast<char>(b));
                return;
        }
    }

    plat::VirtualSerialLine& m_line;
    const Script m_script;
    std::string m_raw;
    Phase m_phase = Phase::Waiting;
    std::string m_message;
    PageSend m_current;
    std::map<int, std::string> m_accepted;
    std::vector<uint64_t> m_scheduled;
};

}  // namespace bench

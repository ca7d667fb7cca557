/*
 * Replays the host's writes from a virtual line's event log through a simulated Base, which splits
 * the bytes into Base commands and frame payloads, and checks those against a small state machine
 * for the page transfer. Check resets the per-run state, so one checker can examine several logs
 * in turn. Command and Payload are called in the order the bytes arrive and share m_state,
 * m_lastPage and m_data. Each violation becomes one line of text, and checking goes on past the
 * first.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial/VirtualSerialLine.h"
#include "sim/SimBase.h"
#include "sim/SimOptions.h"
#include "sim/SimScheduler.h"

namespace testing_support {

// Reads back everything the host wrote on a virtual line and lists what the protocol does
// not allow: bytes that are neither a Base command nor a well-formed frame at 38400 baud,
// and payloads out of order: polls only while waiting, pages in order from 0 (a page again
// only as the same page), each with its number, the image's bytes and their checksum, and
// the end marker only right after the last page.
class HostStreamChecker {
  public:
    // image: the page file's contents (whole pages).
    explicit HostStreamChecker(std::string image) : m_image(std::move(image)) {}

    // Violations, empty when the stream is sound.
    std::vector<std::string> Check(const std::vector<plat::VirtualSerialLine::Event>& events) {
        m_problems.clear();
        m_state = State::Waiting;
        m_endMarkers = 0;
        m_lastPage = -1;
        sim::SimOptions options;
        sim::SimScheduler scheduler;
        sim::SimBase base(options, scheduler);
        // The callback runs inside Feed, so payloads reach the state machine interleaved with
        // commands in byte order. Its time argument is not used.
        base.onPayload = [this](const uint8_t* data, size_t len, uint64_t) {
            Payload(std::vector<uint8_t>(data, data + len));
        };
        size_t commands = 0;
        for (const auto& e : events) {
            if (e.kind != plat::VirtualSerialLine::Event::Write)
                continue;
            for (uint8_t b : e.bytes) {
                // Feeding one byte at a time lets the loop see a new command right after the byte
                // that completed it, before later bytes can produce payloads that belong after it.
                // Each write keeps its own format and time.
                base.Feed(&b, 1, e.format, e.time);
                if (base.commands().size() > commands) {
                    Command(base.commands().back().command);
                    commands = base.commands().size();
                }
            }
        }
        // Moving the simulated clock far past every event lets the base settle whatever it still
        // holds after the last byte, before malformed() and faults() are read.
        base.OnTime(UINT64_MAX / 2);
        if (base.malformed() > 0) {
            std::string kinds;
            // One problem line carries the total, followed by the name of each fault kind whose
            // count is nonzero.
            for (size_t i = 0; i < sim::kFrameFaultKinds; ++i) {
                const auto fault = static_cast<sim::FrameFault>(i);
                if (base.faults(fault) > 0)
                    kinds += std::string(" ") + sim::FrameFaultName(fault);
            }
            m_problems.push_back(std::to_string(base.malformed()) + " malformed:" + kinds);
        }
        // A page header was accepted, but its 256 bytes or its checksum never arrived.
        if (m_state == State::Data || m_state == State::Checksum)
            m_problems.push_back("page message cut short");
        return m_problems;
    }

    // End markers sent since the last update began.
    int endMarkers() const { return m_endMarkers; }
    // Only whole pages count: a 600-byte image gives 2, and its last 88 bytes are never expected.
    int pages() const { return static_cast<int>(m_image.size() / 256); }

  private:
    // Waiting lasts until the identification arrives. Identified holds between page messages. Data
    // collects a page's 256 bytes, and Checksum expects the single byte after them. In Done, any
    // payload is a problem.
    enum class State { Waiting, Identified, Data, Checksum, Done };

    void Command(sim::BaseCommand command) {
        if (command == sim::BaseCommand::Close) {
            if (m_state == State::Data || m_state == State::Checksum)
                m_problems.push_back("link closed inside a page message");
            // After a close the next page sequence must again begin at 0. m_endMarkers is kept, so
            // markers sent before a close still count.
            m_state = State::Waiting;
            m_lastPage = -1;
        } else if (m_state != State::Waiting) {
            m_problems.push_back(std::string("Base command ") + sim::BaseCommandName(command) +
                                 " during the transfer");
        } else if (command == sim::BaseCommand::WakeEsc) {
            // Only a wake while Waiting starts a new count, and this count is what endMarkers()
            // reports.
            m_endMarkers = 0;  // a new update begins
        }
    }

    void Payload(const std::vector<uint8_t>& p) {
        switch (m_state) {
            case State::Waiting:
                // A one-byte payload of 0xC0 is allowed here and leaves the state unchanged.
                if (p == std::vector<uint8_t>{0xC0})
                    return;
                // The identification must match all 19 characters of kIdent, without its
                // terminating null.
                if (p == std::vector<uint8_t>(kIdent, kIdent + 19)) {
                    m_state = State::Identified;
                    return;
                }
                break;
            case State::Identified:
                // Between pages only two-byte payloads are valid; anything else falls through to
                // the unexpected-payload report.
                if (p.size() != 2)
                    break;
                if (p[0] == 0xFF && p[1] == 0xFF) {
                    // For a 3-page image the last page sent must be 2. With an empty image, no
                    // page may have been sent.
                    if (m_lastPage != pages() - 1)
                        m_problems.push_back("end marker after page " + std::to_string(m_lastPage));
                    ++m_endMarkers;
                    m_state = State::Done;
                    return;
                }
                // Page numbers are big-endian: {0x01, 0x02} is page 258.
                m_page = p[0] << 8 | p[1];
                // The same page again passes as a resend. After page 4, page 4 or 5 is accepted,
                // while page 7 gives "page 7 after page 4".
                if (m_page != m_lastPage && m_page != m_lastPage + 1)
                    m_problems.push_back("page " + std::to_string(m_page) + " after page " +
                                         std::to_string(m_lastPage));
                if (m_page >= pages())
                    m_problems.push_back("page " + std::to_string(m_page) + " beyond the image");
                m_lastPage = m_page;
                m_data.clear();
                m_state = State::Data;
                return;
            case State::Data:
                // A page may arrive over several payloads, which are joined until at least 256
                // bytes are held.
                m_data.insert(m_data.end(), p.begin(), p.end());
                if (m_data.size() < 256)
                    return;
                // The comparison is skipped for a page beyond the image, so substr never starts
                // past its end.
                if (m_data.size() > 256 ||
                    (m_page < pages() && std::string(m_data.begin(), m_data.end()) !=
                                             m_image.substr(m_page * 256, 256)))
                    m_problems.push_back("page " + std::to_string(m_page) + " data differ");
                m_state = State::Checksum;
                return;
            case State::Checksum: {
                // The checksum is the byte sum modulo 256: 0xFF followed by 0x02 gives 0x01.
                uint8_t sum = 0;
                for (uint8_t b : m_data)
                    sum = static_cast<uint8_t>(sum + b);
                if (p != std::vector<uint8_t>{sum})
                    m_problems.push_back("page " + std::to_string(m_page) + " checksum wrong");
                m_state = State::Identified;
                return;
            }
            case State::Done:
                // After the end marker nothing more is expected until a close.
                break;
        }
        m_problems.push_back("unexpected payload of " + std::to_string(p.size()) + " bytes");
    }

    static constexpr char kIdent[] = "~^!-PL-QRT-417-6.08";

    std::string m_image;
    std::vector<std::string> m_problems;
    State m_state = State::Waiting;
    int m_page = 0;
    int m_lastPage = -1;
    int m_endMarkers = 0;
    std::vector<uint8_t> m_data;
};

}  // namespace testing_support

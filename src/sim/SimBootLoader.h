#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sim/SimOptions.h"
#include "sim/SimScheduler.h"

namespace sim {

// The Mobile Module's boot loader as the host sees it through the Base: start byte, the
// identification check, version and ready replies, then pages (number, 256 data bytes,
// checksum) answered one by one, and the end marker. It takes the joined payloads of the
// Base's frames and answers through send after its processing delay.
class SimBootLoader {
  public:
    enum class State {
        Off,       // the operator has not pressed the buttons yet
        Started,   // start byte sent; waiting for the identification request
        Transfer,  // identified; receiving pages
        Done,      // end marker received
        Gone,      // the line was lost
    };

    static constexpr uint8_t kPoll = 0xC0;
    static constexpr uint8_t kStart = 0xD0;
    static constexpr uint8_t kAccept = '!';
    static constexpr uint8_t kResend = '@';
    static constexpr int kPageSize = 256;
    static const std::string kIdentRequest;

    SimBootLoader(SimOptions options, SimScheduler& scheduler);

    std::function<void(const std::vector<uint8_t>& bytes)> send;
    // Asks the transport to drop the line.
    std::function<void()> disconnect;

    // Power-on, or the operator starting the boot loader again: the buttons are pressed
    // startDelayMs later. Forgets any transfer in progress but keeps the counters.
    void PowerOn(uint64_t nowMs);
    // The operator puts the module back into update mode after an update that went wrong:
    // as PowerOn, and from now on without the scripted faults.
    void PutBack(uint64_t nowMs);
    // The module is taken off the Base: nothing it still meant to send is sent.
    void TakeAway();
    void Feed(const uint8_t* data, size_t len, uint64_t nowMs);
    // The transport lost the line: nothing more is sent.
    void LineLost();

    const SimOptions& options() const { return m_options; }
    State state() const { return m_state; }
    bool completed() const { return m_state == State::Done; }
    // Accepted pages, in order, as received.
    const std::vector<uint8_t>& image() const { return m_image; }
    int polls() const { return m_polls; }
    int startBytesSent() const { return m_startBytesSent; }
    int identRequests() const { return m_identRequests; }
    int pagesReceived() const { return m_pagesReceived; }
    int pagesAccepted() const { return m_pagesAccepted; }
    int resendRequests() const { return m_resendRequests; }
    int checksumErrors() const { return m_checksumErrors; }
    // Page numbers out of sequence.
    int sequenceErrors() const { return m_sequenceErrors; }
    // Anything the host sent that has no place in the exchange, sequence errors included.
    int protocolErrors() const { return m_protocolErrors; }
    // Page numbers as they came on the wire (the first page is 0), resends included.
    const std::vector<int>& pageLog() const { return m_pageLog; }

  private:
    void PressButtons(uint64_t nowMs);
    void Noise(uint64_t nowMs);
    void FeedStarted(uint8_t b, uint64_t nowMs);
    void FeedPage(uint8_t b, uint64_t nowMs);
    void Identified(uint64_t nowMs);
    void PageComplete(uint64_t nowMs);
    void Reply(std::vector<uint8_t> bytes, uint64_t dueMs);
    void DropLine(uint64_t dueMs);

    SimOptions m_options;
    SimScheduler& m_scheduler;
    State m_state = State::Off;
    uint64_t m_epoch = 0;  // bumps at PowerOn so actions of an earlier run are void
    std::minstd_rand m_noise;
    std::string m_ident;
    bool m_identJunk = false;  // inside bytes that cannot be the identification request
    std::vector<uint8_t> m_page;
    int m_nextPage = 0;
    int m_resendsGiven = 0;
    std::vector<uint8_t> m_image;

    int m_polls = 0;
    int m_startBytesSent = 0;
    int m_identRequests = 0;
    int m_pagesReceived = 0;
    int m_pagesAccepted = 0;
    int m_resendRequests = 0;
    int m_checksumErrors = 0;
    int m_sequenceErrors = 0;
    int m_protocolErrors = 0;
    std::vector<int> m_pageLog;
};

}  // namespace sim

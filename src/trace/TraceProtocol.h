#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Follows one port session of an update from the bytes alone and names what they mean: the
// Base's set-up and closing commands, the poll, the start byte, the identification and the
// version reply, the ready byte, each page's number, data and checksum, the module's answer
// to each page, the end marker; it notices the waits that ran out and keeps the figures for
// a closing summary. It sees only what the program wrote and what it actually read.
class CTraceProtocol {
  public:
    // A run of received bytes with one meaning.
    struct Part {
        std::string label;
        size_t offset;
        size_t length;
        bool complete;  // the reply is whole: later bytes start a new one
    };

    // A new session begins (the port was opened) at nowMs.
    void Begin(uint32_t nowMs);

    // The name of a command written outside the packet command ("Base set-up: wake-up"),
    // "raw" for one it does not know.
    static std::string RawCommand(const uint8_t* data, size_t len);
    // The meaning of one frame's payload ("poll", "page 3: number"); notes the wait it starts.
    std::string Frame(const uint8_t* payload, size_t len, uint32_t nowMs);
    // Received bytes, split where their meaning changes.
    std::vector<Part> Received(const uint8_t* data, size_t len, uint32_t nowMs);
    // The line for the wait that the program has just given up on, if any (a time-out, or the
    // end of the polls for the start byte); called as it goes on with something else (shuts
    // the link down, closes the port).
    std::optional<std::string> WaitGivenUp(uint32_t nowMs);
    // The device went away.
    void DeviceGone() { m_bGone = true; }
    // The number of pages the transfer sends, when the program tells it.
    void PagesToSend(int pageCount) { m_pageCount = pageCount; }

    // "update complete; 10 pages sent, 1 resend, 0 time-outs, 12.345 s"
    std::string Summary(uint32_t nowMs) const;

    // Seconds with milliseconds: "3.010".
    static std::string Seconds(uint32_t ms);

  private:
    enum class State {
        SetUp,         // Base set-up, nothing for the module yet
        Polling,       // polls out, waiting for the start byte
        Started,       // start byte seen
        AwaitVersion,  // identification sent
        AwaitReady,    // version reply complete
        Ready,         // ready seen: page numbers next
        PageData,      // page number sent: data frames next
        PageChecksum,  // the page's data sent: its checksum next
        AwaitAnswer,   // checksum sent: accepted or resend
        Ended,         // end marker sent
        Stopped,       // the module answered something the program cannot go on from
    };
    void StartWait(const std::string& what, uint32_t nowMs);
    std::string PageName() const;

    State m_state = State::SetUp;
    uint32_t m_sessionStart = 0;
    std::string m_wait;  // what the running wait is for, empty when none
    uint32_t m_waitStart = 0;
    uint32_t m_firstPoll = 0;
    bool m_bPollsEnded = false;
    bool m_bReplied = false;  // something arrived during the running wait
    std::string m_version;
    int m_page = 0;          // page number on the wire
    size_t m_pageBytes = 0;  // data bytes of the current page sent so far
    int m_pageResends = 0;   // resends asked for the current page
    int m_pageCount = 0;     // 0: not told
    int m_pagesAccepted = 0;
    int m_resends = 0;
    int m_timeouts = 0;
    bool m_bStartSeen = false;
    bool m_bGone = false;
    std::string m_failure;  // the first thing that went wrong
};

/*
 * Simulates a boot loader that moves from Off to Started when its buttons are pressed, from
 * Started to Transfer on the identification request, and from Transfer to Done on 0xFF 0xFF, or to
 * Gone when the line drops. Every reply, button press, noise byte and line drop is posted to the
 * scheduler with the current m_epoch. PowerOn and TakeAway raise the epoch, which makes anything
 * still pending from before do nothing. The options inject faults such as junk before the start
 * byte, requests to resend, silent pages and disconnects at set points.
 */
#include "sim/SimBootLoader.h"

#include <utility>

namespace sim {
namespace {

// Each page message is a two-byte big-endian page number, kPageSize data bytes and a one-byte
// checksum.
constexpr size_t kPageMessage = 2 + SimBootLoader::kPageSize + 1;  // number, data, checksum

}  // namespace

const std::string SimBootLoader::kIdentRequest = "~^!-PL-QRT-417-6.08";

SimBootLoader::SimBootLoader(SimOptions options, SimScheduler& scheduler)
    : m_options(std::move(options)), m_scheduler(scheduler), m_noise(m_options.noiseSeed) {}

// Resets the transfer but keeps the running counters such as m_polls and m_protocolErrors. A
// negative startDelayMs means the buttons are never pressed, and a noiseIntervalMs of zero means
// no noise.
void SimBootLoader::PowerOn(uint64_t nowMs) {
    ++m_epoch;
    m_state = State::Off;
    m_ident.clear();
    m_identJunk = false;
    m_page.clear();
    m_nextPage = 0;
    m_resendsGiven = 0;
    m_image.clear();
    const uint64_t epoch = m_epoch;
    if (m_options.startDelayMs >= 0) {
        m_scheduler.Post(nowMs + static_cast<uint64_t>(m_options.startDelayMs),
                         [this, epoch, due = nowMs + m_options.startDelayMs] {
                             if (epoch == m_epoch && m_state == State::Off)
                                 PressButtons(due);
                         });
    }
    if (m_options.noiseIntervalMs > 0) {
        m_scheduler.Post(nowMs + m_options.noiseIntervalMs,
                         [this, epoch, due = nowMs + m_options.noiseIntervalMs] {
                             if (epoch == m_epoch)
                                 Noise(due);
                         });
    }
}

void SimBootLoader::PutBack(uint64_t nowMs) {
    // The options are replaced by WithoutFaults() before the power cycle, and they stay replaced
    // afterwards.
    m_options = m_options.WithoutFaults();
    PowerOn(nowMs);
}

void SimBootLoader::TakeAway() {
    // Only the epoch changes, so every pending callback is dropped, while the state stays as it
    // was.
    ++m_epoch;
}

void SimBootLoader::LineLost() {
    // Takes effect at once: Feed ignores everything after this, and pending replies are no longer
    // sent.
    m_state = State::Gone;
}

void SimBootLoader::PressButtons(uint64_t nowMs) {
    if (m_options.disconnectAt == DisconnectAt::Start) {
        DropLine(nowMs);
        return;
    }
    m_state = State::Started;
    // Any configured junk goes out in the same burst as, and ahead of, the start byte.
    std::vector<uint8_t> bytes = m_options.garbageBeforeStart;
    if (m_options.announceStart) {
        bytes.push_back(kStart);
        ++m_startBytesSent;
    }
    if (!bytes.empty())
        Reply(std::move(bytes), nowMs);
}

void SimBootLoader::Noise(uint64_t nowMs) {
    if (m_state != State::Off)
        return;
    // Any byte but the start byte: 255 values, the start byte's slot moved up by one.
    uint8_t b = static_cast<uint8_t>(m_noise() % 255);
    if (b >= kStart)
        ++b;
    Reply({b}, nowMs);
    const uint64_t epoch = m_epoch;
    const uint64_t due = nowMs + m_options.noiseIntervalMs;
    m_scheduler.Post(due, [this, epoch, due] {
        if (epoch == m_epoch)
            Noise(due);
    });
}

void SimBootLoader::Feed(const uint8_t* data, size_t len, uint64_t nowMs) {
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = data[i];
        switch (m_state) {
            case State::Off:
                // While Off, every byte other than the poll byte counts as a protocol error.
                if (b == kPoll)
                    ++m_polls;
                else
                    ++m_protocolErrors;
                break;
            case State::Started:
                FeedStarted(b, nowMs);
                break;
            case State::Transfer:
                FeedPage(b, nowMs);
                break;
            case State::Done:
                ++m_protocolErrors;
                break;
            case State::Gone:
                // Gone also drops the rest of the buffer.
                return;
        }
    }
}

void SimBootLoader::FeedStarted(uint8_t b, uint64_t nowMs) {
    // The poll byte cannot occur in the (ASCII) identification request.
    if (b == kPoll) {
        ++m_polls;
        if (m_options.answerPolls) {
            ++m_startBytesSent;
            Reply({kStart}, nowMs + m_options.replyDelayMs);
        }
        return;
    }
    m_ident.push_back(static_cast<char>(b));
    // m_ident must equal the first m_ident.size() bytes of the request.
    if (kIdentRequest.compare(0, m_ident.size(), m_ident) != 0) {
        // One error per broken attempt, not per byte of it.
        if (!m_identJunk)
            ++m_protocolErrors;
        m_identJunk = true;
        m_ident.clear();
        // A byte that breaks an attempt but equals the request's first byte starts a new attempt
        // straight away.
        if (b == static_cast<uint8_t>(kIdentRequest[0])) {
            m_ident.push_back(static_cast<char>(b));
            m_identJunk = false;
        }
        return;
    }
    m_identJunk = false;
    if (m_ident.size() == kIdentRequest.size())
        Identified(nowMs);
}

void SimBootLoader::Identified(uint64_t nowMs) {
    ++m_identRequests;
    m_ident.clear();
    m_page.clear();
    m_nextPage = 0;
    // The state changes at once, before the delayed reply is sent, so page bytes that arrive early
    // are already taken as pages.
    m_state = State::Transfer;
    const uint64_t due = nowMs + m_options.replyDelayMs;
    if (m_options.disconnectAt == DisconnectAt::Ident) {
        DropLine(due);
        return;
    }

    std::vector<uint8_t> reply(m_options.version.begin(), m_options.version.end());
    if (m_options.versionEnd != VersionEnd::None)
        reply.push_back('\r');
    if (m_options.versionEnd == VersionEnd::CrLf)
        reply.push_back('\n');
    const bool readyWithVersion = m_options.readyInSameBurst && !m_options.noReady &&
                                  m_options.disconnectAt != DisconnectAt::Ready;
    if (readyWithVersion)
        reply.push_back(kAccept);

    uint64_t last = due;
    // For version "V1" with CrLf, a 10 ms gap and due at 100, the bytes go out at 100, 110, 120
    // and 130. last is then 130, and the accept byte comes at 130 + readyDelayMs.
    if (m_options.versionCharGapMs > 0 && reply.size() > 1) {
        for (size_t i = 0; i < reply.size(); ++i) {
            last = due + i * m_options.versionCharGapMs;
            Reply({reply[i]}, last);
        }
    } else if (!reply.empty()) {
        Reply(std::move(reply), due);
    }

    if (m_options.disconnectAt == DisconnectAt::Ready)
        DropLine(last + m_options.readyDelayMs);
    else if (!m_options.noReady && !readyWithVersion)
        Reply({kAccept}, last + m_options.readyDelayMs);
}

void SimBootLoader::FeedPage(uint8_t b, uint64_t nowMs) {
    m_page.push_back(b);
    // The end marker is checked only at a message's first two bytes, so a page number of 0xFFFF
    // ends the transfer.
    if (m_page.size() == 2 && m_page[0] == 0xFF && m_page[1] == 0xFF) {
        m_page.clear();
        m_state = State::Done;
        return;
    }
    if (m_page.size() == kPageMessage)
        PageComplete(nowMs);
}

void SimBootLoader::PageComplete(uint64_t nowMs) {
    // Bytes 0x00 0x03 give number 3, which the options count as page 4.
    const int number = (m_page[0] << 8) | m_page[1];
    const int page = number + 1;  // as the options count
    uint8_t sum = 0;
    // The checksum is the sum of the data bytes modulo 256.
    for (size_t i = 2; i < 2 + kPageSize; ++i)
        sum = static_cast<uint8_t>(sum + m_page[i]);
    const bool sumOk = sum == m_page[kPageMessage - 1];
    ++m_pagesReceived;
    m_pageLog.push_back(number);
    const uint64_t due = nowMs + m_options.replyDelayMs;

    // The checks run in order, and only the last branch stores the page and advances m_nextPage.
    // m_pagesReceived counts every message whatever its outcome.
    if (number != m_nextPage) {
        // Ask for the page it expects; a host that keeps sending the wrong one gives up.
        ++m_sequenceErrors;
        ++m_protocolErrors;
        ++m_resendRequests;
        Reply({kResend}, due);
    } else if (!sumOk) {
        ++m_checksumErrors;
        ++m_resendRequests;
        Reply({kResend}, due);
    } else if (page == m_options.resendPage && m_resendsGiven < m_options.resendCount) {
        ++m_resendsGiven;
        ++m_resendRequests;
        Reply({kResend}, due);
    } else if (page == m_options.otherReplyPage) {
        Reply({m_options.otherReplyByte}, due);
    } else if (page == m_options.silentPage) {
        // Swallowed without a word.
    } else {
        m_image.insert(m_image.end(), m_page.begin() + 2, m_page.begin() + 2 + kPageSize);
        ++m_pagesAccepted;
        ++m_nextPage;
        Reply({kAccept}, due);
        // The line drops disconnectDelayMs after the accept byte for that page is due.
        if (m_options.disconnectAt == DisconnectAt::AfterPage && page == m_options.disconnectPage)
            DropLine(due + m_options.disconnectDelayMs);
    }
    m_page.clear();
}

void SimBootLoader::Reply(std::vector<uint8_t> bytes, uint64_t dueMs) {
    const uint64_t epoch = m_epoch;
    m_scheduler.Post(dueMs, [this, epoch, bytes = std::move(bytes)] {
        // Nothing is sent if the epoch changed, the line went, or no sender is set by the time the
        // reply is due.
        if (epoch == m_epoch && m_state != State::Gone && send)
            send(bytes);
    });
}

void SimBootLoader::DropLine(uint64_t dueMs) {
    const uint64_t epoch = m_epoch;
    m_scheduler.Post(dueMs, [this, epoch] {
        // A second drop finds Gone already set, so disconnect is called only once per power cycle.
        if (epoch != m_epoch || m_state == State::Gone)
            return;
        m_state = State::Gone;
        if (disconnect)
            disconnect();
    });
}

}  // namespace sim

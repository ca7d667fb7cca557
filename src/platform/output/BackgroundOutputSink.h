#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/output/OutputSink.h"

namespace plat {

// An output sink on a file descriptor, written by a thread of its own, so that a reader that
// stops reading (a terminal paused with Ctrl-S, a pipe nobody drains) never blocks the
// caller. The descriptor's flags are left alone: it may be shared with the shell.
//
// Text waits in memory up to maxPending bytes; text beyond that is dropped and counted. A
// reader that has gone away (a closed pipe, a hung-up terminal) ends the writing quietly; any
// other write error (a full disk, a file-size limit) ends it too and is kept for Error().
// The writer thread blocks every signal: they stay with the thread that handles them, and a
// background job's writes to its terminal never stop the process.
class BackgroundOutputSink : public OutputSink {
  public:
    BackgroundOutputSink(int fd, size_t maxPending, bool closeWhenDone = false);
    // Gives up on text not yet written, as Finish(0) does.
    ~BackgroundOutputSink() override;
    BackgroundOutputSink(const BackgroundOutputSink&) = delete;
    BackgroundOutputSink& operator=(const BackgroundOutputSink&) = delete;

    void Write(std::string_view text) override;
    bool Offer(std::string_view text) override;

    // Stops taking text and waits until what was taken is written, giving up once the
    // reader has taken nothing for stallMs. True when everything taken was written.
    bool Finish(uint32_t stallMs);

    // The first write error, other than a reader that went away, as a sentence for an
    // operator ("No space left on device"); empty when none.
    std::string Error() const;
    // Bytes taken but never written (dropped at the bound, or after the writing ended).
    uint64_t LostBytes() const;

  private:
    struct State;
    static void WriteLoop(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}  // namespace plat

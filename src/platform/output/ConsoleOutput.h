#pragma once

#include <cstdint>
#include <iosfwd>
#include <streambuf>
#include <string>

#include "platform/output/BackgroundOutputSink.h"
#include "platform/output/OutputSinkStreamBuf.h"

namespace plat {

// Standard output and standard error for the length of a run, each written by a background
// writer so that a terminal paused with Ctrl-S or a pipe nobody reads never holds up an
// update. While this object lives, std::cout and std::cerr write through the same writers,
// in order with Out() and Err().
class ConsoleOutput {
  public:
    // How long the end of a run waits for a reader that takes nothing (a terminal left
    // paused, a pipe nobody reads) before it gives up on the rest of the output.
    static constexpr uint32_t kExitStallMs = 30000;

    // program: the name a problem of the output itself is reported under.
    explicit ConsoleOutput(std::string program);
    // Finish(kExitStallMs), unless done already.
    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

    OutputSink& Out() { return m_out; }
    OutputSink& Err() { return m_err; }

    // Gives std::cout and std::cerr their own buffers back, then waits until the reader took
    // what is left, giving up once it has taken nothing for stallMs. A write error on
    // standard output (a full disk) is reported on standard error.
    void Finish(uint32_t stallMs);

  private:
    std::string m_program;
    BackgroundOutputSink m_out;
    BackgroundOutputSink m_err;
    OutputSinkStreamBuf m_outBuffer{m_out};
    OutputSinkStreamBuf m_errBuffer{m_err};
    std::streambuf* m_coutBefore = nullptr;
    std::streambuf* m_cerrBefore = nullptr;
    bool m_finished = false;
};

}  // namespace plat

#pragma once

#include <cstdint>
#include <iosfwd>
#include <streambuf>

#include "platform/output/BackgroundOutputSink.h"
#include "platform/output/OutputSinkStreamBuf.h"

// Standard output and standard error for the length of a run, each written by a background
// writer so that a terminal paused with Ctrl-S or a pipe nobody reads never holds up an
// update. While this object lives, std::cout and std::cerr write through the same writers,
// in order with Out() and Err().
class CConsoleOutput {
  public:
    // How long the end of a run waits for a reader that takes nothing (a terminal left
    // paused, a pipe nobody reads) before it gives up on the rest of the output.
    static constexpr uint32_t kExitStallMs = 30000;

    CConsoleOutput();
    // Finish(kExitStallMs), unless done already.
    ~CConsoleOutput();
    CConsoleOutput(const CConsoleOutput&) = delete;
    CConsoleOutput& operator=(const CConsoleOutput&) = delete;

    plat::OutputSink& Out() { return m_out; }
    plat::OutputSink& Err() { return m_err; }

    // Gives std::cout and std::cerr their own buffers back, then waits until the reader took
    // what is left, giving up once it has taken nothing for stallMs. A write error on
    // standard output (a full disk) is reported on standard error.
    void Finish(uint32_t stallMs);

  private:
    plat::BackgroundOutputSink m_out;
    plat::BackgroundOutputSink m_err;
    plat::OutputSinkStreamBuf m_outBuffer{m_out};
    plat::OutputSinkStreamBuf m_errBuffer{m_err};
    std::streambuf* m_coutBefore = nullptr;
    std::streambuf* m_cerrBefore = nullptr;
    bool m_finished = false;
};

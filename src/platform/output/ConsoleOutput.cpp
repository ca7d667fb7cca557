#include "platform/output/ConsoleOutput.h"

#include <unistd.h>

#include <iostream>
#include <string>
#include <utility>

namespace plat {
namespace {

// Message boxes and status lines are a few KiB; a trace to standard error may be much more.
constexpr size_t kMaxPendingOut = size_t{1} << 20;
constexpr size_t kMaxPendingErr = size_t{64} << 20;

}  // namespace

ConsoleOutput::ConsoleOutput(std::string program)
    : m_program(std::move(program)),
      m_out((std::cout.flush(), STDOUT_FILENO), kMaxPendingOut),
      m_err((std::cerr.flush(), STDERR_FILENO), kMaxPendingErr) {
    m_coutBefore = std::cout.rdbuf(&m_outBuffer);
    m_cerrBefore = std::cerr.rdbuf(&m_errBuffer);
}

ConsoleOutput::~ConsoleOutput() {
    Finish(kExitStallMs);
}

void ConsoleOutput::Finish(uint32_t stallMs) {
    if (m_finished)
        return;
    m_finished = true;
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(m_coutBefore);
    std::cerr.rdbuf(m_cerrBefore);
    m_out.Finish(stallMs);
    // A log file on a full disk: the only place left to say so.
    if (const std::string error = m_out.Error(); !error.empty())
        m_err.Write(m_program + ": standard output could not be written in full: " + error + "\n");
    m_err.Finish(stallMs);
}

}  // namespace plat

#include "platform/output/ConsoleOutput.h"

#include <unistd.h>

#include <iostream>
#include <string>

namespace {

// Message boxes and status lines are a few KiB; a trace to standard error may be much more.
constexpr size_t kMaxPendingOut = size_t{1} << 20;
constexpr size_t kMaxPendingErr = size_t{64} << 20;

}  // namespace

CConsoleOutput::CConsoleOutput()
    : m_out((std::cout.flush(), STDOUT_FILENO), kMaxPendingOut),
      m_err((std::cerr.flush(), STDERR_FILENO), kMaxPendingErr) {
    m_coutBefore = std::cout.rdbuf(&m_outBuffer);
    m_cerrBefore = std::cerr.rdbuf(&m_errBuffer);
}

CConsoleOutput::~CConsoleOutput() {
    Finish(kExitStallMs);
}

void CConsoleOutput::Finish(uint32_t stallMs) {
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
        m_err.Write("kvrt-update: standard output could not be written in full: " + error + "\n");
    m_err.Finish(stallMs);
}

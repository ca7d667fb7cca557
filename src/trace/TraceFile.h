#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/output/BackgroundOutputSink.h"
#include "platform/output/OutputSink.h"
#include "platform/output/OutputSinkStreamBuf.h"

// Where `--trace FILE` writes: the file, or standard error for "-". Opening never blocks and
// never truncates a file the run reads; writing never holds up the update (a background
// writer), and a write error is kept for the end instead of ending the trace silently.
class CTraceFile {
  public:
    explicit CTraceFile(plat::OutputSink& standardError);
    // Finishes with the bounded wait of the end of a run, unless done already.
    ~CTraceFile();

    // Opens `path` for writing. Refused: a file that is one of `readFiles` (the same device
    // and inode, links followed), the ordinary file standard output or error goes to, a FIFO
    // that nobody reads, anything that cannot be opened.
    // An ordinary file is truncated only once it passed. False with the reason in *why.
    bool Open(const std::string& path, const std::vector<std::string>& readFiles, std::string* why);

    std::ostream& Stream() { return m_stream; }

    // Writes what is left, waiting while the reader takes it (giving up after stallMs without
    // progress). Returns a sentence for the operator when the trace is incomplete, else "".
    std::string Finish(uint32_t stallMs);

    // The description file in `firmwareFolder`, the firmware file it names, and the settings
    // file: the files a run reads that a trace must never overwrite.
    static std::vector<std::string> FilesTheRunReads(const std::string& firmwareFolder,
                                                     const std::string& settingsPath);

  private:
    plat::OutputSink& m_standardError;
    std::string m_path;
    std::unique_ptr<plat::BackgroundOutputSink> m_file;
    bool m_finished = false;
    std::unique_ptr<plat::OutputSinkStreamBuf> m_buffer;
    std::ostream m_stream{nullptr};
};

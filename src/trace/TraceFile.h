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

    // A file or folder the run uses (reads, writes, opens as its port, may create), which the
    // trace must never be, nor stand in the way of; nor, for a folder, be in it.
    struct Used {
        std::string path;
        bool folder = false;
    };

    // Opens `path` for writing. Refused before anything is opened or created: a path that
    // leads (through links, or as another name of the same file or device) to one of `used`,
    // or where a folder of one would have to be made, or into a `used` folder. Refused after
    // the open: the ordinary file standard output or error goes to, a FIFO that nobody reads,
    // another user's link or file, a new file in another user's folder (SafeWrite's rules),
    // anything that cannot be opened. An ordinary file is truncated only once it passed.
    // False with the reason in *why.
    bool Open(const std::string& path, const std::vector<Used>& used, std::string* why);

    std::ostream& Stream() { return m_stream; }

    // Writes what is left, waiting while the reader takes it (giving up after stallMs without
    // progress). Returns a sentence for the operator when the trace is incomplete, else "".
    std::string Finish(uint32_t stallMs);

    // Everything a run uses that a trace could name: the release's files (its description
    // and the firmware file it names), the settings file (made or not), the temporary
    // folders, and each of `portDevices` (the ports the run may open) with its lock files.
    static std::vector<Used> PlacesTheRunUses(const std::vector<std::string>& releaseFiles,
                                              const std::string& settingsPath,
                                              const std::vector<std::string>& portDevices);

  private:
    plat::OutputSink& m_standardError;
    std::string m_path;
    std::unique_ptr<plat::BackgroundOutputSink> m_file;
    bool m_finished = false;
    std::unique_ptr<plat::OutputSinkStreamBuf> m_buffer;
    std::ostream m_stream{nullptr};
};

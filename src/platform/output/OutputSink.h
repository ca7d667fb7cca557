#pragma once

// platform/output/: standard output, standard error and other text sinks that never hold up the
// program.

#include <string_view>

namespace plat {

// Where the program's text output goes: standard output, standard error, a trace file.
// Writing never holds up the caller, however slowly (or not at all) the reader takes it.
class OutputSink {
  public:
    virtual ~OutputSink() = default;

    // Text the reader must get (lines, message boxes, results): kept in order and written as
    // soon as the reader takes it.
    virtual void Write(std::string_view text) = 0;

    // Text only worth showing now (progress): taken whole when everything before it has been
    // written, otherwise dropped. True when taken.
    virtual bool Offer(std::string_view text) = 0;
};

}  // namespace plat

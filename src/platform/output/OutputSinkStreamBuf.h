#pragma once

#include <array>
#include <streambuf>

#include "platform/output/OutputSink.h"

namespace plat {

// A stream buffer that hands what a std::ostream writes to an output sink as text that must
// arrive, at every flush and whenever its small buffer fills.
class OutputSinkStreamBuf : public std::streambuf {
  public:
    explicit OutputSinkStreamBuf(OutputSink& sink);
    ~OutputSinkStreamBuf() override;

  protected:
    int_type overflow(int_type ch) override;
    int sync() override;

  private:
    OutputSink& m_sink;
    std::array<char, 4096> m_buffer{};
};

}  // namespace plat

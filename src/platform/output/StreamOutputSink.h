#pragma once

#include <iosfwd>
#include <string_view>

#include "platform/output/OutputSink.h"

namespace plat {

// An output sink on a C++ stream, written at once. `readerBusy` stands for a reader that is
// not keeping up: offers are then dropped, as the real sink drops them.
class StreamOutputSink : public OutputSink {
  public:
    explicit StreamOutputSink(std::ostream& out);

    void Write(std::string_view text) override;
    bool Offer(std::string_view text) override;

    bool readerBusy = false;

  private:
    std::ostream& m_out;
};

}  // namespace plat

#pragma once

#include "platform/dialog/DialogHost.h"

namespace plat {

// Shows the wait cursor until the end of the scope, on every way out.
class WaitCursor {
  public:
    explicit WaitCursor(DialogHost& host) : m_host(host) { m_host.BeginWaitCursor(); }
    ~WaitCursor() { m_host.EndWaitCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

  private:
    DialogHost& m_host;
};

}  // namespace plat

#pragma once

#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "platform/output/OutputSink.h"

class CKVRT_UpdateDlg;
namespace plat {
class QtDialogHost;
}

// Interrupts (Ctrl-C, SIGTERM, SIGHUP) for the update window, acted on the way an operator
// would act, by the window's own buttons:
// - idle: "Done" closes the window (port closed, temporary folder removed);
// - waiting for the boot loader: "Cancel Update", then "Done";
// - once the transfer is due or under way: refused with a line on standard error; the transfer
//   finishes and the window stays, showing the result. Every other signal that would end or
//   suspend the process (Ctrl-\, Ctrl-Z, SIGUSR1, ...) is held then too, with a line each.
// An interrupt that comes while a message box or another window of the program is open waits
// until that is answered. Lives while the window runs; needs a QApplication.
class CWindowInterrupts {
  public:
    struct Hooks {
        // True once for every interrupt since the last call.
        std::function<bool()> takeInterrupt;
        // Called with true while the transfer runs, so that nothing that would end or
        // suspend the process cuts it short, and with false once it is over.
        std::function<void(bool)> holdTransfer;
        // What to say about each signal held since the last call, one sentence each.
        std::function<std::vector<std::string>()> takeHeld;
    };

    static constexpr int kPollMs = 100;

    CWindowInterrupts(CKVRT_UpdateDlg& window, plat::OutputSink& err, Hooks hooks);
    ~CWindowInterrupts();
    CWindowInterrupts(const CWindowInterrupts&) = delete;
    CWindowInterrupts& operator=(const CWindowInterrupts&) = delete;

    // One look: what came since the last one is acted on. The timer calls it every kPollMs.
    void Poll();

  private:
    // Holds the signals from the moment the boot loader answered (the tick that saw its start
    // byte) until the transfer is over; true while it runs.
    bool HoldWhileTransferring(plat::QtDialogHost& host);
    void HoldTransfer(bool hold);

    CKVRT_UpdateDlg& m_window;
    plat::OutputSink& m_err;
    const Hooks m_hooks;
    QTimer m_timer;
    bool m_bPending = false;  // an interrupt not acted on yet
    bool m_bTransferHeld = false;
    QPointer<plat::QtDialogHost> m_watchedHost;  // the host whose handlers we follow
};

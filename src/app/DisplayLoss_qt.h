#pragma once

#include <functional>
#include <string>

#include "platform/dialog/QtDialogHost_qt.h"
#include "platform/output/OutputSink.h"

class CKVRT_UpdateDlg;
namespace plat {
class DisplayLink;
}

// The update window when its display goes away (its X server ends, xkill or xdotool closes the
// connection, the session logs out): what was under way is finished without the window, and
// the process ends.
// - The firmware transfer runs to its end; the message that ends it goes to standard error.
// - A wait for the boot loader is cancelled as Cancel Update does (the Base's closing command).
// - The port, its lock and the temporary folder are given back, as with Done.
// The status is the update's, as with --headless: 0 updated, 1 failed or cut short, 3 the wait
// for the boot loader cancelled; 1 when no update was under way (the window is gone).
//
// The host finds the display gone wherever it would hand control to Qt (a transfer does so
// between pages). Where Qt finds it first (in its own loop: idle, waiting, a message box open),
// Qt ends the process with exit(); the same ending runs then, from exit(). Only a transfer cut
// short that way cannot be finished: it is said so.
//
// Lives while the window runs; one at a time.
class CDisplayLoss {
  public:
    // finishRun(status) gives back the temporary folder and writes out what is left of the
    // output; the process ends right after it with status.
    CDisplayLoss(CKVRT_UpdateDlg& window, plat::DisplayLink& link, plat::OutputSink& err,
                 std::function<void(int status)> finishRun);
    ~CDisplayLoss();
    CDisplayLoss(const CDisplayLoss&) = delete;
    CDisplayLoss& operator=(const CDisplayLoss&) = delete;

    // For the window's host.
    plat::DisplayLoss Hooks();

  private:
    void Gone();
    void Box(const std::string& caption, const std::string& text);
    void Say(const std::string& text);
    // The one ending, however the display was found gone.
    [[noreturn]] void Finish();
    static void AtExit();

    CKVRT_UpdateDlg& m_window;
    plat::DisplayLink& m_link;
    plat::OutputSink& m_err;
    std::function<void(int)> m_finishRun;
    bool m_updated = false;  // the success message came after the display had gone
    bool m_finishing = false;
};

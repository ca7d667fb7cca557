#include "app/DisplayLoss_qt.h"

#include <unistd.h>

#include <cstdlib>

#include "app/InterruptSignal.h"
#include "headless/HeadlessRunner.h"
#include "headless/VisibleText.h"
#include "platform/desktop/DisplayLink.h"
#include "res/ProductInfo.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

constexpr char kSuccessCaption[] = "Firmware Update Complete";

// The one that lives; exit() may come from anywhere.
CDisplayLoss* g_running = nullptr;

}  // namespace

CDisplayLoss::CDisplayLoss(CKVRT_UpdateDlg& window, plat::DisplayLink& link, plat::OutputSink& err,
                           std::function<void(int)> finishRun)
    : m_window(window), m_link(link), m_err(err), m_finishRun(std::move(finishRun)) {
    static const bool registered = std::atexit(&CDisplayLoss::AtExit) == 0;
    (void)registered;
    g_running = this;
}

CDisplayLoss::~CDisplayLoss() {
    if (g_running == this)
        g_running = nullptr;
}

plat::DisplayLoss CDisplayLoss::Hooks() {
    plat::DisplayLoss hooks;
    hooks.link = &m_link;
    hooks.gone = [this] { Gone(); };
    hooks.box = [this](const std::string& caption, const std::string& text) { Box(caption, text); };
    hooks.end = [this] { Finish(); };
    return hooks;
}

void CDisplayLoss::AtExit() {
    // Qt found the display gone first, in its own loop, and ends the process.
    if (g_running)
        g_running->Finish();
}

void CDisplayLoss::Say(const std::string& text) {
    m_err.Write("kvrt-update: " + text + "\n");
}

void CDisplayLoss::Gone() {
    // Found by the host while the transfer runs (the port open, no longer armed): it goes on.
    if (!m_finishing && m_window.m_bArmed == 0 && m_window.m_serial.GetPort() != -1)
        Say("The display has gone away: the firmware transfer goes on without the window.");
}

void CDisplayLoss::Box(const std::string& caption, const std::string& text) {
    if (caption == kSuccessCaption)
        m_updated = true;
    m_err.Write("[" + VisibleText(caption) + "]\n" + VisibleText(text) + "\n");
}

void CDisplayLoss::Finish() {
    if (m_finishing)
        ::_exit(CHeadlessRunner::kFailed);  // a second way out while the first still runs
    m_finishing = true;
    // Signals held while the transfer went on without the window, which said none of them.
    for (const std::string& text : CInterruptSignal::TakeHeld())
        Say(text);
    // The outcome is about to be known: nothing may end the process before it is told.
    CInterruptSignal::HoldUntilExit();

    auto* host = m_window.HasHost() ? dynamic_cast<plat::QtDialogHost*>(&m_window.host()) : nullptr;
    if (host) {
        host->LoseDisplay();
        // What the operator may not have read.
        if (const std::optional<plat::QtDialogHost::Box>& box = host->BoxShown())
            Box(box->caption, box->text);
        // What the window had posted itself: the boot loader's answer, a cancel.
        while (host->PumpOneMessage()) {
        }
    }

    int status = m_updated ? CHeadlessRunner::kUpdated : CHeadlessRunner::kFailed;
    if (m_window.m_bArmed == 1) {
        Say("The display has gone away: cancelling the update.");
        m_window.OnBeginUpdate();  // reads "Cancel Update"
        status = CHeadlessRunner::kStopped;
    } else if (m_window.m_serial.GetPort() != -1) {
        Say("The display has gone away in the middle of the firmware transfer, which could not "
            "go on without it: the " PRODUCT_NAME
            " may hold part of the new firmware. Put it into its firmware update mode and "
            "update it again.");
        m_window.ShutDownBaseLink();
        m_window.DeletePageFile();
        status = CHeadlessRunner::kFailed;
    } else if (!m_updated) {
        Say("The display has gone away: closing.");
    }
    if (host)
        m_window.OnCommand(plat::kIdCancel);  // "Done": the port and the test program's port
    m_finishRun(status);
    ::_exit(status);
}

#include "app/WindowInterrupts_qt.h"

#include <QAbstractButton>
#include <QApplication>

#include "platform/dialog/QtDialogHost_qt.h"
#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

constexpr char kRefusal[] =
    "kvrt-update: Interrupt ignored: the firmware transfer is under way and is not stopped, "
    "since a half-written module is worse than a finished one.\n";
constexpr char kCancelling[] = "kvrt-update: Interrupted: cancelling the update.\n";

// A click of the operator's: nothing when the button is disabled.
void Click(plat::QtDialogHost& host, int id) {
    if (auto* button = qobject_cast<QAbstractButton*>(host.control(id)))
        button->click();
}

}  // namespace

CWindowInterrupts::CWindowInterrupts(CKVRT_UpdateDlg& window, plat::OutputSink& err, Hooks hooks)
    : m_window(window), m_err(err), m_hooks(std::move(hooks)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start(kPollMs);
}

CWindowInterrupts::~CWindowInterrupts() {
    HoldTransfer(false);
}

void CWindowInterrupts::Poll() {
    if (m_hooks.takeInterrupt && m_hooks.takeInterrupt())
        m_bPending = true;
    if (!m_window.HasHost())
        return;
    auto* host = dynamic_cast<plat::QtDialogHost*>(&m_window.host());
    if (!host || host->ended())
        return;

    if (m_watchedHost != host) {
        // Every handler the window runs may be the one that saw the start byte.
        m_watchedHost = host;
        QObject::connect(host, &plat::QtDialogHost::handled, &m_timer,
                         [this, host] { HoldWhileTransferring(*host); });
    }
    const bool transfer = HoldWhileTransferring(*host);
    if (m_hooks.takeHeld) {
        for (const std::string& text : m_hooks.takeHeld())
            m_err.Write("kvrt-update: " + text + "\n");
    }
    if (!m_bPending)
        return;
    if (transfer && QApplication::activeModalWidget() == host) {
        m_bPending = false;
        m_err.Write(kRefusal);
        return;
    }
    // A message box or another window is open: its answer comes first.
    if (QApplication::activeModalWidget() != host)
        return;
    m_bPending = false;
    if (m_window.m_bArmed == 1) {
        m_err.Write(kCancelling);
        Click(*host, IDC_BEGIN_UPDATE);  // reads "Cancel Update" now
    }
    Click(*host, plat::kIdCancel);  // "Done"
}

bool CWindowInterrupts::HoldWhileTransferring(plat::QtDialogHost& host) {
    // The boot loader has answered, or its handler runs (with "Done" locked): the transfer.
    const bool transfer = m_window.m_bBootLoaderStarted == 1 ||
                          (m_window.m_bArmed == 0 && !host.IsDlgItemEnabled(plat::kIdCancel));
    HoldTransfer(transfer);
    return transfer;
}

void CWindowInterrupts::HoldTransfer(bool hold) {
    if (hold == m_bTransferHeld)
        return;
    m_bTransferHeld = hold;
    if (m_hooks.holdTransfer)
        m_hooks.holdTransfer(hold);
}

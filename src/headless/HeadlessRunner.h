#pragma once

// headless/: the command-line front end (--headless, --json, --list-ports) on the window's own
// logic.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "headless/JsonEventWriter.h"
#include "headless/ProgressLine.h"
#include "headless/RunPort.h"
#include "headless/RunReason.h"
#include "headless/RunRecord.h"
#include "platform/clock/TickClock.h"
#include "platform/dialog/HeadlessDialogHost.h"
#include "platform/output/OutputSink.h"

class CKVRT_UpdateDlg;

// Runs one update without a window: the main window's own logic on the headless host, with
// "Begin Update" pressed once after start-up. Every message box (caption and text as they
// stand) and every status line goes to the output as it appears, the page transfer as a
// progress line. The outcome is read from the window's state, never from its words, into
// the run's record, which ends the output: as the result line with --json, else as one
// summary line.
class CHeadlessRunner {
  public:
    enum ExitStatus {
        kUpdated = 0,   // the success message was shown
        kFailed = 1,    // the update began and failed
        kNotBegun = 2,  // Begin Update disabled, port not opened, firmware not read or converted
        kStopped = 3,   // stopped while waiting for the boot loader (time-out or interrupt)
    };

    struct Options {
        bool terminal = false;  // the output is a terminal: progress rewritten in place
        std::optional<uint32_t> waitTimeoutMs;  // for the boot loader; nullopt: no limit
        // True once for every interrupt the operator gave (Ctrl-C) since the last call.
        std::function<bool()> takeInterrupt;
        // Called with true once the boot loader answered, so that nothing that would end or
        // suspend the process (Ctrl-\, Ctrl-Z, SIGUSR1, ...) cuts the transfer short, and with
        // false once the update's result is known.
        std::function<void(bool)> holdTransfer;
        // What to say about each signal held since the last call, one sentence each.
        std::function<std::vector<std::string>()> takeHeld;
        std::string appName = "kvrt-update";  // caption of boxes that have none
        // The port of this run. Without one nothing begins: the window's fallback to the
        // first port is for an operator who sees which port is selected.
        CRunPort port = CRunPort::ForHeadless(-1, -1, std::nullopt);
        // Events as JSON lines (CJsonEventWriter) instead of text for a person.
        bool json = false;
        // Every folder a firmware release was looked for in, in order (each ending in '/',
        // empty for the working folder); when none is given, the window's own folder.
        std::vector<std::string> firmwarePlaces;
        // Text for a person, but only the summary line and what went wrong.
        bool quiet = false;
        // What is known of the run before the window starts: its start (else the start of
        // Run), the device as named, the firmware release. The rest is filled in as it
        // happens.
        CRunRecord record;
    };

    CHeadlessRunner(plat::TickClock& clock, plat::OutputSink& out, Options options);

    // Starts the window, runs the update and closes the window with "Done". Returns the
    // exit status.
    int Run(CKVRT_UpdateDlg& window);

    // What happened, complete once Run has returned.
    const CRunRecord& Record() const { return m_record; }

  private:
    int Update();
    // What the operator is told when no folder looked in holds a firmware description.
    std::string FirmwareHint() const;
    // Returns status, keeping why the run ended for the record.
    int End(int status, RunReason reason);
    // Why the window's update did not succeed, as it tells.
    RunReason WindowReason() const;
    // A line for a person that --quiet leaves out.
    void Say(const std::string& text);
    void Close();
    bool TransferRunning() const;
    bool TakeInterrupt();
    bool AnswerWaiting();
    void OnMessageBox(const plat::HeadlessDialogHost::MessageBoxRecord& box);
    void OnTextChanged(int id, const std::string& text);
    // A line of output; while the progress line is counting it waits for the next event, so
    // that the transfer's last progress state comes before the result.
    void Line(const std::string& text);
    // A line the run itself says; with --json a "note".
    void Note(const std::string& text);
    // The same, written at once even while the progress line is counting.
    void NoteNow(const std::string& text);
    // With --json: a "page" event for every page accepted since the last call.
    void ReportAcceptedPages();
    // Completes the record from the window and writes it out.
    int Finish(int status);
    void RecordWindow();
    void FlushLines();
    void RefuseInterrupt();
    // From the boot loader's answer on, interrupts and held signals are refused.
    void GuardTransfer();
    void HoldTransfer(bool hold);
    // Says each signal held since the last look.
    void ReportHeld();
    std::string SelectedPort() const;
    int SelectedPortNumber() const;  // -1: none

    plat::TickClock& m_clock;
    plat::OutputSink& m_out;
    const Options m_options;
    CProgressLine m_progress;
    CRunRecord m_record;
    CJsonEventWriter m_json;
    RunReason m_reason = RunReason::kNone;
    int m_nPages = 0;          // pages of the transfer, once it shows them
    int m_nPagesReported = 0;  // pages accepted and reported as events

    CKVRT_UpdateDlg* m_window = nullptr;
    plat::HeadlessDialogHost* m_host = nullptr;
    bool m_bInClick = false;  // a click of ours is being handled
    bool m_bBegun = false;    // Begin Update armed the wait
    bool m_bTransferSeen = false;
    bool m_bProgressCounting = false;
    bool m_bTransferHeld = false;
    std::optional<uint32_t> m_answerWaitingSince;
    static constexpr uint32_t kAnswerGraceMs = 1000;
    std::vector<std::string> m_pending;
};

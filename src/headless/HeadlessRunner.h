#pragma once

// headless/: the command-line front end (--headless, --json, --list-ports) on the window's own
// logic.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "headless/JsonEventWriter.h"
#include "headless/ProgressLine.h"
#include "headless/ReleaseDigest.h"
#include "headless/RunPort.h"
#include "headless/RunReason.h"
#include "headless/RunRecord.h"
#include "headless/StationRecord.h"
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
//
// As a station it presses Begin Update again each time an update has ended, in the same
// window, until it is stopped: each module gets the window's own update and a record of its
// own, and the station's record ends the output (the summary line with --json, else a
// table and one line).
class CHeadlessRunner {
  public:
    enum ExitStatus {
        kUpdated = 0,   // the success message was shown
        kFailed = 1,    // the update began and failed
        kNotBegun = 2,  // Begin Update disabled, port not opened, firmware not read or converted
        kStopped = 3,   // stopped while waiting for the boot loader (time-out or interrupt)
    };

    // A signal held during a transfer, as the operator is told of it.
    struct HeldSignal {
        std::string text;
        bool ends = true;  // it would have ended the process (not a suspend)
    };

    // One module after another (--station).
    struct Station {
        std::optional<int> count;    // end once this many modules were updated
        bool stopOnFailure = false;  // end at the first module that failed
    };

    struct Options {
        bool terminal = false;  // the output is a terminal: progress rewritten in place
        std::optional<uint32_t> waitTimeoutMs;  // for the boot loader; nullopt: no limit
        // True once for every interrupt the operator gave (Ctrl-C) since the last call.
        std::function<bool()> takeInterrupt;
        // Called with true once the boot loader answered, so that nothing that would end or
        // suspend the process (Ctrl-\, Ctrl-Z, SIGUSR1, ...) cuts the transfer short, and in a
        // station with false once that module's update has ended.
        std::function<void(bool)> holdTransfer;
        // Called once the run's result is known (a station's: once it has ended): from then
        // on nothing may change the exit status that reports it.
        std::function<void()> resultKnown;
        // Each signal held since the last call.
        std::function<std::vector<HeldSignal>()> takeHeld;
        // A station's port is kept from one module to the next; this gives it up, before the
        // last line is written.
        std::function<void()> releasePort;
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
        // Set: run as a station.
        std::optional<Station> station;
    };

    CHeadlessRunner(plat::TickClock& clock, plat::OutputSink& out, Options options);

    // Starts the window, runs the update and closes the window with "Done". Returns the
    // exit status.
    int Run(CKVRT_UpdateDlg& window);

    // What happened, complete once Run has returned; in a station, its last module.
    const CRunRecord& Record() const { return m_record; }
    // A station's record, complete once Run has returned; null for a single update.
    const CStationRecord* StationRecord() const { return m_station ? &*m_station : nullptr; }

  private:
    int Update();
    // Why the update cannot begin (said, and kept for the record), before anything is opened;
    // nullopt when it can.
    std::optional<int> RefuseToBegin();
    // Names the port the update uses.
    void ReportPort();
    // Presses Begin Update and waits for the module, for its update to end, or for a reason
    // to cancel; the exit status of that update.
    int BeginAndWait();
    void AnnounceWait();
    // The station: modules until it ends; its exit status.
    int RunStation();
    // One module after another until the station ends; why it ended.
    std::pair<CStationRecord::EndedBy, RunReason> RunModules();
    // The next round of the station begins: a record of its own, nothing of the last one
    // left.
    void BeginModule();
    // The transfer's signal hold ends; what came during its last stretch is said.
    void EndTransferHold();
    void ResultKnown();
    // Presses a button of the window as the operator would.
    void Press(int id);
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
    // The run's port, as far as the run was given one.
    void RecordPort(CRunRecord& record) const;
    // Writes the station's record: the summary line with --json, else a table and a line.
    void FinishStation();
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
    CRunRecord m_record;       // in a station, the module's in play
    uint32_t m_startTick = 0;  // of the run: events are stamped from here
    CJsonEventWriter m_json;
    std::optional<CStationRecord> m_station;
    CReleaseDigest m_releaseAtStart;  // the station's release, as it began
    RunReason m_reason = RunReason::kNone;
    // What one update has seen so far: a station's next module begins with all of it anew.
    struct Round {
        int nPages = 0;             // pages of the transfer, once it shows them
        int nPagesReported = 0;     // pages accepted and reported as events
        bool bBegun = false;        // Begin Update armed the wait
        bool bModuleBegan = false;  // the boot loader answered: a module is being updated
        bool bTransferSeen = false;
        bool bProgressCounting = false;
        std::optional<uint32_t> answerWaitingSince;
    };
    Round m_round;

    CKVRT_UpdateDlg* m_window = nullptr;
    plat::HeadlessDialogHost* m_host = nullptr;
    bool m_bInClick = false;         // a click of ours is being handled
    bool m_bEndAfterModule = false;  // a signal came during the transfer: the station ends
    bool m_bTransferHeld = false;
    static constexpr uint32_t kAnswerGraceMs = 1000;
    std::vector<std::string> m_pending;
};

#include "headless/HeadlessRunner.h"

#include <cstdio>
#include <tuple>

#include "headless/VisibleText.h"
#include "res/ProductInfo.h"
#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

constexpr char kCancelText[] = "Cancel Update";

// The status lines of the window, in the order an operator reads them.
bool IsStatusLine(int id) {
    switch (id) {
        case IDC_FIRMWARE_FILE:
        case IDC_FIRMWARE_VERSION:
        case IDC_BOOTLOADER_VERSION:
        case IDC_RESULT:
        case IDC_STEP_TEXT:
            return true;
        default:
            return false;
    }
}

std::string Seconds(uint32_t ms) {
    char text[32];
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%u s", ms / 1000);
    else
        std::snprintf(text, sizeof text, "%.3g s", ms / 1000.0);
    return text;
}

// A folder as the operator reads it: the working folder has no path of its own.
std::string FolderName(const std::string& folder) {
    return folder.empty() ? std::string("the working folder") : folder;
}

// The window's own instructions for putting a module into its firmware update mode: the line
// that says so (without its bullet) and the steps under it. Empty when the instructions have
// none.
std::string UpdateModeSteps(const std::string& instructions) {
    std::string steps;
    bool inside = false;
    size_t start = 0;
    for (size_t end; start < instructions.size(); start = end + 1) {
        end = instructions.find('\n', start);
        if (end == std::string::npos)
            end = instructions.size();
        const std::string line = instructions.substr(start, end - start);
        const size_t text = line.find_first_not_of(' ');
        if (!inside) {
            if (line.find("firmware update mode:") == std::string::npos)
                continue;
            inside = true;
            steps = line.substr(line.find_first_not_of(" -"));
        } else if (text != std::string::npos && line.compare(text, 2, "--") == 0) {
            steps += "\n" + line;
        } else {
            break;
        }
    }
    return steps;
}

constexpr char kEndsAfterModule[] = " The station ends after this module.";

}  // namespace

CHeadlessRunner::CHeadlessRunner(plat::TickClock& clock, plat::OutputSink& out, Options options)
    : m_clock(clock),
      m_out(out),
      m_options(std::move(options)),
      m_progress(out, m_options.terminal),
      m_record(m_options.record),
      m_json(out, [this] { return m_clock.GetTickCount() - m_startTick; }) {}

int CHeadlessRunner::Run(CKVRT_UpdateDlg& window) {
    plat::HeadlessDialogHost host(window, m_clock, m_options.appName);
    m_window = &window;
    m_host = &host;
    host.onMessageBox = [this](const plat::HeadlessDialogHost::MessageBoxRecord& box) {
        OnMessageBox(box);
        return plat::kIdOk;
    };
    host.onTextChanged = [this](int id, const std::string& text) { OnTextChanged(id, text); };

    if (!m_record.Started())
        m_record.Start(m_clock.GetTickCount(), 0);
    m_startTick = m_record.StartTick();
    host.Create();
    int status;
    if (m_options.station) {
        status = RunStation();
    } else {
        status = Update();
        ResultKnown();
        Close();
        Finish(status);
    }
    m_host = nullptr;
    m_window = nullptr;
    return status;
}

void CHeadlessRunner::ResultKnown() {
    // What came during the transfer's last stretch is said, and from here on nothing may
    // change the status that reports it.
    if (m_bTransferHeld)
        ReportHeld();
    m_bTransferHeld = false;
    if (m_options.resultKnown)
        m_options.resultKnown();
}

void CHeadlessRunner::EndTransferHold() {
    if (!m_bTransferHeld)
        return;
    ReportHeld();
    HoldTransfer(false);
}

void CHeadlessRunner::Press(int id) {
    m_bInClick = true;
    m_host->Click(id);
    m_bInClick = false;
}

std::string CHeadlessRunner::FirmwareHint() const {
    std::vector<std::string> places = m_options.firmwarePlaces;
    if (places.empty())
        places.push_back(m_window->m_strProgramDir);
    std::string text = "Firmware is looked for in ";
    for (size_t i = 0; i < places.size(); ++i)
        text += (i == 0 ? "" : ", then ") + FolderName(places[i]);
    // The window's folder is where its message said the description should be.
    const std::string where = places.size() == 1 ? std::string("there")
                                                 : "into " + FolderName(m_window->m_strProgramDir) +
                                                       " or another of them";
    return text + ": put " DESCRIPTION_FILE_NAME " and its firmware file " + where +
           ", or name their folder with --firmware-dir DIR.";
}

int CHeadlessRunner::Update() {
    if (TakeInterrupt()) {
        Note("Interrupted before the update began.");
        return End(kStopped, RunReason::kCancelled);
    }
    if (const std::optional<int> refused = RefuseToBegin())
        return *refused;
    ReportPort();
    return BeginAndWait();
}

std::optional<int> CHeadlessRunner::RefuseToBegin() {
    const plat::HeadlessDialogHost& host = *m_host;
    // The window's message names the file; an operator without the window also needs to
    // know how to point the program at a release elsewhere.
    if (m_window->m_updateEnd == UpdateEnd::kNoDescription)
        Note(FirmwareHint());
    const int port = m_options.port.Number();
    if (port == -1) {
        Note(m_options.port.Refusal());
        return End(kNotBegun, m_options.port.Reason());
    }
    // The window offers the 22 lowest ports, and its list is its own: the port the run was
    // given must be the one it selected, device and all.
    if (SelectedPortNumber() != port ||
        m_window->PortEntryOf(port).device != m_options.port.Usable().front().device) {
        Note("The update cannot begin: COM" + std::to_string(port) +
             " is not among the serial ports offered now. Nothing was sent. See --list-ports "
             "for the ports there are.");
        return End(kNotBegun, RunReason::kPortMissing);
    }
    const plat::HeadlessDialogHost::Control& begin = host.control(IDC_BEGIN_UPDATE);
    if (!begin.enabled || !begin.visible) {
        Note("The update cannot begin: Begin Update is disabled (see the messages above).");
        // Begin Update waits for a description, its firmware file and a port.
        const RunReason why = WindowReason();
        return End(kNotBegun, why == RunReason::kNone ? RunReason::kPortMissing : why);
    }
    return std::nullopt;
}

void CHeadlessRunner::ReportPort() {
    if (m_options.json) {
        const int port = SelectedPortNumber();
        const plat::PortEntry& entry = m_window->PortEntryOf(port);
        // The device as the operator named it, as the record names it.
        m_json.Port(port, m_record.device.empty() ? entry.device : m_record.device,
                    entry.description);
    } else {
        Say("Using serial port " + SelectedPort());
    }
}

int CHeadlessRunner::BeginAndWait() {
    plat::HeadlessDialogHost& host = *m_host;
    const size_t boxesBefore = host.messageBoxes().size();
    Press(IDC_BEGIN_UPDATE);
    const bool boxDuringBegin = host.messageBoxes().size() > boxesBefore;
    if (m_window->m_bArmed != 1 || host.control(IDC_BEGIN_UPDATE).text != kCancelText)
        return End(kNotBegun, WindowReason());
    m_round.bBegun = true;
    if (m_window->m_serial.IsDeviceGone()) {
        // Every write of the set-up went nowhere: the Base never heard it.
        Note("The update cannot begin: the connection to serial port COM" +
             std::to_string(m_window->m_serial.GetPort()) +
             " was lost while the Base was being set up.");
        Press(IDC_BEGIN_UPDATE);
        return End(kNotBegun, RunReason::kBaseLost);
    }
    if (boxDuringBegin) {
        // Armed, yet Begin Update has reported a failure (its conversion): the window's own
        // posted message cancels, and nothing is waited for.
        host.RunModal([&] { return m_window->m_bArmed != 1; });
        return End(kNotBegun, WindowReason());
    }
    // The page file holds what Begin Update read just now; in a station that must be the
    // image every module before got, whatever was put in the file's place since the look
    // before Begin Update.
    if (m_station && m_window->m_strFirmwareSha256 != m_releaseAtStart.imageSha256()) {
        Note("The firmware file " + m_window->m_strFirmwareFile +
             " changed since the station began (its SHA-256 is now " +
             m_window->m_strFirmwareSha256 +
             "). The station stops, so that every module of the batch gets the same "
             "firmware: start it again to send the release as it is now.");
        Press(IDC_BEGIN_UPDATE);
        return End(kNotBegun, RunReason::kReleaseChanged);
    }

    AnnounceWait();
    const uint32_t armedAt = m_clock.GetTickCount();
    std::string cancelReason;
    RunReason cancelledBy = RunReason::kCancelled;
    const std::string then = m_station ? ": the station ends." : ": cancelling the update.";
    host.RunModal([&] {
        if (m_window->m_bBootLoaderStarted == 1) {
            // The transfer is due: it is not stopped any more.
            m_round.bModuleBegan = true;
            GuardTransfer();
            return false;
        }
        if (m_window->m_bArmed != 1)
            return true;  // the update is over, one way or another
        if (TakeInterrupt()) {
            cancelReason = "Interrupted" + then;
            return true;
        }
        if (m_options.waitTimeoutMs &&
            m_clock.GetTickCount() - armedAt >= *m_options.waitTimeoutMs && !AnswerWaiting()) {
            cancelReason = (m_station ? "No module within " : "No boot loader within ") +
                           Seconds(*m_options.waitTimeoutMs) + then;
            cancelledBy = RunReason::kNoBootLoader;
            return true;
        }
        return false;
    });

    if (!cancelReason.empty()) {
        Note(cancelReason);
        // The operator's own way out: the same button, now reading "Cancel Update".
        Press(IDC_BEGIN_UPDATE);
        return End(kStopped, cancelledBy);
    }
    if (m_window->m_updateEnd == UpdateEnd::kUpdated)
        return End(kUpdated, RunReason::kNone);
    return End(kFailed, WindowReason());
}

void CHeadlessRunner::AnnounceWait() {
    if (m_options.json) {
        m_json.Waiting(m_options.waitTimeoutMs);
        return;
    }
    if (!m_station) {
        Say("Waiting for the " PRODUCT_NAME
            "'s boot loader: put the module into its firmware update mode now.");
        return;
    }
    // In the window's own words: the operator at a bench has no window to read them in.
    const std::string steps = UpdateModeSteps(m_host->control(IDC_INSTRUCTIONS).text);
    Say("Station ready for module " + std::to_string(m_record.module) + ". " +
        (steps.empty() ? std::string("Put the next module into its firmware update mode.")
                       : steps) +
        "\nCtrl-C ends the station.");
}

int CHeadlessRunner::RunStation() {
    RecordPort(m_record);
    // The release as the window found it when the station began (a demonstration's is made
    // only for the window).
    if (!m_window->m_strFirmwareFile.empty()) {
        const std::string expected = m_record.firmware.expectedSha256;
        m_record.firmware = CRunRecord::ReleaseFirmware(m_window->m_strProgramDir);
        m_record.firmware.expectedSha256 = expected;
    }
    m_station.emplace(m_record);
    CStationRecord::EndedBy endedBy = CStationRecord::EndedBy::kError;
    RunReason why = RunReason::kNone;
    if (TakeInterrupt()) {
        Note("Interrupted before the station began.");
        endedBy = CStationRecord::EndedBy::kInterrupt;
    } else if (RefuseToBegin()) {
        why = m_reason;
    } else {
        ReportPort();
        // The release every module of this station is to get.
        m_releaseAtStart =
            CReleaseDigest::Of(m_window->m_strProgramDir, m_window->m_strFirmwareFile);
        std::tie(endedBy, why) = RunModules();
    }
    m_json.SetModule(0);
    ResultKnown();
    Close();
    if (m_options.releasePort)
        m_options.releasePort();
    m_station->End(m_clock.GetTickCount(), endedBy, why);
    FinishStation();
    return m_station->ExitStatus();
}

std::pair<CStationRecord::EndedBy, RunReason> CHeadlessRunner::RunModules() {
    using EndedBy = CStationRecord::EndedBy;
    for (;;) {
        if (TakeInterrupt()) {
            Note("Interrupted: the station ends.");
            return {EndedBy::kInterrupt, RunReason::kNone};
        }
        const std::string change =
            CReleaseDigest::Of(m_window->m_strProgramDir, m_window->m_strFirmwareFile)
                .ChangeFrom(m_releaseAtStart);
        if (!change.empty()) {
            Note("The firmware release changed since the station began: " + change +
                 ". The station stops, so that every module of the batch gets the same "
                 "firmware: start it again to send the release as it is now.");
            return {EndedBy::kError, RunReason::kReleaseChanged};
        }
        BeginModule();
        const int status = BeginAndWait();
        if (!m_round.bModuleBegan) {
            // No module came, or none could: this round is no module of the station.
            if (status == kStopped)
                return {m_reason == RunReason::kNoBootLoader ? EndedBy::kWaitTimeout
                                                             : EndedBy::kInterrupt,
                        RunReason::kNone};
            return {EndedBy::kError, m_reason};
        }
        EndTransferHold();
        Finish(status);
        m_station->AddModule(m_record);
        m_json.SetModule(0);
        if (status != kUpdated && m_options.station->stopOnFailure)
            return {EndedBy::kFailure, RunReason::kNone};
        if (m_options.station->count && m_station->Updated() >= *m_options.station->count)
            return {EndedBy::kCount, RunReason::kNone};
        if (m_bEndAfterModule)
            return {EndedBy::kInterrupt, RunReason::kNone};
    }
}

void CHeadlessRunner::BeginModule() {
    m_record = m_station->NextModule(m_clock.GetTickCount());
    m_json.SetModule(m_record.module);
    m_reason = RunReason::kNone;
    m_round = {};
    FlushLines();
    m_progress.NewTransfer();
}

int CHeadlessRunner::End(int status, RunReason reason) {
    m_reason = reason;
    return status;
}

RunReason CHeadlessRunner::WindowReason() const {
    return RunReasonOf(m_window->m_updateEnd);
}

void CHeadlessRunner::Say(const std::string& text) {
    if (!m_options.quiet)
        Line(text);
}

void CHeadlessRunner::Close() {
    FlushLines();
    m_progress.Break();
    if (!m_host->ended())
        Press(plat::kIdCancel);  // "Done"
    m_host->Destroy();
}

bool CHeadlessRunner::TransferRunning() const {
    // Inside the boot loader handler: the window is no longer armed, and it has locked
    // Begin Update, which stays enabled while idle and while waiting.
    return m_round.bBegun && !m_bInClick && m_window->m_bArmed == 0 &&
           !m_host->control(IDC_BEGIN_UPDATE).enabled;
}

bool CHeadlessRunner::AnswerWaiting() {
    // An answer already waiting when the time is up is taken, however late we look (a
    // stopped process, a loaded machine): the window's next tick reads it. Bytes that keep
    // coming without the start byte (noise) put the end off only by a short grace.
    if (m_window->m_serial.BytesAvailable() == 0)
        return false;
    const uint32_t now = m_clock.GetTickCount();
    if (!m_round.answerWaitingSince)
        m_round.answerWaitingSince = now;
    return now - *m_round.answerWaitingSince < kAnswerGraceMs;
}

bool CHeadlessRunner::TakeInterrupt() {
    return m_options.takeInterrupt && m_options.takeInterrupt();
}

void CHeadlessRunner::GuardTransfer() {
    HoldTransfer(true);
    if (TakeInterrupt())
        RefuseInterrupt();
    ReportHeld();
}

void CHeadlessRunner::HoldTransfer(bool hold) {
    if (hold == m_bTransferHeld)
        return;
    m_bTransferHeld = hold;
    if (m_options.holdTransfer)
        m_options.holdTransfer(hold);
}

void CHeadlessRunner::ReportHeld() {
    if (!m_options.takeHeld)
        return;
    for (const HeldSignal& held : m_options.takeHeld()) {
        FlushLines();
        m_progress.Break();
        // A signal that would have ended the program ends the station once it may.
        const bool endsStation = m_station && held.ends;
        if (endsStation)
            m_bEndAfterModule = true;
        NoteNow(held.text + (endsStation ? kEndsAfterModule : ""));
    }
}

void CHeadlessRunner::RefuseInterrupt() {
    FlushLines();
    m_progress.Break();
    if (m_station)
        m_bEndAfterModule = true;
    NoteNow(std::string("Interrupt ignored: the firmware transfer is under way and is not "
                        "stopped, since a half-written module is worse than a finished one.") +
            (m_station ? kEndsAfterModule : ""));
}

void CHeadlessRunner::OnMessageBox(const plat::HeadlessDialogHost::MessageBoxRecord& box) {
    if (TransferRunning())
        m_round.bTransferSeen = true;
    const bool success = m_window->m_updateEnd == UpdateEnd::kUpdated;
    if (success && m_round.bProgressCounting)
        m_progress.Complete(m_clock.GetTickCount());
    if (m_options.json) {
        ReportAcceptedPages();
        m_json.MessageBox(box.caption, box.text);
        return;
    }
    m_round.bProgressCounting = false;
    FlushLines();
    m_progress.Break();
    // Every other box tells what went wrong.
    if (success && m_options.quiet)
        return;
    m_out.Write("[" + VisibleText(box.caption) + "]\n" + VisibleText(box.text) + "\n");
}

void CHeadlessRunner::OnTextChanged(int id, const std::string& text) {
    const bool transfer = TransferRunning();
    if (transfer) {
        m_round.bTransferSeen = true;
        GuardTransfer();
    }
    if (id == IDC_PROGRESS) {
        int page = 0, pages = 0;
        if (std::sscanf(text.c_str(), "Sending firmware page %d of %d", &page, &pages) == 2) {
            m_round.nPages = pages;
            if (m_options.json) {
                ReportAcceptedPages();
                return;
            }
            if (m_options.quiet)
                return;
            FlushLines();
            m_round.bProgressCounting = true;
            m_progress.Update(page, pages, m_clock.GetTickCount());
            return;
        }
    } else if (!IsStatusLine(id)) {
        return;
    }
    if (text.empty())
        return;
    if (!m_options.json) {
        Say(text);
        return;
    }
    ReportAcceptedPages();
    if (id == IDC_BOOTLOADER_VERSION) {
        const size_t equals = text.find("=  ");
        m_json.BootLoader(equals == std::string::npos ? text : text.substr(equals + 3));
    } else {
        m_json.Status(text);
    }
}

void CHeadlessRunner::Note(const std::string& text) {
    if (m_options.json)
        m_json.Note(text);
    else
        Line(text);
}

void CHeadlessRunner::NoteNow(const std::string& text) {
    if (m_options.json)
        m_json.Note(text);
    else
        m_out.Write(text + "\n");
}

void CHeadlessRunner::ReportAcceptedPages() {
    for (; m_round.nPagesReported < m_window->m_nPagesAccepted; ++m_round.nPagesReported) {
        const bool last = m_round.nPagesReported + 1 == m_window->m_nPagesAccepted;
        m_json.Page(m_round.nPagesReported + 1, m_round.nPages,
                    last ? m_window->m_nLastPageResends : 0);
    }
}

int CHeadlessRunner::Finish(int status) {
    static const char* const kOutcomes[] = {"updated", "failed", "not-begun", "stopped"};
    RecordWindow();
    m_record.End(m_clock.GetTickCount(), kOutcomes[status], status, m_reason);
    if (m_options.json) {
        ReportAcceptedPages();
        m_json.Result(m_record);
    } else {
        FlushLines();
        m_progress.Break();
        m_out.Write(m_record.SummaryLine() + "\n");
    }
    return status;
}

void CHeadlessRunner::FinishStation() {
    if (m_options.json) {
        m_json.Summary(*m_station);
        return;
    }
    FlushLines();
    m_progress.Break();
    std::string text;
    for (const std::string& line : m_station->Table())
        text += line + "\n";
    m_out.Write(text + m_station->SummaryLine() + "\n");
}

void CHeadlessRunner::RecordPort(CRunRecord& r) const {
    const int port = m_options.port.Number();
    if (port != -1) {
        r.com = port;
        if (r.device.empty())
            r.device = m_options.port.Usable().front().device;
    }
}

void CHeadlessRunner::RecordWindow() {
    CRunRecord& r = m_record;
    const CKVRT_UpdateDlg& w = *m_window;
    RecordPort(r);
    // Only an open that was tried knows the device it reached.
    if (!w.m_serial.LastOpen().device.empty())
        r.deviceResolved = w.m_serial.LastOpen().device;
    if (!w.m_strFirmwareFile.empty()) {
        r.firmware.file = w.m_strFirmwareFile;
        r.firmware.version = w.m_strFirmwareVersion;
    }
    // What Begin Update read: the image that went into the page file, or the one refused.
    if (w.m_nFirmwareBytes >= 0) {
        r.firmware.bytes = w.m_nFirmwareBytes;
        r.firmware.sha256 = w.m_strFirmwareSha256;
    }
    if (!w.m_strExpectedSha256.empty())
        r.firmware.expectedSha256 = w.m_strExpectedSha256;
    if (w.m_strBootLoaderReply)
        r.bootLoader = w.m_strBootLoaderReply;
    if (w.m_nPagesTotal >= 0)
        r.pagesTotal = w.m_nPagesTotal;
    r.pagesSent = w.m_nPagesAccepted;
    r.resends = w.m_nResends;
}

void CHeadlessRunner::Line(const std::string& text) {
    if (m_round.bProgressCounting) {
        m_pending.push_back(VisibleText(text));
        return;
    }
    m_progress.Break();
    m_out.Write(VisibleText(text) + "\n");
}

void CHeadlessRunner::FlushLines() {
    if (m_pending.empty())
        return;
    m_progress.Break();
    std::string lines;
    for (const std::string& line : m_pending)
        lines += line + '\n';
    m_out.Write(lines);
    m_pending.clear();
}

int CHeadlessRunner::SelectedPortNumber() const {
    const int id = m_host->GetCheckedRadioButton(IDC_COM1, IDC_COM22);
    return id == 0 ? -1 : m_window->m_portNumbers[id - IDC_COM1];
}

std::string CHeadlessRunner::SelectedPort() const {
    const int id = m_host->GetCheckedRadioButton(IDC_COM1, IDC_COM22);
    if (id == 0)
        return "(none)";
    const plat::HeadlessDialogHost::Control& button = m_host->control(id);
    // The tooltip: the device path, and its description on a second line.
    std::string where = button.toolTip;
    for (size_t pos = where.find('\n'); pos != std::string::npos; pos = where.find('\n', pos))
        where.replace(pos, 1, ", ");
    return where.empty() ? button.text : button.text + " (" + where + ")";
}

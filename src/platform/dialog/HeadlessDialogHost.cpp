/*
 * Keeps each template control as a plain record and acts on that record wherever a real host would
 * touch a widget, so tests can read back what the window logic did. Create fills the records and
 * runs OnInitDialog. Message boxes, shell opens and modal children are logged, and observers may
 * answer them. Posted messages from the base and timers, kept as next-due ticks, go through
 * DispatchOne. RunModal, RunFor, DispatchPending and PumpOneMessage all build on it, sleeping on
 * the TickClock when nothing is due. Find and control throw std::out_of_range for unknown ids.
 */
#include "platform/dialog/HeadlessDialogHost.h"

#include <algorithm>
#include <stdexcept>

namespace plat {
namespace {

// Outer frame around the client area (borders and caption), for window placement.
constexpr int kFrameX = 8;
constexpr int kFrameY = 31;

// Compares tick counts across wrap-around through the signed difference: with due 0xFFFFFFF0 and
// now 5 the difference is 21, so the timer is due.
bool IsDue(uint32_t now, uint32_t due) {
    return static_cast<int32_t>(now - due) >= 0;
}

}  // namespace

HeadlessDialogHost::HeadlessDialogHost(Dialog& dialog, TickClock& clock, std::string appName)
    : DialogHostBase(dialog, std::move(appName)), m_clock(clock) {}

HeadlessDialogHost::~HeadlessDialogHost() {
    Destroy();
}

void HeadlessDialogHost::Create() {
    const DialogTemplate& t = dialog().Template();
    m_title = t.caption;
    // The window rectangle is the client size plus the outer frame, placed at the origin;
    // MoveWindow later keeps this size.
    m_window = Rect{0, 0, DluToPxX(t.cx) + kFrameX, DluToPxY(t.cy) + kFrameY};
    // order counts from 1, so the third control with id -1 is kept under key -3.
    int order = 0;
    for (const ControlTemplate& ct : t.controls) {
        ++order;
        // Unaddressed controls (id -1) are kept under a negative key of their own.
        int key = ct.id == -1 ? -order : ct.id;
        Control c;
        c.tmpl = ct;
        c.text = ct.text;
        c.visible = (ct.style & kStyleHidden) == 0;
        c.rect = DluRectToPx(ct.x, ct.y, ct.cx, ct.cy);
        m_controls[key] = c;
        // Lists every radio button of the window for Click, whatever group it starts or belongs
        // to.
        if (ct.kind == ControlKind::RadioButton)
            m_radioOrder.push_back(key);
    }
    // The host is attached before OnInitDialog runs.
    Attach();
    dialog().OnInitDialog();
}

void HeadlessDialogHost::Destroy() {
    Detach();
}

const ControlTemplate* HeadlessDialogHost::TemplateOf(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second.tmpl;
}

bool HeadlessDialogHost::IsDlgItemUsable(int id) {
    auto it = m_controls.find(id);
    return it != m_controls.end() && it->second.visible && it->second.enabled;
}

void HeadlessDialogHost::Repaint() {
    RepaintNow();
}

HeadlessDialogHost::Control& HeadlessDialogHost::Find(int id) {
    auto it = m_controls.find(id);
    if (it == m_controls.end())
        throw std::out_of_range("no control " + std::to_string(id));
    return it->second;
}

const HeadlessDialogHost::Control& HeadlessDialogHost::control(int id) const {
    auto it = m_controls.find(id);
    if (it == m_controls.end())
        throw std::out_of_range("no control " + std::to_string(id));
    return it->second;
}

void HeadlessDialogHost::SetDlgItemText(int id, const std::string& text) {
    Control& c = Find(id);
    // onTextChanged fires only when the text differs, so setting the same text twice reports once.
    bool changed = c.text != text;
    c.text = text;
    if (changed && onTextChanged)
        onTextChanged(id, text);
}

std::string HeadlessDialogHost::GetDlgItemText(int id) {
    return Find(id).text;
}
void HeadlessDialogHost::EnableDlgItem(int id, bool enable) {
    Find(id).enabled = enable;
}
bool HeadlessDialogHost::IsDlgItemEnabled(int id) {
    return Find(id).enabled;
}
void HeadlessDialogHost::ShowDlgItem(int id, bool show) {
    Find(id).visible = show;
}
bool HeadlessDialogHost::IsDlgItemVisible(int id) {
    return Find(id).visible;
}

// Acts on any control in the range, radio button or not, and skips ids without a control. With
// first 10, last 12 and check 11, controls 10 and 12 are cleared and 11 is set; a check outside
// the range clears every one found.
void HeadlessDialogHost::CheckRadioButton(int first, int last, int check) {
    for (int id = first; id <= last; ++id) {
        auto it = m_controls.find(id);
        if (it != m_controls.end())
            it->second.checked = (id == check);
    }
}

// Returns the lowest checked id in the range, or 0 when none is checked.
int HeadlessDialogHost::GetCheckedRadioButton(int first, int last) {
    for (int id = first; id <= last; ++id) {
        auto it = m_controls.find(id);
        if (it != m_controls.end() && it->second.checked)
            return id;
    }
    return 0;
}

Rect HeadlessDialogHost::GetDlgItemRect(int id) {
    return Find(id).rect;
}
void HeadlessDialogHost::MoveDlgItem(int id, const Rect& rect) {
    Find(id).rect = rect;
}
void HeadlessDialogHost::SetDlgItemToolTip(int id, const std::string& tip) {
    Find(id).toolTip = tip;
}
void HeadlessDialogHost::InvalidateDlgItem(int id) {
    // Only checks that the control exists, throwing otherwise; nothing is drawn.
    Find(id);
}
void HeadlessDialogHost::SetFocusTo(int id) {
    // Any id is taken, even one without a control.
    m_focus = id;
}
void HeadlessDialogHost::SetWindowTitle(const std::string& title) {
    m_title = title;
}
Rect HeadlessDialogHost::GetWindowRect() {
    return m_window;
}

void HeadlessDialogHost::MoveWindow(int x, int y) {
    int w = m_window.Width(), h = m_window.Height();
    m_window = Rect{x, y, x + w, y + h};
}

void HeadlessDialogHost::RepaintNow() {
    // Repaint, the base's hook, ends here too, so both are counted together.
    ++m_repaints;
    if (onRepaint)
        onRepaint();
}

bool HeadlessDialogHost::DispatchOne() {
    // A posted message goes before any timer, one per call.
    if (Posted m; TakePosted(&m)) {
        Dispatch(m);
        return true;
    }
    // Timer ticks come only when nothing is queued, and ticks missed while the logic was
    // busy collapse into one, as on the classic message loop.
    const uint32_t now = m_clock.GetTickCount();
    // Timers are scanned in id order, and only the first due one ticks per call.
    for (auto& [id, timer] : m_timers) {
        if (IsDue(now, timer.nextDue)) {
            // Advances by one period, and if that is still past, restarts from now. With period
            // 100, due 1000 and now 1350, 1100 is still due, so next due becomes 1450 and only one
            // tick is sent.
            timer.nextDue += timer.period;
            if (IsDue(now, timer.nextDue))
                timer.nextDue = now + timer.period;
            // A timer falling due after Detach advances its schedule without calling the logic.
            if (Attached())
                dialog().OnTimer(id);
            return true;
        }
    }
    return false;
}

bool HeadlessDialogHost::PumpOneMessage() {
    return DispatchOne();
}

void HeadlessDialogHost::DispatchPending() {
    // Stops as soon as a handler ends the window, leaving later messages queued.
    while (!ended() && DispatchOne()) {
    }
}

void HeadlessDialogHost::RunFor(uint32_t ms) {
    const uint32_t start = m_clock.GetTickCount();
    for (;;) {
        DispatchPending();
        if (ended())
            return;
        const uint32_t now = m_clock.GetTickCount();
        const uint32_t elapsed = now - start;
        if (elapsed >= ms)
            return;
        // Sleeps until the next timer falls due or the time runs out: with ms 500, 200 elapsed and
        // a timer due in 50, it sleeps 50. Overdue timers, whose difference is negative, do not
        // shorten the wait.
        uint32_t wait = ms - elapsed;
        for (const auto& [id, timer] : m_timers) {
            uint32_t until = timer.nextDue - now;
            if (static_cast<int32_t>(until) >= 0)
                wait = std::min(wait, until);
        }
        // A zero wait still asks the clock for 1 ms, so each round lets time move on.
        m_clock.Sleep(wait == 0 ? 1 : wait);
    }
}

int HeadlessDialogHost::RunModal(const std::function<bool()>& stop) {
    while (!ended()) {
        // Stopping returns -1 without Destroy; the destructor detaches later.
        if (stop && stop())
            return -1;
        if (DispatchOne())
            continue;
        const uint32_t now = m_clock.GetTickCount();
        uint32_t wait = 100;  // with no timer, stop() is still looked at regularly
        for (const auto& [id, timer] : m_timers) {
            uint32_t until = timer.nextDue - now;
            if (static_cast<int32_t>(until) >= 0)
                wait = std::min(wait, until);
        }
        m_clock.Sleep(wait == 0 ? 1 : wait);
    }
    // The host is detached before result() is read.
    Destroy();
    return result();
}

int HeadlessDialogHost::SetTimer(int id, uint32_t periodMs) {
    // Setting an existing id replaces the timer and restarts its period from now.
    m_timers[id] = Timer{periodMs, m_clock.GetTickCount() + periodMs};
    return id;
}

void HeadlessDialogHost::KillTimer(int id) {
    m_timers.erase(id);
}

int HeadlessDialogHost::MessageBox(const std::string& text, const std::string& caption,
                                   unsigned flags) {
    // The record holds the caption as shown, with the application's name for an empty one.
    MessageBoxRecord rec{text, caption.empty() ? appName() : caption, flags};
    m_boxes.push_back(rec);
    return onMessageBox ? onMessageBox(rec) : kIdOk;
}

int HeadlessDialogHost::RunModalChild(Dialog& child) {
    // The child's template id is recorded even when an observer takes over.
    m_children.push_back(child.Template().id);
    if (onModalChild)
        return onModalChild(child);
    // Without an observer the child gets its own headless host sharing the clock and screen size.
    // It is initialised and at once destroyed, and kIdOk is returned whatever the child ended
    // with.
    HeadlessDialogHost nested(child, m_clock, appName());
    nested.screenWidth = screenWidth;
    nested.screenHeight = screenHeight;
    nested.Create();
    nested.Destroy();
    return kIdOk;
}

bool HeadlessDialogHost::Click(int id) {
    auto it = m_controls.find(id);
    // Unknown, hidden or disabled controls do nothing and report false.
    if (it == m_controls.end() || !it->second.visible || !it->second.enabled)
        return false;
    if (it->second.tmpl.kind == ControlKind::RadioButton) {
        // Checking one radio button clears every other radio button of the window, group or not.
        for (int r : m_radioOrder)
            m_controls[r].checked = (r == id);
    }
    // The clicked control takes the focus before its command runs.
    m_focus = id;
    Command(id);
    return true;
}

bool HeadlessDialogHost::PressEnter() {
    return EnterCommand();
}

bool HeadlessDialogHost::PressEsc() {
    return EscCommand();
}

bool HeadlessDialogHost::CloseBox() {
    return CloseBoxCommand();
}

bool HeadlessDialogHost::SystemMenuCommand(uint32_t command) {
    return SystemCommand(command);
}

}  // namespace plat

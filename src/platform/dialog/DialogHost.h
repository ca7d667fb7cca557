#pragma once

// platform/dialog/: the dialog framework: window logic, templates, and its Qt and headless hosts.

#include <cstdint>
#include <string>

#include "platform/dialog/DialogTemplate.h"

namespace plat {

class Dialog;

// Message numbers the framework itself knows. Private messages of a window start at kWmUser.
enum : uint32_t {
    kWmPaint = 0x000F,
    kWmTimer = 0x0113,
    kWmUser = 0x0400,
    kWmApp = 0x8000,
};

// Command identifiers with a meaning of their own.
enum : int {
    kIdOk = 1,
    kIdCancel = 2,
};

// System-menu commands.
enum : uint32_t {
    kScClose = 0xF060,
};

// Message-box flags and results (classic values, so logic reads like the original design).
enum : unsigned {
    kMbOk = 0x0000,
    kMbIconError = 0x0010,
    kMbIconQuestion = 0x0020,
    kMbIconExclamation = 0x0030,
    kMbIconInformation = 0x0040,
    kMbIconMask = 0x00F0,
};

// Text colour and font choice returned by the colour handler for one control.
struct CtlColor {
    bool custom = false;             // false: draw the control unchanged
    uint32_t rgb = 0;                // text colour, 0x00BBGGRR like RGB()
    const FontSpec* font = nullptr;  // font to draw with; nullptr: the dialog font
    bool transparent = false;        // no background fill behind the text
};
constexpr uint32_t Rgb(unsigned r, unsigned g, unsigned b) {
    return r | (g << 8) | (b << 16);
}

// What window logic may do to its own window. Controls are addressed by identifier.
// Two implementations: the Qt widgets host (the real window) and the headless host.
class DialogHost {
  public:
    virtual ~DialogHost() = default;

    // Controls.
    virtual void SetDlgItemText(int id, const std::string& text) = 0;
    virtual std::string GetDlgItemText(int id) = 0;
    virtual void EnableDlgItem(int id, bool enable) = 0;
    virtual bool IsDlgItemEnabled(int id) = 0;
    virtual void ShowDlgItem(int id, bool show) = 0;
    virtual bool IsDlgItemVisible(int id) = 0;
    // Checks `check` and clears every other radio button in first..last; a `check` outside
    // the range clears them all.
    virtual void CheckRadioButton(int first, int last, int check) = 0;
    // The checked button in first..last, 0 when none.
    virtual int GetCheckedRadioButton(int first, int last) = 0;
    // Control rectangle in client pixels; MoveDlgItem repaints.
    virtual Rect GetDlgItemRect(int id) = 0;
    virtual void MoveDlgItem(int id, const Rect& rect) = 0;
    virtual void SetDlgItemToolTip(int id, const std::string& tip) = 0;
    // Asks the host to redraw a control (its colours may have changed).
    virtual void InvalidateDlgItem(int id) = 0;
    // Moves the keyboard focus to a control (a dialog-control change: no caret or
    // selection stays behind in the control that had it).
    virtual void SetFocusTo(int id) = 0;

    // The window.
    virtual void SetWindowTitle(const std::string& title) = 0;
    virtual Rect GetWindowRect() = 0;  // screen pixels, outer frame
    virtual int ScreenWidth() = 0;
    virtual int ScreenHeight() = 0;
    virtual void MoveWindow(int x, int y) = 0;  // keeps the size
    // Full repaint now, without erasing first.
    virtual void RepaintNow() = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;

    // System menu (on Linux: the same commands where an operator finds them).
    virtual bool HasSystemMenu() = 0;
    virtual void AppendSystemMenuSeparator() = 0;
    // text: "&&" shows one "&".
    virtual void AppendSystemMenuItem(uint32_t command, const std::string& text) = 0;
    // Greys or enables an item, kScClose included. While kScClose is greyed the window's
    // close box does nothing.
    virtual void EnableSystemMenuItem(uint32_t command, bool enable) = 0;
    virtual bool IsSystemMenuItemEnabled(uint32_t command) = 0;

    // Messages and timers.
    virtual void PostMessage(uint32_t msg, uint64_t wParam, int64_t lParam) = 0;
    // Takes exactly one queued message and dispatches it; false when none was queued.
    virtual bool PumpOneMessage() = 0;
    // Period in ms; returns a non-zero timer identifier.
    virtual int SetTimer(int id, uint32_t periodMs) = 0;
    virtual void KillTimer(int id) = 0;

    // Modal boxes and windows.
    // caption empty: the application's name. Returns the button pressed (kIdOk).
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
    // Runs another window modally over this one; returns its EndDialog result.
    virtual int RunModalChild(Dialog& child) = 0;
    // Ends this window's modal loop with result.
    virtual void EndDialog(int result) = 0;

    // Hands a web or mail address to the shell's "open".
    virtual void ShellOpen(const std::string& target) = 0;
};

// The logic of one window. It never touches widgets: everything goes through host().
// Handlers mirror a classic dialog's message map.
class Dialog {
  public:
    explicit Dialog(const DialogTemplate& tmpl) : m_template(tmpl) {}
    virtual ~Dialog() = default;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    const DialogTemplate& Template() const { return m_template; }

    // Called by the host once the controls exist; returns true to let the host set focus.
    virtual bool OnInitDialog() { return true; }
    // Button clicks, kIdOk (Enter) and kIdCancel (Esc, close box).
    virtual void OnCommand(int id) {
        if (id == kIdOk || id == kIdCancel)
            host().EndDialog(id);
    }
    // System-menu commands. Return false for the framework's default handling
    // (kScClose then acts as kIdCancel).
    virtual bool OnSysCommand(uint32_t /*command*/) { return false; }
    virtual void OnTimer(int /*id*/) {}
    // Private messages (posted with PostMessage). Returns the handler's result.
    virtual int64_t OnMessage(uint32_t /*msg*/, uint64_t /*wParam*/, int64_t /*lParam*/) {
        return 0;
    }
    // Asked whenever a control is drawn.
    virtual CtlColor OnCtlColor(int /*id*/) { return {}; }
    // A left-button press on a link control's text.
    virtual void OnLinkClicked(int /*id*/, const std::string& /*text*/) {}
    // Focus entered a link control.
    virtual void OnLinkSetFocus(int /*id*/) {}
    virtual void OnDestroy() {}

    // The host attaches itself before OnInitDialog and detaches after OnDestroy.
    void AttachHost(DialogHost* host) { m_host = host; }
    DialogHost& host() { return *m_host; }
    bool HasHost() const { return m_host != nullptr; }

  private:
    const DialogTemplate& m_template;
    DialogHost* m_host = nullptr;
};

}  // namespace plat

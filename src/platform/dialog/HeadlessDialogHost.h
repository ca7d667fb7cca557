#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/clock/TickClock.h"
#include "platform/dialog/DialogHostBase.h"

namespace plat {

// The dialog framework without widgets: it keeps every control's state, records message
// boxes (answered with OK), and runs posted messages and timer ticks on a TickClock. Tests
// drive windows through it under a virtual clock; the command-line mode runs the real
// window logic on it under the system clock.
class HeadlessDialogHost : public DialogHostBase {
  public:
    struct Control {
        ControlTemplate tmpl;
        std::string text;
        bool enabled = true;
        bool visible = true;
        bool checked = false;
        Rect rect;
        std::string toolTip;
    };
    struct MessageBoxRecord {
        std::string text;
        std::string caption;  // as shown: the application's name when the logic gave none
        unsigned flags = 0;
    };
    HeadlessDialogHost(Dialog& dialog, TickClock& clock, std::string appName = {});
    ~HeadlessDialogHost() override;

    // Builds the controls from the template, attaches the host and runs OnInitDialog.
    void Create();
    // Runs the modal loop until EndDialog, or until stop() holds between two messages.
    // Sleeps on the clock while nothing is due. Returns the EndDialog result, or -1 when
    // stopped. Calls OnDestroy when the window ended.
    int RunModal(const std::function<bool()>& stop = {});
    // Dispatches every posted message and due timer tick without letting time pass.
    void DispatchPending();
    // Lets ms of clock time pass, dispatching messages and timer ticks as they fall due.
    void RunFor(uint32_t ms);
    // Ends the window as the framework does after EndDialog: OnDestroy, detach.
    void Destroy();

    // Operator actions. Each acts only as the real window would let it (a disabled or
    // hidden control does nothing) and returns whether it acted.
    bool Click(int id);
    bool PressEnter();
    bool PressEsc();
    bool CloseBox();
    bool SystemMenuCommand(uint32_t command);

    // Observers.
    std::function<int(const MessageBoxRecord&)> onMessageBox;  // default answer: kIdOk
    std::function<void(int id, const std::string& text)> onTextChanged;
    std::function<int(Dialog&)> onModalChild;  // default: records the child, returns kIdOk
    std::function<void()> onRepaint;

    // Recorded state.
    const Control& control(int id) const;
    bool HasControl(int id) const { return m_controls.count(id) != 0; }
    const std::vector<MessageBoxRecord>& messageBoxes() const { return m_boxes; }
    std::vector<MessageBoxRecord>& messageBoxes() { return m_boxes; }
    const std::vector<std::string>& shellOpened() const { return m_shellOpened; }
    const std::vector<int>& modalChildren() const { return m_children; }
    const std::string& title() const { return m_title; }
    int waitCursorDepth() const { return m_waitCursor; }
    int repaintCount() const { return m_repaints; }
    int focus() const { return m_focus; }
    int screenWidth = 1920;
    int screenHeight = 1080;

    // DialogHost
    void SetDlgItemText(int id, const std::string& text) override;
    std::string GetDlgItemText(int id) override;
    void EnableDlgItem(int id, bool enable) override;
    bool IsDlgItemEnabled(int id) override;
    void ShowDlgItem(int id, bool show) override;
    bool IsDlgItemVisible(int id) override;
    void CheckRadioButton(int first, int last, int check) override;
    int GetCheckedRadioButton(int first, int last) override;
    Rect GetDlgItemRect(int id) override;
    void MoveDlgItem(int id, const Rect& rect) override;
    void SetDlgItemToolTip(int id, const std::string& tip) override;
    void InvalidateDlgItem(int id) override;
    void SetFocusTo(int id) override;
    void SetWindowTitle(const std::string& title) override;
    Rect GetWindowRect() override;
    int ScreenWidth() override { return screenWidth; }
    int ScreenHeight() override { return screenHeight; }
    void MoveWindow(int x, int y) override;
    void RepaintNow() override;
    void BeginWaitCursor() override { ++m_waitCursor; }
    void EndWaitCursor() override { --m_waitCursor; }
    bool PumpOneMessage() override;
    int SetTimer(int id, uint32_t periodMs) override;
    void KillTimer(int id) override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    int RunModalChild(Dialog& child) override;
    void ShellOpen(const std::string& target) override { m_shellOpened.push_back(target); }

  protected:
    const ControlTemplate* TemplateOf(int id) const override;
    bool IsDlgItemUsable(int id) override;
    void Repaint() override;

  private:
    struct Timer {
        uint32_t period;
        uint32_t nextDue;
    };
    Control& Find(int id);
    // Dispatches one posted message, else one due timer tick; false when nothing was due.
    bool DispatchOne();

    TickClock& m_clock;
    std::map<int, Control> m_controls;
    std::vector<int> m_radioOrder;
    std::map<int, Timer> m_timers;
    std::vector<MessageBoxRecord> m_boxes;
    std::vector<std::string> m_shellOpened;
    std::vector<int> m_children;
    std::string m_title;
    Rect m_window;
    int m_waitCursor = 0;
    int m_repaints = 0;
    int m_focus = 0;
};

}  // namespace plat

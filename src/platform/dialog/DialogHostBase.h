#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/dialog/DialogHost.h"

namespace plat {

// What both dialog hosts decide the same way, so that the real window and the headless one
// cannot drift apart: the system menu and its Close, posted messages and their dispatch,
// which command Enter and Esc give, and the close box. A host supplies the controls.
class DialogHostBase : public DialogHost {
  public:
    struct MenuItem {
        uint32_t command = 0;  // 0 for a separator
        std::string text;
        bool enabled = true;
    };

    // appName: the caption of a message box the logic gave none.
    DialogHostBase(Dialog& dialog, std::string appName);

    const std::string& appName() const { return m_appName; }
    const std::vector<MenuItem>& systemMenu() const { return m_menu; }
    size_t pendingMessages() const { return m_queue.size(); }
    bool ended() const { return m_ended; }
    int result() const { return m_result; }

    // Operator actions, as the classic dialog manager answers them. Each returns whether
    // the logic was asked to act.
    // Enter: a default push button's command (nothing while it is hidden or disabled), else
    // IDOK.
    bool EnterCommand();
    // Esc: IDCANCEL, unless a disabled IDCANCEL push button refuses it.
    bool EscCommand();
    // The close box: the system menu's Close, nothing while that is greyed.
    bool CloseBoxCommand();
    // A system-menu item; Close falls back to IDCANCEL when the logic leaves it to us.
    bool SystemCommand(uint32_t command);

    // DialogHost
    bool HasSystemMenu() override;
    void AppendSystemMenuSeparator() override;
    void AppendSystemMenuItem(uint32_t command, const std::string& text) override;
    void EnableSystemMenuItem(uint32_t command, bool enable) override;
    bool IsSystemMenuItemEnabled(uint32_t command) override;
    void PostMessage(uint32_t msg, uint64_t wParam, int64_t lParam) override;
    void EndDialog(int result) override;

  protected:
    struct Posted {
        uint32_t msg;
        uint64_t wParam;
        int64_t lParam;
    };

    // The template's control with that identifier, nullptr when it has none.
    virtual const ControlTemplate* TemplateOf(int id) const = 0;
    // Whether the operator can reach a control: shown and enabled.
    virtual bool IsDlgItemUsable(int id) = 0;
    // A posted paint: the host repaints its window.
    virtual void Repaint() = 0;
    // A message was queued; the host arranges for it to be dispatched.
    virtual void OnPosted() {}
    // The logic's EndDialog.
    virtual void OnEnded() {}

    // Attaches the host and builds the system menu; the host runs OnInitDialog after.
    void Attach();
    // OnDestroy and detach, once; clears the queue.
    void Detach();
    bool Attached() const { return m_created && !m_destroyed; }
    bool Created() const { return m_created; }
    bool Destroyed() const { return m_destroyed; }

    // Takes the oldest queued message; false when none is queued.
    bool TakePosted(Posted* m);
    // Hands a posted message to the logic.
    void Dispatch(const Posted& m);
    // Hands a command to the logic while attached.
    void Command(int id);
    Dialog& dialog() { return m_dialog; }
    const Dialog& dialog() const { return m_dialog; }

  private:
    Dialog& m_dialog;
    std::string m_appName;
    std::vector<MenuItem> m_menu;
    std::deque<Posted> m_queue;
    bool m_created = false;
    bool m_destroyed = false;
    bool m_ended = false;
    int m_result = 0;
};

}  // namespace plat

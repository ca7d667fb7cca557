/*
 * Implements what both dialog hosts decide the same way: the system menu list, a queue of posted
 * messages and how they are dispatched, and the commands that Enter, Esc and the close box
 * produce. Attach and Detach bound the time in which Attached() is true, and only then do messages
 * and commands reach the logic. EndDialog only records the result and leaves the host to react in
 * OnEnded.
 */
#include "platform/dialog/DialogHostBase.h"

#include <utility>

namespace plat {
namespace {

bool IsPushButton(ControlKind kind) {
    return kind == ControlKind::PushButton || kind == ControlKind::DefPushButton;
}

}  // namespace

DialogHostBase::DialogHostBase(Dialog& dialog, std::string appName)
    : m_dialog(dialog), m_appName(std::move(appName)) {}

void DialogHostBase::Attach() {
    // Close is added enabled, so SystemCommand(kScClose) works from the start; a template without
    // a system menu gets no Close at all.
    if (m_dialog.Template().systemMenu)
        m_menu.push_back({kScClose, "&Close", true});
    m_created = true;
    m_dialog.AttachHost(this);
}

void DialogHostBase::Detach() {
    // Detach before Attach, or a second Detach, does nothing, so OnDestroy runs at most once.
    if (!m_created || m_destroyed)
        return;
    m_destroyed = true;
    // Messages still queued are dropped so that none reaches the logic after OnDestroy, and
    // PostMessage refuses new ones from here on.
    m_queue.clear();
    m_dialog.OnDestroy();
    m_dialog.AttachHost(nullptr);
}

bool DialogHostBase::HasSystemMenu() {
    return m_dialog.Template().systemMenu;
}

void DialogHostBase::AppendSystemMenuSeparator() {
    m_menu.push_back({0, "", true});
}

void DialogHostBase::AppendSystemMenuItem(uint32_t command, const std::string& text) {
    m_menu.push_back({command, text, true});
}

void DialogHostBase::EnableSystemMenuItem(uint32_t command, bool enable) {
    for (MenuItem& item : m_menu) {
        // Command 0 marks a separator, so a separator can never be enabled or looked up. Every
        // item with the command is changed.
        if (item.command == command && command != 0)
            item.enabled = enable;
    }
}

bool DialogHostBase::IsSystemMenuItemEnabled(uint32_t command) {
    for (const MenuItem& item : m_menu) {
        // The first matching item answers, and an unknown command reads as disabled.
        if (item.command == command && command != 0)
            return item.enabled;
    }
    return false;
}

void DialogHostBase::PostMessage(uint32_t msg, uint64_t wParam, int64_t lParam) {
    if (m_destroyed)
        return;
    m_queue.push_back({msg, wParam, lParam});
    OnPosted();
}

bool DialogHostBase::TakePosted(Posted* m) {
    if (m_queue.empty())
        return false;
    *m = m_queue.front();
    m_queue.pop_front();
    return true;
}

void DialogHostBase::Dispatch(const Posted& m) {
    if (!Attached())
        return;
    if (m.msg == kWmPaint)
        Repaint();
    else if (m.msg == kWmTimer)
        m_dialog.OnTimer(static_cast<int>(m.wParam));
    else
        m_dialog.OnMessage(m.msg, m.wParam, m.lParam);
}

void DialogHostBase::Command(int id) {
    if (Attached())
        m_dialog.OnCommand(id);
}

void DialogHostBase::EndDialog(int result) {
    m_ended = true;
    m_result = result;
    OnEnded();
}

bool DialogHostBase::EnterCommand() {
    if (!Attached())
        return false;
    int command = kIdOk;
    for (const ControlTemplate& ct : m_dialog.Template().controls) {
        if (ct.kind == ControlKind::DefPushButton) {
            // A default push button with identifier -1, or one that is hidden or disabled,
            // swallows Enter. A template with no default push button gives kIdOk.
            if (ct.id == -1 || !IsDlgItemUsable(ct.id))
                return false;
            command = ct.id;
            break;
        }
    }
    Command(command);
    return true;
}

bool DialogHostBase::EscCommand() {
    if (!Attached())
        return false;
    const ControlTemplate* cancel = TemplateOf(kIdCancel);
    // Only a disabled IDCANCEL push button blocks Esc; an IDCANCEL control of another kind, or no
    // IDCANCEL control at all, lets Esc through.
    if (cancel && IsPushButton(cancel->kind) && !IsDlgItemEnabled(kIdCancel))
        return false;
    Command(kIdCancel);
    return true;
}

bool DialogHostBase::CloseBoxCommand() {
    return HasSystemMenu() && SystemCommand(kScClose);
}

bool DialogHostBase::SystemCommand(uint32_t command) {
    if (!Attached() || !IsSystemMenuItemEnabled(command))
        return false;
    // When OnSysCommand leaves Close to the framework, it becomes kIdCancel. Any other command the
    // logic does not handle still counts as acted on.
    if (!m_dialog.OnSysCommand(command) && command == kScClose)
        m_dialog.OnCommand(kIdCancel);
    return true;
}

}  // namespace plat

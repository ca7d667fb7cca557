#pragma once

#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Shell.h"
#include "platform/dialog/DialogHostBase.h"

class QButtonGroup;
class QMenu;
class QTimer;

namespace plat {

class DialogStyle;

// What a window shows of the program that runs it, handed in by the program: its name (the
// caption of message boxes the logic gave none), its icon, and the pictures that templates
// name by resource identifier (sizes in window pixels; pixelRatio is the screen's device
// pixels per window pixel). Without them windows show no pictures.
struct DialogLook {
    std::string appName;
    QIcon icon;
    std::function<QPixmap(int resource, QSize size, qreal pixelRatio)> picture;
};

class DisplayLink;

// What a window does when the display it is on goes away (its server ends, another client
// closes the connection, the session logs out). Qt ends the process the next time it reads
// events from a broken connection, so the host looks first, wherever it would hand control
// to Qt; once the display is gone it never hands control to Qt again, and the window's logic
// runs on without its window.
struct DisplayLoss {
    DisplayLink* link = nullptr;
    // Once, when the host finds the display gone.
    std::function<void()> gone;
    // A message box the window would have shown from then on.
    std::function<void(const std::string& caption, const std::string& text)> box;
    // Control would go back to Qt's loop, the display gone: expected to end the process
    // (Qt's loop would end it without a word).
    std::function<void()> end;
};

// Runs a window's logic modally in a real Qt window built from its template. Needs a
// QApplication. Returns the EndDialog result.
int RunQtModal(Dialog& dialog, Shell& shell, const DialogLook& look = {},
               const DisplayLoss& loss = {});

// The real window of one Dialog: widgets at the template's rectangles, the classic dialog
// keyboard (Enter, Esc), the close box and a system menu, posted messages through Qt's
// event queue, timers, message boxes and modal child windows.
//
// Create() builds the window and runs OnInitDialog without showing it; RunModal() shows it
// and runs its loop until EndDialog. Tests may stop after Create() and act on the widgets.
class QtDialogHost : public QDialog, public DialogHostBase {
    Q_OBJECT
  public:
    QtDialogHost(Dialog& dialog, Shell& shell, QWidget* parent = nullptr, DialogLook look = {});
    ~QtDialogHost() override;

    // Builds the controls, attaches the host and runs OnInitDialog.
    void Create();
    // Shows the window and runs its modal loop until EndDialog (at once when the logic
    // ended it already). Calls OnDestroy afterwards. Returns the EndDialog result.
    int RunModal();
    // Ends the window as after EndDialog: stops its timers and posted messages, OnDestroy,
    // detach. Runs once; RunModal and the destructor call it.
    void Destroy();

    // The widget of a control; nullptr when the template has none with that identifier.
    QWidget* control(int id) const;
    // Every control's widget with its template, in template order (unaddressed ones too).
    struct ControlRef {
        const ControlTemplate* tmpl;
        QWidget* widget;
    };
    std::vector<ControlRef> controls() const;
    const std::vector<MenuItem>& systemMenuItems() const { return systemMenu(); }
    using DialogHostBase::ended;
    using DialogHostBase::result;
    // The system menu as the operator gets it: a fresh menu of the current items, greyed
    // where they are greyed. Owned by the host.
    QMenu* buildSystemMenu();

    // Looks after the display from now on.
    void WatchDisplay(DisplayLoss loss);
    // The window goes on without its display from now on (it went away where the host could
    // not look). Says so once, through DisplayLoss::gone.
    void LoseDisplay();
    bool DisplayGone() const { return m_displayGone; }
    // The message box the window shows at this moment, if any (caption as shown).
    struct Box {
        std::string caption;
        std::string text;
    };
    const std::optional<Box>& BoxShown() const { return m_boxShown; }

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
    int ScreenWidth() override;
    int ScreenHeight() override;
    void MoveWindow(int x, int y) override;
    void RepaintNow() override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    bool PumpOneMessage() override;
    int SetTimer(int id, uint32_t periodMs) override;
    void KillTimer(int id) override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    int RunModalChild(Dialog& child) override;
    void ShellOpen(const std::string& target) override;

  signals:
    // A handler of the window's logic that Qt called (a timer tick, a posted message, a
    // click) has returned: what it changed can be looked at before anything else runs.
    void handled();

  protected:
    // DialogHostBase
    const ControlTemplate* TemplateOf(int id) const override;
    bool IsDlgItemUsable(int id) override;
    void Repaint() override;
    void OnPosted() override;
    void OnEnded() override;

    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Alt+Space opens the system menu whichever control has the focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Control {
        const ControlTemplate* tmpl = nullptr;
        QWidget* widget = nullptr;
        std::string text;  // exactly as the logic set it
    };
    // nullptr (and a warning) for an identifier the template does not have.
    Control* Find(int id);
    QWidget* CreateWidget(const ControlTemplate& ct, int key);
    void ApplyText(Control& c);
    void ShowSystemMenu(const QPoint& globalPos);
    // Takes the mouse and key input queued while the window was busy and throws it away:
    // the operator could not see what it would hit. Posted messages and timers wait.
    void DropQueuedInput();
    // True when the display is gone (looked at now, when a link is watched).
    bool DisplayLost();
    // Marks a handler that Qt called: when the outermost one returns with the display gone,
    // DisplayLoss::end is called instead of going back to Qt's loop.
    class Handling {
      public:
        explicit Handling(QtDialogHost& host) : m_host(host) { ++m_host.m_handling; }
        ~Handling();
        Handling(const Handling&) = delete;
        Handling& operator=(const Handling&) = delete;

      private:
        QtDialogHost& m_host;
    };

    Shell& m_shell;
    DialogLook m_look;
    std::unique_ptr<DialogStyle> m_style;
    std::map<int, Control> m_controls;  // unaddressed controls under negative keys
    std::vector<int> m_order;           // keys in template order
    QButtonGroup* m_radios = nullptr;
    std::map<int, QTimer*> m_timers;
    QPointer<QMenu> m_menuWidget;
    // Posted messages a pump may still dispatch: -1 any number (the normal loop).
    int m_pumpBudget = -1;
    int m_waitCursor = 0;
    bool m_inLoop = false;
    DisplayLoss m_loss;
    bool m_displayGone = false;
    int m_handling = 0;  // handlers Qt called that have not returned yet
    std::optional<Box> m_boxShown;
};

}  // namespace plat

/*
 * Builds a Qt dialog from a window template and carries operator input, timers and posted messages
 * to the window logic through DialogHostBase. Create makes one widget per control, attaches the
 * host and runs OnInitDialog. RunModal runs exec until EndDialog reaches OnEnded, and Destroy
 * detaches, deletes timers and discards pending tickets. Each posted message puts one kTicket
 * event on Qt's queue, and m_pumpBudget decides how many of them event() dispatches: negative sets
 * no limit, positive allows that many, zero reposts them. Every entry from Qt into the logic is
 * wrapped in Handling. After a display loss, repaints, cursors, menus, boxes and child windows are
 * skipped or answered without Qt.
 */
#include "platform/dialog/QtDialogHost_qt.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QtDebug>

#include "platform/desktop/DisplayLink.h"
#include "platform/dialog/DialogFont_qt.h"
#include "platform/dialog/DialogGroupBox_qt.h"
#include "platform/dialog/DialogLink_qt.h"
#include "platform/dialog/DialogStatic_qt.h"
#include "platform/dialog/DialogStyle_qt.h"
#include "platform/dialog/DialogText_qt.h"

namespace plat {
namespace {

// Qt's queue carries one of these per posted message; the message itself waits in the
// host's own queue, so that a pump can take exactly one.
const QEvent::Type kTicket = static_cast<QEvent::Type>(QEvent::registerEventType());

// The classic static icon control takes the icon's size.
constexpr int kIconSize = 32;

// Icon bits outside the four known values, or none, give a box without an icon.
QMessageBox::Icon BoxIcon(unsigned flags) {
    switch (flags & kMbIconMask) {
        case kMbIconError:
            return QMessageBox::Critical;
        case kMbIconQuestion:
            return QMessageBox::Question;
        case kMbIconExclamation:
            return QMessageBox::Warning;
        case kMbIconInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

// Uses width and height for exclusive right and bottom edges: a QRect at (10, 20), 30 wide and 40
// high, gives Rect{10, 20, 40, 60}, where QRect::right() would give 39.
Rect ToRect(const QRect& r) {
    return Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Alt+Space alone: the keypad flag is ignored, and any other modifier, such as Shift, refuses it.
bool IsSystemMenuKey(const QKeyEvent* e) {
    return e->key() == Qt::Key_Space && (e->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier;
}

// Mouse moves and hover are not listed, so cursors still follow the pointer while input is
// dropped.
bool IsOperatorInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
            return true;
        default:
            return false;
    }
}

// Swallows the operator's input (what the window system delivers; not events that the
// program sends itself) for as long as it lives.
class InputDropper : public QObject {
  public:
    // Installed on the application, so it sees the events of every object in the program while the
    // dropper lives.
    InputDropper() { qApp->installEventFilter(this); }
    ~InputDropper() override { qApp->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        // spontaneous() holds only for events from the window system, so kTicket events and events
        // the program sends pass through.
        return e->spontaneous() && IsOperatorInput(e->type());
    }
};

}  // namespace

int RunQtModal(Dialog& dialog, Shell& shell, const DialogLook& look, const DisplayLoss& loss) {
    // Message boxes and every other window of the program show the program's icon too.
    if (QGuiApplication::windowIcon().isNull())
        QGuiApplication::setWindowIcon(look.icon);
    QtDialogHost host(dialog, shell, nullptr, look);
    // WatchDisplay comes before Create, so calls made from OnInitDialog already see a lost
    // display.
    host.WatchDisplay(loss);
    host.Create();
    return host.RunModal();
}

// Bases are built before members, so DialogHostBase reads look.appName before m_look moves look.
QtDialogHost::QtDialogHost(Dialog& dialog, Shell& shell, QWidget* parent, DialogLook look)
    : QDialog(parent),
      DialogHostBase(dialog, look.appName),
      m_shell(shell),
      m_look(std::move(look)),
      m_style(std::make_unique<DialogStyle>()) {}

QtDialogHost::~QtDialogHost() {
    // The logic is detached before any widget goes. Deleting a widget takes it off the dialog's
    // children, so QDialog's destructor does not delete it again.
    Destroy();
    // The controls use m_style: they go first.
    for (auto& [key, c] : m_controls)
        delete c.widget;
    m_controls.clear();
}

void QtDialogHost::Create() {
    // A second call, such as RunModal's after RunQtModal's, returns at once.
    if (Created())
        return;
    const DialogTemplate& t = dialog().Template();

    // A taskbar template, or a host without a parent widget, becomes its own top-level window; a
    // child with a parent is a Qt::Dialog. CustomizeWindowHint shows only the buttons added below,
    // so without the system menu there is no close button.
    Qt::WindowFlags flags = t.taskbar || !parentWidget() ? Qt::Window : Qt::Dialog;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t.systemMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.minimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);
    setWindowTitle(DecodeDialogText(t.caption));
    setWindowIcon(m_look.icon);
    setFont(DialogFont());
    // The client area is fixed at the template size: cx 200 and cy 100 dialog units give 300 by
    // 162 pixels.
    setFixedSize(DluToPxX(t.cx), DluToPxY(t.cy));
    // One exclusive group holds every radio button of the window, so checking any radio unchecks
    // all the others whatever their group style.
    m_radios = new QButtonGroup(this);
    m_radios->setExclusive(true);
    int order = 0;
    for (const ControlTemplate& ct : t.controls) {
        ++order;
        // Controls with id -1 get the negative of their 1-based template position, so they never
        // share a key.
        const int key = ct.id == -1 ? -order : ct.id;
        Control& c = m_controls[key];
        // tmpl points into the template's control vector, which must stay unchanged while the host
        // lives.
        c.tmpl = &ct;
        c.text = ct.text;
        c.widget = CreateWidget(ct, key);
        const Rect r = DluRectToPx(ct.x, ct.y, ct.cx, ct.cy);
        // An icon is sized to the icon at the template position, whatever the template's width and
        // height.
        if (ct.kind == ControlKind::StaticIcon)
            c.widget->setGeometry(r.left, r.top, kIconSize, kIconSize);
        else
            c.widget->setGeometry(r.left, r.top, r.Width(), r.Height());
        ApplyText(c);
        // The filter lets eventFilter see Alt+Space while a child holds the focus.
        c.widget->installEventFilter(this);
        if (ct.style & kStyleHidden)
            c.widget->hide();
        // m_order keeps template order for the initial focus and controls(); the map's key order
        // differs.
        m_order.push_back(key);
    }

    Attach();
    // A false OnInitDialog leaves the focus as the logic set it. An EndDialog inside OnInitDialog
    // skips the focus too, and RunModal then skips exec.
    if (!dialog().OnInitDialog() || ended())
        return;
    // Initial focus: the first visible, enabled tab stop.
    for (int key : m_order) {
        const Control& c = m_controls[key];
        // The dialog is not shown yet, so isVisible would be false for every control: isHidden and
        // isEnabledTo(this) judge each control by its own state.
        if ((c.tmpl->style & kStyleTabStop) && !c.widget->isHidden() &&
            c.widget->isEnabledTo(this)) {
            c.widget->setFocus(Qt::TabFocusReason);
            break;
        }
    }
}

QWidget* QtDialogHost::CreateWidget(const ControlTemplate& ct, int key) {
    const int id = ct.id;
    switch (ct.kind) {
        case ControlKind::Static:
            // The colour source asks OnCtlColor only while attached, so a paint after Destroy uses
            // the default colour without reaching the logic.
            return new DialogStatic(
                ct.style, [this, id] { return Attached() ? dialog().OnCtlColor(id) : CtlColor{}; },
                this);
        case ControlKind::StaticIcon:
        case ControlKind::StaticBitmap: {
            auto* label = new QLabel(this);
            const Rect r = DluRectToPx(ct.x, ct.y, ct.cx, ct.cy);
            // A bitmap fills the template rectangle; without a picture callback the label stays
            // empty.
            const QSize size = ct.kind == ControlKind::StaticIcon ? QSize(kIconSize, kIconSize)
                                                                  : QSize(r.Width(), r.Height());
            // Drawn at the screen's resolution: crisp on a high-density screen.
            if (m_look.picture)
                label->setPixmap(m_look.picture(ct.resource, size, devicePixelRatioF()));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
        case ControlKind::GroupBox:
            return new DialogGroupBox(this);
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* button = new QPushButton(this);
            // No auto-default, so the focus does not move the default button; keyPressEvent
            // handles Enter.
            button->setAutoDefault(false);
            button->setDefault(ct.kind == ControlKind::DefPushButton);
            button->setFocusPolicy((ct.style & kStyleTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
            // Buttons nothing addresses send no command.
            if (id != -1)
                connect(button, &QPushButton::clicked, this, [this, id] {
                    Handling handling(*this);
                    Command(id);
                });
            return button;
        }
        case ControlKind::RadioButton: {
            auto* radio = new QRadioButton(this);
            radio->setStyle(m_style.get());
            // Tab enters a group at its tab stop; the arrow keys move within it.
            radio->setFocusPolicy((ct.style & kStyleTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
            // The group's button id is the key, so radios with id -1 stay distinct.
            m_radios->addButton(radio, key);
            // clicked comes from the operator or click(), not from setChecked, so CheckRadioButton
            // sends no commands.
            if (id != -1)
                connect(radio, &QRadioButton::clicked, this, [this, id] {
                    Handling handling(*this);
                    Command(id);
                });
            return radio;
        }
        case ControlKind::Link: {
            auto* link = new DialogLink(this);
            // Passes the stored 8-bit text, not the decoded widget text, so the logic gets back
            // exactly the bytes it set. The captured key finds that text even for id -1.
            connect(link, &DialogLink::pressed, this, [this, key, id] {
                Handling handling(*this);
                if (Attached())
                    dialog().OnLinkClicked(id, m_controls[key].text);
            });
            connect(link, &DialogLink::focusEntered, this, [this, id] {
                Handling handling(*this);
                if (Attached())
                    dialog().OnLinkSetFocus(id);
            });
            return link;
        }
    }
    // A kind the switch does not return for gets an empty widget.
    return new QWidget(this);
}

void QtDialogHost::ApplyText(Control& c) {
    const QString text = DecodeDialogText(c.text);
    // The casts rely on CreateWidget having built the matching class for each kind; icons and
    // bitmaps take no text.
    switch (c.tmpl->kind) {
        case ControlKind::Static:
            static_cast<DialogStatic*>(c.widget)->setText(text);
            break;
        case ControlKind::GroupBox:
            static_cast<DialogGroupBox*>(c.widget)->setTitle(text);
            break;
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::RadioButton:
            static_cast<QAbstractButton*>(c.widget)->setText(text);
            break;
        case ControlKind::Link:
            static_cast<DialogLink*>(c.widget)->setText(text);
            break;
        case ControlKind::StaticIcon:
        case ControlKind::StaticBitmap:
            break;
    }
}

int QtDialogHost::RunModal() {
    Create();
    // exec is skipped when OnInitDialog already ended the window.
    if (!ended()) {
        // m_inLoop tells OnEnded that done() can end a running exec.
        m_inLoop = true;
        exec();
        m_inLoop = false;
    }
    Destroy();
    return result();
}

void QtDialogHost::Destroy() {
    // Runs once, and only after Create.
    if (!Created() || Destroyed())
        return;
    // Detach comes first, so a timer slot or ticket still under way finds the logic detached.
    Detach();
    for (auto& [id, timer] : m_timers)
        delete timer;
    m_timers.clear();
    // Drops the tickets of messages this window will not dispatch any more.
    QCoreApplication::removePostedEvents(this, kTicket);
    // Ends every wait cursor still open, popping each override cursor it pushed.
    while (m_waitCursor > 0)
        EndWaitCursor();
    hide();
}

QWidget* QtDialogHost::control(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second.widget;
}

std::vector<QtDialogHost::ControlRef> QtDialogHost::controls() const {
    // Listed in template order.
    std::vector<ControlRef> refs;
    for (int key : m_order) {
        const Control& c = m_controls.at(key);
        refs.push_back({c.tmpl, c.widget});
    }
    return refs;
}

QtDialogHost::Control* QtDialogHost::Find(int id) {
    auto it = m_controls.find(id);
    if (it != m_controls.end())
        return &it->second;
    // As the classic dialog manager: an unknown control is a no-op.
    qWarning("window %d has no control %d", dialog().Template().id, id);
    return nullptr;
}

const ControlTemplate* QtDialogHost::TemplateOf(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second.tmpl;
}

// Hidden controls, controls disabled relative to the dialog, and unknown ids are not usable.
bool QtDialogHost::IsDlgItemUsable(int id) {
    auto it = m_controls.find(id);
    return it != m_controls.end() && !it->second.widget->isHidden() &&
           it->second.widget->isEnabledTo(this);
}

void QtDialogHost::Repaint() {
    // Reads the flag alone, without polling the display link as RepaintNow does.
    if (!m_displayGone)
        repaint();
}

void QtDialogHost::OnPosted() {
    // The ticket carries no data; event() takes the next message from the base's queue.
    QCoreApplication::postEvent(this, new QEvent(kTicket));
}

void QtDialogHost::OnEnded() {
    // done() makes exec return; outside the loop, RunModal checks ended() itself.
    if (m_inLoop && !m_displayGone)
        done(result());
}

// Controls.

void QtDialogHost::SetDlgItemText(int id, const std::string& text) {
    if (Control* c = Find(id)) {
        // Keeps the raw bytes, so GetDlgItemText returns exactly what was set rather than a
        // re-encoding of the decoded text.
        c->text = text;
        ApplyText(*c);
    }
}

std::string QtDialogHost::GetDlgItemText(int id) {
    const Control* c = Find(id);
    // An unknown id reads as an empty string after the warning.
    return c ? c->text : std::string();
}

void QtDialogHost::EnableDlgItem(int id, bool enable) {
    if (Control* c = Find(id))
        c->widget->setEnabled(enable);
}

bool QtDialogHost::IsDlgItemEnabled(int id) {
    const Control* c = Find(id);
    // isEnabledTo(this) is false when the control, or a widget between it and the dialog, is
    // disabled.
    return c && c->widget->isEnabledTo(this);
}

void QtDialogHost::ShowDlgItem(int id, bool show) {
    if (Control* c = Find(id))
        c->widget->setVisible(show);
}

bool QtDialogHost::IsDlgItemVisible(int id) {
    const Control* c = Find(id);
    return c && !c->widget->isHidden();
}

void QtDialogHost::CheckRadioButton(int first, int last, int check) {
    // The group's exclusivity would refuse to clear the checked button.
    m_radios->setExclusive(false);
    // Ids that are not radio buttons are skipped. With first 10, last 12 and check 11, radios 10
    // and 12 are unchecked and 11 is checked; a check outside the range leaves all of them
    // unchecked.
    for (int id = first; id <= last; ++id) {
        auto it = m_controls.find(id);
        if (it != m_controls.end() && it->second.tmpl->kind == ControlKind::RadioButton)
            static_cast<QRadioButton*>(it->second.widget)->setChecked(id == check);
    }
    m_radios->setExclusive(true);
}

int QtDialogHost::GetCheckedRadioButton(int first, int last) {
    // Returns the lowest checked radio id in the range, or 0.
    for (int id = first; id <= last; ++id) {
        auto it = m_controls.find(id);
        if (it != m_controls.end() && it->second.tmpl->kind == ControlKind::RadioButton &&
            static_cast<QRadioButton*>(it->second.widget)->isChecked())
            return id;
    }
    return 0;
}

Rect QtDialogHost::GetDlgItemRect(int id) {
    const Control* c = Find(id);
    return c ? ToRect(c->widget->geometry()) : Rect{};
}

void QtDialogHost::MoveDlgItem(int id, const Rect& rect) {
    if (Control* c = Find(id)) {
        c->widget->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
        // Repaints the dialog, so the area the control left is redrawn.
        update();
    }
}

void QtDialogHost::SetDlgItemToolTip(int id, const std::string& tip) {
    if (Control* c = Find(id))
        c->widget->setToolTip(DecodeDialogText(tip));
}

void QtDialogHost::InvalidateDlgItem(int id) {
    if (Control* c = Find(id))
        c->widget->update();
}

void QtDialogHost::SetFocusTo(int id) {
    if (Control* c = Find(id))
        c->widget->setFocus(Qt::OtherFocusReason);
}

// The window.

void QtDialogHost::SetWindowTitle(const std::string& title) {
    setWindowTitle(DecodeDialogText(title));
}

Rect QtDialogHost::GetWindowRect() {
    // The frame geometry includes the window decorations, matching the frame position that move()
    // sets.
    return ToRect(frameGeometry());
}

int QtDialogHost::ScreenWidth() {
    // Only the primary screen counts; with no screen the size is 0.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

int QtDialogHost::ScreenHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

void QtDialogHost::MoveWindow(int x, int y) {
    move(x, y);
}

void QtDialogHost::RepaintNow() {
    if (!DisplayLost())
        repaint();
}

void QtDialogHost::BeginWaitCursor() {
    // The count rises even with the display lost; each Begin pushes one override cursor, which its
    // End pops.
    ++m_waitCursor;
    if (!DisplayLost())
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtDialogHost::EndWaitCursor() {
    // An End without a Begin is ignored.
    if (m_waitCursor == 0)
        return;
    --m_waitCursor;
    if (DisplayLost())
        return;
    QGuiApplication::restoreOverrideCursor();
    // The wait cursor marks a busy window: what the operator clicked or typed meanwhile
    // would land on controls that may have changed (Begin Update now reads Cancel Update).
    if (m_waitCursor == 0 && Attached() && isVisible())
        DropQueuedInput();
}

void QtDialogHost::DropQueuedInput() {
    if (DisplayLost())
        return;
    // The dropper swallows operator input delivered while events are processed below.
    InputDropper dropper;
    const int saved = m_pumpBudget;
    // A zero budget makes event() repost each ticket instead of dispatching it, so no message runs
    // during the drain.
    m_pumpBudget = 0;
    // Twice: events the window system delivers while the first round runs come too.
    for (int round = 0; round < 2; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::X11ExcludeTimers);
    m_pumpBudget = saved;
}

// System menu.

QMenu* QtDialogHost::buildSystemMenu() {
    // deleteLater, not delete, so a menu whose loop or signal is still on the stack is not freed
    // under it.
    if (m_menuWidget)
        m_menuWidget->deleteLater();
    m_menuWidget = new QMenu(this);
    for (const MenuItem& item : systemMenu()) {
        // A zero command is a separator.
        if (item.command == 0) {
            m_menuWidget->addSeparator();
            continue;
        }
        QAction* action = m_menuWidget->addAction(DecodeDialogText(item.text));
        action->setEnabled(item.enabled);
        // The command is copied into the slot, which fires after this loop has ended.
        const uint32_t command = item.command;
        connect(action, &QAction::triggered, this, [this, command] {
            Handling handling(*this);
            SystemCommand(command);
        });
    }
    return m_menuWidget;
}

void QtDialogHost::ShowSystemMenu(const QPoint& globalPos) {
    // Not from inside a pump: the menu's own loop would hold up the procedure that pumps
    // (a transfer) until the operator closed it.
    if (!HasSystemMenu() || !Attached() || m_pumpBudget >= 0 || DisplayLost())
        return;
    // QPointer turns null if the menu is deleted while exec runs.
    QPointer<QMenu> menu = buildSystemMenu();
    menu->exec(globalPos);
}

// Messages and timers.

bool QtDialogHost::PumpOneMessage() {
    if (DisplayLost()) {
        // Without Qt: the one message is taken here.
        Posted m;
        // Nothing is dispatched once the host is detached.
        if (!Attached() || !TakePosted(&m))
            return false;
        Dispatch(m);
        return true;
    }
    // The result tells whether a message was queued before the pump, not whether this pump
    // dispatched it.
    const bool queued = pendingMessages() != 0;
    const int saved = m_pumpBudget;
    // With budget 1, the first ticket processEvents meets is dispatched and later ones are
    // reposted. Other pending events, input and timers among them, run as well.
    m_pumpBudget = 1;
    QCoreApplication::processEvents();
    m_pumpBudget = saved;
    return queued;
}

int QtDialogHost::SetTimer(int id, uint32_t periodMs) {
    // After Destroy no timer is made and 0 is returned.
    if (Destroyed())
        return 0;
    // Reusing an id keeps its QTimer and restarts it with the new period.
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] {
            Handling handling(*this);
            if (Attached())
                dialog().OnTimer(id);
        });
    }
    // QTimer takes an int, so a period of 0xFFFFFFFF is clamped to 2147483647 ms.
    timer->start(static_cast<int>(std::min<uint32_t>(periodMs, INT32_MAX)));
    return id;
}

void QtDialogHost::KillTimer(int id) {
    auto it = m_timers.find(id);
    // Unknown ids are ignored; deleting the QTimer stops it.
    if (it == m_timers.end())
        return;
    delete it->second;
    m_timers.erase(it);
}

// Modal boxes and windows.

int QtDialogHost::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    const std::string shownCaption = caption.empty() ? appName() : caption;
    // With the display gone, the box goes to the loss callback, if any, and is answered OK.
    if (DisplayLost()) {
        if (m_loss.box)
            m_loss.box(shownCaption, text);
        return kIdOk;
    }
    const QString title = DecodeDialogText(shownCaption);
    QMessageBox box(BoxIcon(flags), title, DecodeDialogText(text), QMessageBox::Ok, this);
    // Plain text, so markup-like text shows as written.
    box.setTextFormat(Qt::PlainText);
    // Input queued while busy must not answer a box the operator has not seen yet; and a box
    // waits for the operator, so it shows the normal cursor even inside a busy section.
    if (m_waitCursor > 0 && Attached() && isVisible())
        DropQueuedInput();
    // The arrow cursor is pushed only over an existing override and popped after the box.
    const bool overridden = QGuiApplication::overrideCursor() != nullptr;
    if (overridden)
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    const int saved = m_pumpBudget;
    // A negative budget lets this window's messages keep dispatching while the box runs, and lets
    // the system menu open from it.
    m_pumpBudget = -1;
    // m_boxShown holds the innermost box shown; a nested box restores the outer one.
    const std::optional<Box> outer = m_boxShown;
    m_boxShown = Box{shownCaption, text};
    box.exec();
    m_boxShown = outer;
    m_pumpBudget = saved;
    if (overridden)
        QGuiApplication::restoreOverrideCursor();
    // The box offers only OK, so every path answers kIdOk.
    return kIdOk;
}

int QtDialogHost::RunModalChild(Dialog& child) {
    if (DisplayLost())
        return kIdCancel;
    QtDialogHost nested(child, m_shell, this, m_look);
    const int saved = m_pumpBudget;
    // A negative budget lets this window's messages dispatch during the child's loop, even when
    // the child was opened from inside a pump.
    m_pumpBudget = -1;
    const int result = nested.RunModal();
    m_pumpBudget = saved;
    return result;
}

void QtDialogHost::ShellOpen(const std::string& target) {
    m_shell.Open(target);
}

// The display.

void QtDialogHost::WatchDisplay(DisplayLoss loss) {
    m_loss = std::move(loss);
}

bool QtDialogHost::DisplayLost() {
    // The link is polled lazily; once lost, the display stays lost.
    if (!m_displayGone && m_loss.link && m_loss.link->Lost())
        LoseDisplay();
    return m_displayGone;
}

void QtDialogHost::LoseDisplay() {
    if (m_displayGone)
        return;
    m_displayGone = true;
    // gone runs once, at the first loss found.
    if (m_loss.gone)
        m_loss.gone();
}

QtDialogHost::Handling::~Handling() {
    // When the outermost handler ends with the display gone, the loss's end callback runs;
    // handled() is emitted after every handler.
    if (--m_host.m_handling == 0 && m_host.m_displayGone && m_host.m_loss.end)
        m_host.m_loss.end();
    emit m_host.handled();
}

// Events.

bool QtDialogHost::event(QEvent* e) {
    if (e->type() != kTicket)
        return QDialog::event(e);
    if (m_pumpBudget == 0) {
        // A pump took its one message already: this one waits for the next round.
        QCoreApplication::postEvent(this, new QEvent(kTicket));
        return true;
    }
    // A positive budget is used up one ticket at a time; a negative one is never changed.
    if (m_pumpBudget > 0)
        --m_pumpBudget;
    Handling handling(*this);
    // A ticket arriving after Detach is consumed without dispatching.
    if (Posted m; Attached() && TakePosted(&m))
        Dispatch(m);
    return true;
}

void QtDialogHost::keyPressEvent(QKeyEvent* e) {
    Handling handling(*this);
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const int key = e->key();
    // Only plain Enter or Return; with any other modifier, the key goes to QWidget's handler.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
        // A push button with the focus takes Enter as a click; otherwise it is the default
        // button's command, IDOK when there is no default button.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button && button->parentWidget() == this && button->isEnabled()) {
            button->click();
            return;
        }
        EnterCommand();
        return;
    }
    if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
        EscCommand();
        return;
    }
    if (IsSystemMenuKey(e)) {
        ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
        return;
    }
    // QDialog's own key handling is bypassed, so no key accepts or rejects the dialog outside the
    // window logic.
    QWidget::keyPressEvent(e);
}

bool QtDialogHost::eventFilter(QObject* watched, QEvent* e) {
    // Alt+Space on any filtered child opens the system menu and is consumed.
    if (e->type() == QEvent::KeyPress && IsSystemMenuKey(static_cast<QKeyEvent*>(e))) {
        ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

void QtDialogHost::closeEvent(QCloseEvent* e) {
    // The close box is the system menu's Close: nothing while that is greyed, and the
    // window closes only through its logic's EndDialog.
    e->ignore();
    Handling handling(*this);
    CloseBoxCommand();
}

void QtDialogHost::contextMenuEvent(QContextMenuEvent* e) {
    // On the window's background and its labels; buttons and links have no menu.
    QWidget* under = childAt(e->pos());
    // childAt gives the deepest widget under the point; over a button or a link, the event is
    // ignored and passes on.
    if (qobject_cast<QAbstractButton*>(under) || qobject_cast<DialogLink*>(under)) {
        e->ignore();
        return;
    }
    // A menu opened from the keyboard appears at the window's top-left corner.
    const QPoint at =
        e->reason() == QContextMenuEvent::Mouse ? e->globalPos() : mapToGlobal(QPoint(0, 0));
    ShowSystemMenu(at);
}

}  // namespace plat

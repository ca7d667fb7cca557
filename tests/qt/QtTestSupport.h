#pragma once

// Doubles and helpers shared by the Qt window tests.

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Shell.h"
#include "platform/desktop/WindowPoster.h"
#include "platform/dialog/DialogHost.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/SerialPortList.h"
#include "platform/serial/SerialPortOpener.h"

namespace qttest {

// Fills a program folder with the description file (firmware version 1.4.2) and the firmware
// file it names, of the given size.
inline bool WriteProgramFolder(const QString& folder, const QString& firmwareName,
                               qsizetype firmwareSize) {
    QFile description(QDir(folder).filePath("Pellicon_ATZB_Mobile_Module.txt"));
    QFile firmware(QDir(folder).filePath(firmwareName));
    if (!description.open(QIODevice::WriteOnly) || !firmware.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = "1.4.2\n" + firmwareName.toUtf8() + "\n";
    return description.write(text) == text.size() &&
           firmware.write(QByteArray(firmwareSize, '\x5A')) == firmwareSize;
}

// Answers every message box as soon as it is shown (from a zero-time timer, inside the box's
// own loop) with its OK button, and records what the operator would have seen.
class BoxAnswerer : public QObject {
  public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        Qt::TextFormat format;
    };

    BoxAnswerer() { qApp->installEventFilter(this); }
    ~BoxAnswerer() override { qApp->removeEventFilter(this); }

    std::vector<Box> boxes;
    // Called as each box shows, before it is answered.
    std::function<void(const Box&)> onShown;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show) {
            boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->textFormat()});
            if (onShown)
                onShown(boxes.back());
            QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
        }
        return false;
    }
};

// Runs action once, on the first modal window other than `except` that shows.
inline void WhenModalShown(std::function<void(QWidget*)> action, QWidget* except = nullptr) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, action, except] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == except)
            return;
        poll->stop();
        poll->deleteLater();
        action(modal);
    });
    poll->start(5);
}

inline void ShowAndActivate(QWidget& w) {
    w.show();
    w.activateWindow();
    QCoreApplication::processEvents();
}

inline void Key(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(target, &release);
}

// Where the operator's keys go: the focused control, else the window.
inline QWidget* KeyTarget(QWidget& window) {
    return window.focusWidget() ? window.focusWidget() : &window;
}

inline void RunEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A menu item's text as the menu shows it: "&x" underlines x, "&&" is one "&".
inline std::string Shown(const QString& text) {
    std::string shown;
    const std::string raw = text.toStdString();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '&' && i + 1 < raw.size())
            ++i;
        shown += raw[i];
    }
    return shown;
}

// Runs `open` and, if it shows the system menu, activates the item whose visible text is
// `item` (nothing when empty) and closes the menu. Returns the visible items, greyed ones
// with a '-' in front; empty when no menu appeared.
inline std::vector<std::string> UseSystemMenu(const std::function<void()>& open,
                                              const std::string& item = {}) {
    std::vector<std::string> seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll.stop();
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            const std::string text = a->isSeparator() ? "---" : Shown(a->text());
            seen.push_back((a->isEnabled() ? "" : "-") + text);
            if (!item.empty() && text == item)
                chosen = a;
        }
        if (chosen) {
            menu->setActiveAction(chosen);
            Key(menu, Qt::Key_Return);
        }
        menu->close();
    });
    poll.start(5);
    open();
    poll.stop();
    return seen;
}

// Window logic that records what the host delivers to it.
class RecordingDialog : public plat::Dialog {
  public:
    explicit RecordingDialog(const plat::DialogTemplate& tmpl) : plat::Dialog(tmpl) {}

    std::vector<std::string> log;
    bool handlesSysCommands = false;
    std::function<void(int)> onCommand;
    std::function<void()> onInit;
    std::function<plat::CtlColor(int)> colors;
    int colorQueries = 0;

    bool OnInitDialog() override {
        if (onInit)
            onInit();
        return true;
    }
    void OnCommand(int id) override {
        log.push_back("command " + std::to_string(id));
        if (onCommand)
            onCommand(id);
    }
    bool OnSysCommand(uint32_t command) override {
        log.push_back("syscommand " + std::to_string(command));
        return handlesSysCommands;
    }
    void OnTimer(int id) override { log.push_back("timer " + std::to_string(id)); }
    int64_t OnMessage(uint32_t msg, uint64_t wParam, int64_t lParam) override {
        log.push_back("message " + std::to_string(msg) + " " + std::to_string(wParam) + " " +
                      std::to_string(lParam));
        return 0;
    }
    plat::CtlColor OnCtlColor(int id) override {
        ++colorQueries;
        return colors ? colors(id) : plat::CtlColor{};
    }
    void OnLinkClicked(int id, const std::string& text) override {
        log.push_back("link " + std::to_string(id) + " " + text);
    }
    void OnLinkSetFocus(int id) override { log.push_back("link focus " + std::to_string(id)); }
    void OnDestroy() override { log.push_back("destroy"); }
};

class RecordingShell : public plat::Shell {
  public:
    void Open(const std::string& target) override { opened.push_back(target); }
    std::vector<std::string> opened;
};

// Installed ports that never open: the window lists them, nothing is sent.
class FakePorts : public plat::SerialPortOpener, public plat::SerialPortList {
  public:
    std::unique_ptr<plat::SerialDevice> Open(int, plat::OpenReport* why) override {
        if (why)
            *why = {plat::OpenReport::Refusal::kFailed, "not available in this test", ""};
        return nullptr;
    }
    std::optional<std::vector<plat::PortEntry>> Enumerate() override { return ports; }
    std::string DevicePath(int comNumber) override {
        for (const auto& p : ports)
            if (p.name == "COM" + std::to_string(comNumber))
                return p.device;
        return {};
    }
    std::vector<plat::PortEntry> ports{{"COM3", "/dev/ttyS2", "16550A UART"},
                                       {"COM7", "/dev/ttyUSB0", "FT232R USB UART"}};
};

class NoWindows : public plat::WindowPoster {
  public:
    std::vector<Window> TopLevelWindows() override { return {}; }
    bool Post(uint64_t, uint32_t, uint64_t, int64_t) override { return false; }
};

}  // namespace qttest

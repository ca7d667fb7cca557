#pragma once

// Doubles and helpers shared by the Qt window tests.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/DialogHost.h"
#include "platform/SerialDevice.h"
#include "platform/SerialPortList.h"
#include "platform/Shell.h"
#include "platform/WindowPoster.h"

namespace qttest {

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

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show) {
            boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->textFormat()});
            QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
        }
        return false;
    }
};

// Runs action on the active modal window as soon as the next modal loop runs.
inline void WhenModalShown(std::function<void(QWidget*)> action) {
    QTimer::singleShot(0, qApp, [action] { action(QApplication::activeModalWidget()); });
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
    std::unique_ptr<plat::SerialDevice> Open(int, std::string* why) override {
        if (why)
            *why = "not available in this test";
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

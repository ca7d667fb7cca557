#include <QApplication>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/KVRT_UpdateApp.h"
#include "app/SystemAppEnvironment.h"
#include "platform/Platform.h"
#include "platform/QtDialogHost_qt.h"
#include "platform/SettingsStore.h"
#include "platform/Shell.h"
#include "ui/KVRT_UpdateDlg.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (const std::optional<int> status = CKVRT_UpdateApp::HandleInfoSwitches(args, std::cout))
        return *status;

    QApplication qtApp(argc, argv);

    const std::string appName = CKVRT_UpdateApp::ApplicationName(args.empty() ? "" : args[0]);
    std::unique_ptr<plat::SettingsStore> settings =
        plat::CreateFileSettingsStore(plat::DefaultSettingsPath(appName));
    std::unique_ptr<plat::SerialPortList> portList = plat::CreateSystemSerialPortList(*settings);
    std::unique_ptr<plat::SerialPortOpener> opener = plat::CreateSystemSerialPortOpener(*portList);
    std::unique_ptr<plat::WindowPoster> windows = plat::CreateSystemWindowPoster();
    std::unique_ptr<plat::Shell> shell = plat::CreateSystemShell();
    plat::Platform platform{plat::SystemClock(), *opener, *portList, *settings, *windows};

    CSystemAppEnvironment env(
        [&shell](CKVRT_UpdateDlg& window) { return plat::RunQtModal(window, *shell); }, std::cerr);
    CKVRT_UpdateApp app;
    app.InitInstance(args, platform, env);
    return 0;
}

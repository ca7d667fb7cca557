#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "platform/desktop/Shell.h"

namespace plat {
namespace {

class DesktopShell : public Shell {
  public:
    void Open(const std::string& target) override {
        // The result is not looked at: with no browser or mail program nothing happens.
        QDesktopServices::openUrl(QUrl(QString::fromStdString(target)));
    }
};

}  // namespace

std::unique_ptr<Shell> CreateSystemShell() {
    return std::make_unique<DesktopShell>();
}

}  // namespace plat

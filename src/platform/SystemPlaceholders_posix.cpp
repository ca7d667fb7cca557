// Placeholders until the real platform implementations land; each moves to its own file.
#include "platform/ProgramPath.h"
#include "platform/SerialDevice.h"
#include "platform/SerialPortList.h"
#include "platform/TempFolder.h"

namespace plat {
namespace {
// One object serves as both opener and port list: no port opens, enumeration returns nullopt
// rather than an empty list, and every COM number has an empty device path.
class NoPorts : public SerialPortOpener, public SerialPortList {
  public:
    std::unique_ptr<SerialDevice> Open(int, std::string*) override { return nullptr; }
    std::optional<std::vector<PortEntry>> Enumerate() override { return std::nullopt; }
    std::string DevicePath(int) override { return {}; }
};
}  // namespace
std::unique_ptr<SerialPortOpener> CreateSystemSerialPortOpener(SerialPortList&) {
    return std::make_unique<NoPorts>();
}
std::unique_ptr<SerialPortList> CreateSystemSerialPortList(SettingsStore&) {
    return std::make_unique<NoPorts>();
}
// Returns /tmp/ itself without creating a folder or setting the error.
std::string CreatePrivateTempFolder(std::string*) {
    return "/tmp/";
}
// Does nothing, so no folder is ever removed.
void RemovePrivateTempFolder(const std::string&) {}
// Empty, the value that says the folder could not be found.
std::string ExecutableFolder() {
    return {};
}
}  // namespace plat

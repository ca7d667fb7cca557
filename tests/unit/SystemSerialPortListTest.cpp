/*
 * Tests SystemSerialPortList against a fake sysfs and /dev tree that FakeMachine builds in a
 * temporary folder, with settings held in memory or in a file. Each test lays out USB adapters,
 * 8250 UART slots and mapped entries under "Ports", then calls Enumerate or DevicePath and
 * compares names, devices, descriptions and USB ids, mostly flattened to "COMn=device" strings.
 * Numbers given to scanned devices are stored under "PortNumbers", keyed by the udev by-id or
 * by-path name, so later enumerations, and new list objects on the same settings, give the same
 * numbers. The cases cover missing sysfs versus an empty list, replugs, bad stored numbers, a
 * mapped device listed once, and a read-only settings file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/serial/SystemSerialPortList.h"
#include "platform/settings/FileSettingsStore.h"
#include "platform/settings/MemorySettingsStore.h"
#include "platform/settings/SettingsStore.h"

namespace {

namespace fs = std::filesystem;

// A sysfs and /dev tree in a temporary folder, laid out as the kernel and udev lay them out.
class FakeMachine {
  public:
    // mkdtemp replaces the XXXXXX with a unique suffix and makes the folder, so every FakeMachine
    // gets a root of its own; tty0 and ptmx get class entries without a device link, which the
    // list must leave out.
    FakeMachine() {
        char pattern[] = "/tmp/kvrt-ports-XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(sys() + "/class/tty");
        fs::create_directories(dev() + "/serial/by-id");
        fs::create_directories(dev() + "/serial/by-path");
        // Consoles and ptys: ttys without a device.
        fs::create_directories(sys() + "/class/tty/tty0");
        fs::create_directories(sys() + "/class/tty/ptmx");
        // tty0 also gets a /dev node, so only its missing device link can keep it out of the
        // listing.
        Touch(dev() + "/tty0");
    }
    // remove_all takes the whole tree, symlinks included, so no test sees another's devices.
    ~FakeMachine() { fs::remove_all(root); }

    std::string sys() const { return root + "/sys"; }
    std::string dev() const { return root + "/dev"; }

    // A USB adapter on USB port usbPort; attributes left empty are absent.
    void AddUsb(const std::string& tty, const std::string& usbPort, const std::string& vendor,
                const std::string& product, const std::string& maker, const std::string& model,
                const std::string& byId, const std::string& byPath = {}) {
        // Example: usbPort "1-1" gives the device folder .../usb1/1-1 and the interface folder
        // .../usb1/1-1/1-1:1.0.
        const std::string usb = sys() + "/devices/pci0000:00/0000:00:14.0/usb1/" + usbPort;
        const std::string iface = usb + "/" + usbPort + ":1.0";
        Write(usb + "/idVendor", vendor);
        Write(usb + "/idProduct", product);
        if (!maker.empty())
            Write(usb + "/manufacturer", maker);
        if (!model.empty())
            Write(usb + "/product", model);
        // ttyACM hangs off the interface itself, ttyUSB off a port node inside it.
        const bool acm = tty.rfind("ttyACM", 0) == 0;
        // The interface class written depends only on whether the tty name starts with ttyACM.
        Write(iface + "/bInterfaceClass", acm ? "02" : "ff");
        const std::string node = acm ? iface : iface + "/" + tty;
        fs::create_directories(node);
        AddTty(tty, node);
        if (!byId.empty())
            fs::create_symlink("../../" + tty, dev() + "/serial/by-id/" + byId);
        if (!byPath.empty())
            fs::create_symlink("../../" + tty, dev() + "/serial/by-path/" + byPath);
    }

    // A UART slot of the 8250 driver; type "" leaves out the type attribute.
    void AddUart(const std::string& tty, const std::string& type) {
        // Every slot shares one serial8250 platform device whose driver link names the driver,
        // which is where the description "Serial port (serial8250)" comes from.
        const std::string chip = sys() + "/devices/platform/serial8250";
        fs::create_directories(chip);
        Link(chip + "/driver", sys() + "/bus/platform/drivers/serial8250");
        std::string node = chip;
        if (!type.empty()) {
            // Newer kernels: the serial core's controller and port nodes sit in between.
            const std::string ctrl = chip + "/serial8250:0";
            // substr(4) drops "ttyS", so ttyS0 gets the port node serial8250:0.0.
            node = ctrl + "/serial8250:0." + tty.substr(4);
            fs::create_directories(node);
            Link(ctrl + "/driver", sys() + "/bus/serial-base/drivers/ctrl");
            Link(node + "/driver", sys() + "/bus/serial-base/drivers/port");
            // The type attribute sits in the tty's class folder; in the first listing test ttyS0
            // (type 4) is listed while ttyS1 (type 0) and ttyS2 (no type) are not.
            Write(sys() + "/class/tty/" + tty + "/type", type);
        }
        AddTty(tty, node);
    }

    // Unplugging takes the tty, its device node and its udev links away.
    void Unplug(const std::string& tty) {
        // After this the tty has no class entry and no /dev node, so a later AddUsb may reuse its
        // name.
        fs::remove_all(sys() + "/class/tty/" + tty);
        fs::remove(dev() + "/" + tty);
        // Each link's target is read and compared by file name, so only the links to this tty go
        // and links to other ttys stay.
        for (const char* kind : {"by-id", "by-path"})
            for (const auto& link : fs::directory_iterator(dev() + "/serial/" + kind))
                if (fs::read_symlink(link.path()).filename() == tty)
                    fs::remove(link.path());
    }

    // Parent folders are made first, and a newline is added after the text, as the attribute files
    // are written here.
    static void Write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text << "\n";
    }
    // The temporary stream creates an empty file and closes it at once.
    static void Touch(const std::string& path) { std::ofstream{path}; }

    std::string root;

  private:
    // The target folder is made so the link never dangles; an existing link is left alone, so
    // several UART slots can share one driver link.
    static void Link(const std::string& link, const std::string& target) {
        fs::create_directories(target);
        if (!fs::exists(link))
            fs::create_directory_symlink(target, link);
    }
    // The device link in the class entry is what ties a tty to its hardware node; the /dev file
    // gives the path the list reports.
    void AddTty(const std::string& tty, const std::string& node) {
        fs::create_directories(sys() + "/class/tty/" + tty);
        fs::create_directory_symlink(node, sys() + "/class/tty/" + tty + "/device");
        Touch(dev() + "/" + tty);
    }
};

// Flattening to "name=device" lets a whole listing compare in one EXPECT and print readably when
// it fails.
std::vector<std::string> Names(const std::vector<plat::PortEntry>& ports) {
    std::vector<std::string> names;
    for (const auto& p : ports)
        names.push_back(p.name + "=" + p.device);
    return names;
}

class PortListTest : public ::testing::Test {
  protected:
    // A fresh list object each call, so anything carried between calls goes through settings; when
    // Enumerate gives no value the EXPECT fails and an empty vector is returned so the caller's
    // comparison still runs.
    std::vector<std::string> List() {
        plat::SystemSerialPortList list(settings, machine.sys(), machine.dev());
        auto ports = list.Enumerate();
        EXPECT_TRUE(ports.has_value());
        return ports ? Names(*ports) : std::vector<std::string>{};
    }
    std::string Dev(const std::string& tty) { return machine.dev() + "/" + tty; }

    FakeMachine machine;
    plat::MemorySettingsStore settings;
};

// Of the mapped names only COM2 is listed: COM9's path is missing, and COM101, COMX and COM07 are
// left out. The devices, in name order ttyACM0, ttyS0, ttyUSB0, take the lowest free numbers 1, 3
// and 4, stepping over the 2 that COM2 holds.
TEST_F(PortListTest, OffersRealDevicesAndMappedPortsInNumberOrder) {
    machine.AddUsb("ttyUSB0", "1-1", "0403", "6001", "FTDI", "FT232R USB UART",
                   "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    machine.AddUsb("ttyACM0", "1-2", "2341", "0043", "", "", "");
    machine.AddUart("ttyS0", "4");  // a 16550A
    machine.AddUart("ttyS1", "0");  // a slot without a chip
    machine.AddUart("ttyS2", "");   // a legacy node that cannot name its chip
    const std::string pty = machine.root + "/pts-3";
    FakeMachine::Touch(pty);
    settings.values["Ports"] = {{"COM2", pty},
                                {"COM9", machine.root + "/gone"},
                                {"COM101", pty},
                                {"COMX", pty},
                                {"COM07", pty}};

    plat::SystemSerialPortList list(settings, machine.sys(), machine.dev());
    auto ports = list.Enumerate();
    ASSERT_TRUE(ports.has_value());
    struct Expected {
        const char* name;
        std::string device;
        const char* description;
        const char* usbId;
    };
    // New devices are numbered in name order, around the numbers the map entries hold.
    const std::vector<Expected> expected = {
        {"COM1", Dev("ttyACM0"), "USB device 2341:0043", "2341:0043"},
        {"COM2", pty, "", ""},
        {"COM3", Dev("ttyS0"), "Serial port (serial8250)", ""},
        {"COM4", Dev("ttyUSB0"), "FTDI FT232R USB UART", "0403:6001"},
    };
    ASSERT_EQ(ports->size(), expected.size()) << ::testing::PrintToString(Names(*ports));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ((*ports)[i].name, expected[i].name);
        EXPECT_EQ((*ports)[i].device, expected[i].device);
        EXPECT_EQ((*ports)[i].description, expected[i].description);
        EXPECT_EQ((*ports)[i].usbId, expected[i].usbId);
    }
    // DevicePath takes the bare number, without the COM prefix.
    EXPECT_EQ(list.DevicePath(4), Dev("ttyUSB0"));
    EXPECT_EQ(list.DevicePath(9), "");  // mapped, but its device is not there
    EXPECT_EQ(list.DevicePath(5), "");
}

// A missing sysfs folder with no mapped ports gives no value at all, while a sysfs holding only
// tty0 and ptmx gives an empty list.
TEST_F(PortListTest, NoSourceAtAllDiffersFromAnEmptyList) {
    const std::string noSys = machine.root + "/nosys";
    plat::SystemSerialPortList withoutSysfs(settings, noSys, machine.dev());
    EXPECT_FALSE(withoutSysfs.Enumerate().has_value());

    auto empty = plat::SystemSerialPortList(settings, machine.sys(), machine.dev()).Enumerate();
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    // A mapped port alone is a source.
    FakeMachine::Touch(machine.root + "/pts-1");
    // Settings are read on each Enumerate, so the list made before this line sees the entry; the
    // lowercase "com5" is listed as COM5.
    settings.values["Ports"] = {{"com5", machine.root + "/pts-1"}};
    auto mapped = withoutSysfs.Enumerate();
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(Names(*mapped), (std::vector<std::string>{"COM5=" + machine.root + "/pts-1"}));
}

TEST_F(PortListTest, DevicesKeepTheirNumbersAcrossReplugsAndRestarts) {
    machine.AddUsb("ttyUSB0", "1-1", "0403", "6001", "", "", "usb-Base_A-if00-port0");
    // The first adapter's by-id name gets 1, and that number is written to the settings.
    EXPECT_EQ(List(), (std::vector<std::string>{"COM1=" + Dev("ttyUSB0")}));

    // Another adapter shows up while the first is away: the first keeps COM1.
    machine.Unplug("ttyUSB0");
    machine.AddUsb("ttyUSB0", "1-2", "067b", "2303", "", "", "usb-Base_B-if00-port0");
    EXPECT_EQ(List(), (std::vector<std::string>{"COM2=" + Dev("ttyUSB0")}));

    // The first comes back on another tty name and finds its number again.
    machine.AddUsb("ttyUSB1", "1-1", "0403", "6001", "", "", "usb-Base_A-if00-port0");
    // The number follows the by-id name, not the tty name: Base_A now on ttyUSB1 gets 1 again, and
    // the list is ordered by number.
    EXPECT_EQ(List(),
              (std::vector<std::string>{"COM1=" + Dev("ttyUSB1"), "COM2=" + Dev("ttyUSB0")}));

    // A later start with the same settings sees the same numbers.
    plat::SystemSerialPortList again(settings, machine.sys(), machine.dev());
    // A new object answers DevicePath without any Enumerate call, from the stored numbers and the
    // current tree.
    EXPECT_EQ(again.DevicePath(1), Dev("ttyUSB1"));
    EXPECT_EQ(again.DevicePath(2), Dev("ttyUSB0"));
}

TEST_F(PortListTest, ADeviceWithoutByIdNameIsKnownByItsPath) {
    // This adapter has no by-id link, so its by-path name keys its number; ttyUSB4 has neither
    // link and is still listed, taking 2.
    machine.AddUsb("ttyUSB3", "1-4", "0403", "6001", "", "", "", "pci-0000:00:14.0-usb-0:4:1.0");
    machine.AddUsb("ttyUSB4", "1-5", "0403", "6001", "", "", "", "");  // no udev links at all
    EXPECT_EQ(List(),
              (std::vector<std::string>{"COM1=" + Dev("ttyUSB3"), "COM2=" + Dev("ttyUSB4")}));
    machine.Unplug("ttyUSB3");
    machine.Unplug("ttyUSB4");
    machine.AddUsb("ttyUSB4", "1-4b", "0403", "6001", "", "", "", "pci-0000:00:14.0-usb-0:4:1.0");
    // The adapter on the same by-path name gets 1 back, though its tty is now ttyUSB4 and its USB
    // port folder differs.
    EXPECT_EQ(List(), (std::vector<std::string>{"COM1=" + Dev("ttyUSB4")}));
}

// Each case clears settings and lists one adapter whose key is a; a stored number that is rejected
// falls back to the lowest free number. With duplicates the entry that sorts first in the std::map
// keeps 3, "by-id:aaa" before a before "by-id:zzz". A mapped COM1 holds 1 even though its path
// does not exist, so the adapter gets 2.
TEST_F(PortListTest, BadRememberedNumbersAreIgnored) {
    const std::string a = "by-id:usb-Base_A-if00-port0";
    struct Case {
        const char* what;
        std::map<std::string, std::string> stored;
        std::map<std::string, std::string> mapped;
        const char* expectedName;
    };
    const std::vector<Case> cases = {
        {"valid", {{a, "3"}}, {}, "COM3"},
        {"zero", {{a, "0"}}, {}, "COM1"},
        {"above 100", {{a, "101"}}, {}, "COM1"},
        {"negative", {{a, "-3"}}, {}, "COM1"},
        {"not a number", {{a, "three"}}, {}, "COM1"},
        {"trailing junk", {{a, "3x"}}, {}, "COM1"},
        {"leading zero", {{a, "03"}}, {}, "COM1"},
        {"duplicate, other entry first", {{"by-id:aaa", "3"}, {a, "3"}}, {}, "COM1"},
        {"duplicate, this entry first", {{a, "3"}, {"by-id:zzz", "3"}}, {}, "COM3"},
        {"taken by a mapped port", {{a, "1"}}, {{"COM1", "/nonexistent"}}, "COM2"},
    };
    machine.AddUsb("ttyUSB0", "1-1", "0403", "6001", "", "", "usb-Base_A-if00-port0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings.values.clear();
        settings.values["PortNumbers"] = c.stored;
        settings.values["Ports"] = c.mapped;
        EXPECT_EQ(List(),
                  (std::vector<std::string>{std::string(c.expectedName) + "=" + Dev("ttyUSB0")}));
        // The number given is remembered, so the next enumeration agrees.
        EXPECT_EQ(List(),
                  (std::vector<std::string>{std::string(c.expectedName) + "=" + Dev("ttyUSB0")}));
    }
}

// The mapping names the by-id link, which resolves to ttyUSB0, so the scanned device is merged
// into COM7 and keeps its sysfs description instead of appearing again as COM1.
TEST_F(PortListTest, AMappedDeviceIsListedOnceUnderItsMappedNumber) {
    machine.AddUsb("ttyUSB0", "1-1", "0403", "6001", "FTDI", "Base", "usb-Base_A-if00-port0");
    settings.values["Ports"] = {{"COM7", machine.dev() + "/serial/by-id/usb-Base_A-if00-port0"}};
    plat::SystemSerialPortList list(settings, machine.sys(), machine.dev());
    auto ports = list.Enumerate();
    ASSERT_TRUE(ports.has_value());
    ASSERT_EQ(ports->size(), 1u);
    EXPECT_EQ((*ports)[0].name, "COM7");
    EXPECT_EQ((*ports)[0].description, "FTDI Base");
}

}  // namespace

namespace {

// A hand-edited settings file that cannot be saved (read-only) while a new device gets its
// number: the mapped port chosen a moment ago is still there, and so is the new one.
TEST(PortListWithSettingsFile, ACommentAndAFailedSaveLeaveEveryPortInPlace) {
    // The file is made read-only before the store opens it; the store reports problems through the
    // lambda, collected in told.
    FakeMachine machine;
    const std::string pty = machine.root + "/pts-5";
    FakeMachine::Touch(pty);
    const std::string conf = machine.root + "/kvrt-update.conf";
    const std::string text = "[Ports]\n# the jig on the bench\nCOM5=" + pty + "\n";
    FakeMachine::Write(conf, text);
    ::chmod(conf.c_str(), 0444);
    std::vector<std::string> told;
    plat::FileSettingsStore settings(conf, [&](const std::string& t) { told.push_back(t); });
    plat::SystemSerialPortList list(settings, machine.sys(), machine.dev());
    // The mapped port is read from the file, the comment line between section and entry
    // notwithstanding, before any Enumerate.
    EXPECT_EQ(list.DevicePath(5), pty);

    machine.AddUsb("ttyUSB0", "1-1", "0403", "6001", "", "", "usb-Base_A-if00-port0");
    const auto ports = list.Enumerate();
    ASSERT_TRUE(ports.has_value());
    // Giving the adapter 1 needs a save, which fails, yet both the new number and the mapped COM5
    // stay in the listing and in DevicePath.
    EXPECT_EQ(Names(*ports),
              (std::vector<std::string>{"COM1=" + machine.dev() + "/ttyUSB0", "COM5=" + pty}));
    EXPECT_EQ(list.DevicePath(5), pty);
    EXPECT_EQ(list.DevicePath(1), machine.dev() + "/ttyUSB0");
    // Exactly one message, for the one failed save.
    EXPECT_EQ(told.size(), 1u);
    std::ifstream in(conf);
    // Write put one extra newline after text, so equality shows the file was never rewritten and
    // the comment line survives.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text + "\n");
}

}  // namespace

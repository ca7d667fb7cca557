/*
 * Exercises the serial-device filter built from driver-table text in the layout of
 * /proc/tty/drivers. One test checks which major:minor pairs count as serial lines against a fixed
 * table, and what happens with no usable table. The other uses the running system's table to
 * resolve a real pseudo-terminal and a link to it, and checks the reason given for each path that
 * is refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/proc/TtyDriverTable.h"

namespace {

// Columns are driver name, device path, major, a minor or minor range, and type. Major 4 appears
// twice, as serial for 64-111 and as console for 1-63, so the minor decides which line applies.
const char kDrivers[] =
    "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
    "/dev/console         /dev/console    5       1 system:console\n"
    "/dev/ptmx            /dev/ptmx       5       2 system\n"
    "usbserial            /dev/ttyUSB   188 0-511 serial\n"
    "acm                  /dev/ttyACM   166 0-255 serial\n"
    "serial               /dev/ttyS       4      64-111 serial\n"
    "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
    "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
    "unknown              /dev/tty        4 1-63 console\n";

TEST(TtyDriverTable, SerialLinesAndPtySlavesOnly) {
    const plat::TtyDriverTable table(kDrivers);
    ASSERT_TRUE(table.known());
    struct Case {
        unsigned major, minor;
        bool serial;
    };
    // The cases probe range edges and types. ttyUSB covers minors 0-511, so 188:512 falls outside.
    // Minor 63 of major 4 hits the console line, not the serial one. pty:slave counts as serial,
    // while pty:master and the system types do not. 1:3 matches no line at all.
    const Case cases[] = {
        {188, 0, true}, {188, 511, true}, {188, 512, false},  // ttyUSB
        {166, 3, true},                                       // ttyACM
        {4, 64, true},  {4, 63, false},   {4, 1, false},      // ttyS0; virtual consoles
        {136, 4, true}, {128, 4, false},                      // pty slave; master
        {5, 0, false},  {5, 1, false},    {5, 2, false},      // tty, console, ptmx
        {1, 3, false},                                        // /dev/null
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
        EXPECT_EQ(table.IsSerial(c.major, c.minor), c.serial);
    }
    // Without a table every character device is given the benefit of the doubt.
    EXPECT_TRUE(plat::TtyDriverTable("").IsSerial(1, 3));
    EXPECT_TRUE(plat::TtyDriverTable("garbage\n").IsSerial(1, 3));
}

TEST(TtyDriverTable, ResolvesLinksAndSaysWhyAPathIsNoSerialDevice) {
    // This test depends on the host having a driver table, so it skips instead of failing where
    // there is none.
    const plat::TtyDriverTable table = plat::TtyDriverTable::System();
    if (!table.known())
        GTEST_SKIP() << "no /proc/tty/drivers";
    const std::string folder = ::testing::TempDir() + "kvrt-tty-check/";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "file") << "x";

    // A real pseudo-terminal pair: its slave name from ptsname is the device the table should
    // accept.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string pty = ::ptsname(master);
    // The link stands in for a by-id style name and must resolve to the slave path itself.
    std::filesystem::create_symlink(pty, folder + "by-id-link");

    std::string why;
    EXPECT_EQ(table.ResolveSerialDevice(pty, &why), pty) << why;
    EXPECT_EQ(table.ResolveSerialDevice(folder + "by-id-link", &why), pty) << why;

    struct Case {
        std::string path;
        std::string why;
    };
    const Case cases[] = {
        {folder + "missing", folder + "missing does not exist"},
        {folder + "file", folder + "file is not a serial device: it is a file"},
        {folder, folder.substr(0, folder.size() - 1) + ") is not a serial device: it is a folder"},
        {"/dev/null", "/dev/null is not a serial device"},
        {"/dev/ptmx", "/dev/ptmx is not a serial device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared so that a message left by an earlier case cannot satisfy the find below.
        why.clear();
        EXPECT_EQ(table.ResolveSerialDevice(c.path, &why), "");
        // Only a substring is checked, so the reason may carry more text around it.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    ::close(master);
    std::filesystem::remove_all(folder);
}

}  // namespace

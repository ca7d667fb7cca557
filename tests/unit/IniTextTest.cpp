/*
 * Tests plat::IniText, which reads INI text into groups of keys and values, escapes keys the way
 * QSettings does, and edits entries with Set. Each test builds an IniText from text and then
 * either reads it back through Group and Value, or calls Set and compares Text() byte for byte
 * with the expected result. One test passes a file through a real QSettings in a temporary folder,
 * in both directions. Together they require Set to keep comments, line ends and unparsed lines
 * exactly as they were.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <map>
#include <string>

#include "platform/settings/IniText.h"

namespace {

using Group = std::map<std::string, std::string>;

// Both comment styles, blank lines, lines without '=', lines with an empty key and an unclosed
// header are skipped. Because the unclosed header is not a section, the lines after it still
// belong to the last good section, so ignored=1 ends up in Ports.
TEST(IniText, ReadsValuesVerbatimAndSkipsWhatItDoesNotUnderstand) {
    const plat::IniText ini(
        "# notes before any section\n"
        "[Ports]\n"
        "# the bench adapter\n"
        "; and a second comment style\n"
        "COM5=/dev/a,b\n"
        "  COM6 = C:\\x\\y ; not a comment  \r\n"
        "COM7=\"/dev/ttyS1\"\n"
        "a line with no equals sign\n"
        "=no key\n"
        "COM8=first\n"
        "COM8=second\n"
        "\n"
        "[PortNumbers\n"
        "ignored=1\n"
        "[PortNumbers]\n"
        "by-id%3Ausb-FTDI_A5-if00=2\n"
        "caf%U00E9\\x%zz%4=3\n"
        "[Ports]\n"
        "COM9=again");
    // Blanks around keys and values and the CR are trimmed, but quotes and a ';' inside the value
    // stay. A repeated key keeps its last value (COM8). A section named twice merges both parts,
    // which is how COM9 joins Ports.
    EXPECT_EQ(ini.Group("Ports"), (Group{{"COM5", "/dev/a,b"},
                                         {"COM6", "C:\\x\\y ; not a comment"},
                                         {"COM7", "\"/dev/ttyS1\""},
                                         {"COM8", "second"},
                                         {"COM9", "again"},
                                         {"ignored", "1"}}));
    // Keys are unescaped: %3A becomes ':', %U00E9 becomes that four-digit code point, and a
    // backslash becomes '/'. A '%' without enough hex digits after it, as in %zz and the final %4,
    // stays as written.
    EXPECT_EQ(ini.Group("PortNumbers"),
              (Group{{"by-id:usb-FTDI_A5-if00", "2"}, {"caf\u00e9/x%zz%4", "3"}}));
    EXPECT_EQ(ini.Value("Ports", "COM8"), "second");
    EXPECT_EQ(ini.Value("ports", "COM5"), std::nullopt);  // names are case-sensitive
    // The unnamed group would hold keys written before the first header; here only comments stand
    // there, so it is empty.
    EXPECT_TRUE(ini.Group("").empty());

    // A leading UTF-8 byte order mark is skipped so that the first header still parses, and CRLF
    // line ends read like LF.
    const plat::IniText marked("\xEF\xBB\xBF[Settings]\r\nComPort=5\r\n");
    EXPECT_EQ(marked.Value("Settings", "ComPort"), "5");
}

// Every case is checked in both directions, so EscapeKey and UnescapeKey must be exact inverses on
// these keys.
TEST(IniText, KeysAreEscapedAsQSettingsWritesThem) {
    struct Case {
        std::string key;
        std::string raw;
    };
    // The cases show the rules. ':', blank, '=' and ';' become %XX in upper-case hex, and '/'
    // becomes a backslash. A code point below 256 becomes %XX of its value (é gives %E9), and a
    // larger one becomes %U with four hex digits.
    const Case cases[] = {
        {"COM5", "COM5"},
        {"by-id:usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0",
         "by-id%3Ausb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"},
        {"by-path:pci-0000:00:14.0-usb-0:4:1.0", "by-path%3Apci-0000%3A00%3A14.0-usb-0%3A4%3A1.0"},
        {"a b=c;d", "a%20b%3Dc%3Bd"},
        {"dir/name", "dir\\name"},
        {"caf\u00e9", "caf%E9"},
        {"\u20ac", "%U20AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(plat::IniText::EscapeKey(c.key), c.raw);
        EXPECT_EQ(plat::IniText::UnescapeKey(c.raw), c.key);
    }
}

// Files written by earlier versions of the program (through QSettings) read the same, and
// what we write reads the same through QSettings.
TEST(IniText, ReadsAndWritesKeysAsQSettingsDoes) {
    // These keys cover ':', blanks, '=', ';', ',', '#', '%', a double quote and non-ASCII text, so
    // every escaping rule is used at least once.
    const std::string keys[] = {"by-id:usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0",
                                "by-path:pci-0000:00:14.0-usb-0:4:1.0", "dev:ttyS0",
                                "a b=c;d,e#f%g\"h", "caf\u00e9 \u20ac"};
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/kvrt-ini-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const QString path = QString::fromStdString(folder + "/q.conf");
    {
        // QSettings writes its file when it is destroyed, so this scope must close before the file
        // is read.
        QSettings q(path, QSettings::IniFormat);
        // The values 1 to 5 let each key be matched to its own entry.
        for (size_t i = 0; i < std::size(keys); ++i)
            q.setValue(QString::fromStdString("PortNumbers/" + keys[i]), static_cast<int>(i + 1));
    }
    std::ifstream in(path.toStdString(), std::ios::binary);
    // The file is read in binary as raw bytes, so IniText sees exactly what QSettings wrote.
    const plat::IniText theirs(std::string(std::istreambuf_iterator<char>(in), {}));
    Group expected;
    for (size_t i = 0; i < std::size(keys); ++i)
        expected[keys[i]] = std::to_string(i + 1);
    EXPECT_EQ(theirs.Group("PortNumbers"), expected);

    // This is the reverse direction. A fresh IniText is empty, so Set must create the section and
    // every key. The values 10 to 14 tell this pass apart from the first.
    plat::IniText ours;
    for (size_t i = 0; i < std::size(keys); ++i)
        ASSERT_TRUE(ours.Set("PortNumbers", keys[i], std::to_string(i + 10)));
    // The truncating write replaces the whole QSettings file with IniText's text.
    std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc) << ours.Text();
    // A new QSettings object reads the rewritten file afresh.
    QSettings q(path, QSettings::IniFormat);
    for (size_t i = 0; i < std::size(keys); ++i)
        EXPECT_EQ(q.value(QString::fromStdString("PortNumbers/" + keys[i])).toInt(), int(i + 10))
            << keys[i];
    std::filesystem::remove_all(folder);
}

// Each case gives the exact bytes before and after one Set and then reads the new value back, so
// any change beyond the value or the one added line fails.
TEST(IniText, ASetChangesOnlyTheBytesItMust) {
    struct Case {
        const char* what;
        std::string before;
        std::string section, key, value;
        std::string after;
    };
    // What the cases require: a value is replaced in place, keeping the blanks and comment around
    // it. A repeated key changes its last line, the one Value reads. A new key goes right after
    // the section's last entry, in the last part of a section that appears twice. A new section is
    // appended after a blank line, using the file's own line end. A missing final line end is
    // added first. A key for the unnamed section goes before the first header but after a byte
    // order mark. An unclosed header never counts as the section.
    const Case cases[] = {
        {"value between blanks and a comment", "# mine\n[Settings]\nComPort =  7   \n; end\n",
         "Settings", "ComPort", "12", "# mine\n[Settings]\nComPort =  12   \n; end\n"},
        {"line ends kept", "[Settings]\r\nComPort=7\r\n", "Settings", "ComPort", "8",
         "[Settings]\r\nComPort=8\r\n"},
        {"an escaped key changed in place", "[PortNumbers]\nby-id%3Ausb-A=1\nby-id%3Ausb-B=2\n",
         "PortNumbers", "by-id:usb-A", "3", "[PortNumbers]\nby-id%3Ausb-A=3\nby-id%3Ausb-B=2\n"},
        {"a key given twice: the line that is read", "[S]\nk=1\nk=2\n", "S", "k", "3",
         "[S]\nk=1\nk=3\n"},
        {"an empty value", "[S]\nk=\nj=1\n", "S", "k", "/dev/a,b;c\\d",
         "[S]\nk=/dev/a,b;c\\d\nj=1\n"},
        {"new key after the section's last entry, before the next section's comments",
         "[Ports]\nCOM5=/dev/x\n\n# numbers\n[PortNumbers]\n", "Ports", "COM6", "/dev/y",
         "[Ports]\nCOM5=/dev/x\nCOM6=/dev/y\n\n# numbers\n[PortNumbers]\n"},
        {"new key under a header without entries", "[PortNumbers]\n# none yet\n", "PortNumbers",
         "by-id:usb-A", "1", "[PortNumbers]\nby-id%3Ausb-A=1\n# none yet\n"},
        {"new key in a section that comes twice", "[S]\na=1\n[T]\nb=2\n[S]\nc=3\n[U]\n", "S", "d",
         "4", "[S]\na=1\n[T]\nb=2\n[S]\nc=3\nd=4\n[U]\n"},
        {"new section after a last line without a line end", "; only a comment", "Settings",
         "ComPort", "5", "; only a comment\n\n[Settings]\nComPort=5\n"},
        {"new section in a CRLF file", "[Ports]\r\nCOM5=/dev/x\r\n", "Settings", "ComPort", "5",
         "[Ports]\r\nCOM5=/dev/x\r\n\r\n[Settings]\r\nComPort=5\r\n"},
        {"new key after an entry without a line end", "[S]\na=1", "S", "b", "2", "[S]\na=1\nb=2\n"},
        {"empty file", "", "Settings", "ComPort", "5", "[Settings]\nComPort=5\n"},
        {"a key before any section, after a byte order mark", "\xEF\xBB\xBF[S]\na=1\n", "", "k",
         "v", "\xEF\xBB\xBFk=v\n[S]\na=1\n"},
        {"lines not understood stay",
         "\x7f"
         "ELF junk\n[Settings\nComPort=7\n",
         "Settings", "ComPort", "8",
         "\x7f"
         "ELF junk\n[Settings\nComPort=7\n\n[Settings]\nComPort=8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh IniText, so the cases do not affect one another.
        plat::IniText ini(c.before);
        EXPECT_TRUE(ini.Set(c.section, c.key, c.value));
        EXPECT_EQ(ini.Text(), c.after);
        EXPECT_EQ(ini.Value(c.section, c.key), c.value);
    }
}

// Set returns false and leaves Text unchanged for a value containing CR, LF or NUL, or with
// leading or trailing whitespace. Such a value would not read back the same from one trimmed line,
// and LF would even add an entry of its own.
TEST(IniText, AValueThatCannotBeOneLineIsRefused) {
    const std::string text = "[S]\nk=1\n";
    // std::string("a\0b", 3) keeps the embedded NUL, which a plain literal would end at.
    const std::string values[] = {"a\nb=2", "a\rb", std::string("a\0b", 3), " lead", "trail\t"};
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        plat::IniText ini(text);
        EXPECT_FALSE(ini.Set("S", "k", value));
        EXPECT_FALSE(ini.Set("S", "new", value));
        EXPECT_EQ(ini.Text(), text);
    }
    // Nor a name that is not UTF-8: it would be written where no read finds it again, and
    // written once more on every save.
    const std::string names[] = {"by-id:usb-\xFF-if00", "\xC3", "caf\xE9"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        plat::IniText ini(text);
        // Both a bad key and a bad section name are refused, and both with Text left untouched.
        EXPECT_FALSE(ini.Set("S", name, "1"));
        EXPECT_FALSE(ini.Set(name, "k", "1"));
        EXPECT_EQ(ini.Text(), text);
    }
}

}  // namespace

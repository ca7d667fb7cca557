// The page file: cutting the firmware image into 256-byte pages, and removing the file.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "ChildReport.h"
#include "UpdateDlgBench.h"
#include "UpdateLineBench.h"

namespace {

using bench::Exists;
using bench::FileLock;
using bench::FirmwareImage;
using bench::Paged;
using bench::ReadWholeFile;
using bench::UpdateBench;
using testing_support::ChildReport;

// One thousand bytes is longer than every page file the first test expects, so a stale file that
// was appended to or kept in part would show up as a wrong size or wrong contents.
const std::string kStale(1000, '\xAA');

// The window as Begin Update leaves it just before the conversion.
class PageFileTest : public ::testing::Test {
  protected:
    // Start-up shows boxes about the ports, so they are cleared. The page size is fixed at 256 so
    // that every expected size below is a multiple of 256.
    void SetUp() override {
        b.Create();
        b.host.messageBoxes().clear();
        b.dlg.m_nPageSize = 256;
    }
    void WriteFirmware(const std::string& bytes) {
        // Puts the image in the program folder under the bench's firmware name, which is the file
        // that Convert reads.
        b.program.Write(UpdateBench::kFirmwareName, bytes);
    }
    // As the tests check it, the conversion returns 1 when the page file is complete and 0 after
    // any failure it reports.
    int Convert() { return b.dlg.ConvertFirmwareToPages(UpdateBench::kFirmwareName); }
    // Requires exactly one box with this text and caption, showing only an OK button and no icon
    // flag.
    void ExpectOneBox(const std::string& text, const std::string& caption) {
        ASSERT_EQ(b.host.messageBoxes().size(), 1u);
        EXPECT_EQ(b.host.messageBoxes()[0].text, text);
        EXPECT_EQ(b.host.messageBoxes()[0].caption, caption);
        EXPECT_EQ(b.host.messageBoxes()[0].flags, plat::kMbOk);
    }

    UpdateBench b;
};

TEST_F(PageFileTest, ImagesBecomeWholePagesFilledWithFFAndReplaceAnOldPageFile) {
    struct Case {
        size_t size;
        size_t pageFileSize;
    };
    // Each size rounds up to whole 256-byte pages: 300 needs two pages (512), 257 also needs two,
    // 1 needs one, and an empty image gives an empty page file.
    const Case cases[] = {{300, 512}, {512, 512}, {1, 256}, {0, 0}, {256, 256}, {257, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Each case checks that it shows no box, so the boxes from the case before must not count.
        b.host.messageBoxes().clear();
        // A longer page file from an earlier run: replaced, never appended to or kept in part.
        b.temp.Write("Hex.tmp", kStale);
        const std::string image = FirmwareImage(c.size);
        WriteFirmware(image);

        EXPECT_EQ(Convert(), 1);

        const auto pages = ReadWholeFile(b.PagePath());
        ASSERT_TRUE(pages.has_value());
        EXPECT_EQ(pages->size(), c.pageFileSize);
        EXPECT_TRUE(*pages == Paged(image));
        EXPECT_TRUE(b.host.messageBoxes().empty());
    }
    // The exact bytes of the two edge pages of a 300-byte image.
    WriteFirmware(FirmwareImage(300));
    ASSERT_EQ(Convert(), 1);
    const std::string got = *ReadWholeFile(b.PagePath());
    EXPECT_EQ(got.substr(0, 300), FirmwareImage(300));
    // The last page of a 300-byte image is padded with 512 - 300 = 212 bytes of 0xFF.
    EXPECT_EQ(got.substr(300), std::string(212, '\xFF'));
}

TEST_F(PageFileTest, PageFileIsPrivateToItsUser) {
    WriteFirmware(FirmwareImage(10));
    ::umask(0);  // even a permissive umask must not open it to others
    ASSERT_EQ(Convert(), 1);
    ::umask(022);
    struct stat st {};
    ASSERT_EQ(::stat(b.PagePath().c_str(), &st), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PageFileTest, AFirmwareFileThatCannotBeOpenedRemovesAnOldPageFile) {
    struct Case {
        const char* name;
        bool present;
        bool heldByAnother;
    };
    // A missing file, and a file that a FileLock holds while the conversion tries to open it.
    const Case cases[] = {{"missing", false, false}, {"held open by another program", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.host.messageBoxes().clear();
        b.temp.Write("Hex.tmp", kStale);
        if (c.present)
            WriteFirmware(FirmwareImage(300));
        else
            b.program.Remove(UpdateBench::kFirmwareName);
        FileLock lock(b.FirmwarePath());
        // A FileLock on a missing file holds nothing, which keeps the missing case from turning
        // into a lock case.
        ASSERT_EQ(lock.held(), c.heldByAnother);

        EXPECT_EQ(Convert(), 0);
        ExpectOneBox("Unable to open the firmware file.", "Firmware Update Error");
        // On failure the stale page file is removed rather than left behind for a later step to
        // send.
        EXPECT_FALSE(Exists(b.PagePath()));
    }
}

TEST_F(PageFileTest, APageFilePathThatIsNotOursIsNeverWrittenThrough) {
    WriteFirmware(FirmwareImage(300));
    struct Case {
        const char* name;
        void (*plant)(UpdateBench&);
        // Only root can chown a file to other ids, so this case is skipped for every other user.
        bool needsRoot;  // to give a file away
    };
    const Case cases[] = {
        {"symlink to another file",
         [](UpdateBench& b) {
             ASSERT_EQ(::symlink((b.program.path() + "victim").c_str(), b.PagePath().c_str()), 0);
         },
         false},
        {"dangling symlink",
         [](UpdateBench& b) {
             // If the conversion followed this link, it would create "nowhere", and the check
             // further down would see it.
             ASSERT_EQ(::symlink((b.program.path() + "nowhere").c_str(), b.PagePath().c_str()), 0);
         },
         false},
        {"another user's file",
         [](UpdateBench& b) {
             b.temp.Write("Hex.tmp", "theirs");
             ASSERT_EQ(::chown(b.PagePath().c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        b.host.messageBoxes().clear();
        b.program.Write("victim", "precious");
        // symlink fails if the path already exists, so whatever the previous case left at the page
        // path is removed first.
        std::remove(b.PagePath().c_str());
        c.plant(b);

        EXPECT_EQ(Convert(), 0);
        ExpectOneBox("Unable to create the temporary firmware file.", "Firmware Update Error");
        // A failed conversion must leave the link's target exactly as it was.
        EXPECT_EQ(ReadWholeFile(b.program.path() + "victim"), "precious");
        EXPECT_FALSE(Exists(b.program.path() + "nowhere"));

        // Removing it never touches what it points to.
        b.dlg.DeletePageFile();
        EXPECT_FALSE(Exists(b.PagePath()));
        EXPECT_EQ(ReadWholeFile(b.program.path() + "victim"), "precious");
        EXPECT_EQ(b.host.messageBoxes().size(), 1u);
    }
}

TEST_F(PageFileTest, APageFileHeldByAnotherProgramStaysUntouched) {
    WriteFirmware(FirmwareImage(300));
    b.temp.Write("Hex.tmp", kStale);
    // While another program holds the page file, the conversion fails, and neither it nor
    // DeletePageFile may change or remove the old contents.
    FileLock lock(b.PagePath());
    ASSERT_TRUE(lock.held());

    EXPECT_EQ(Convert(), 0);
    ExpectOneBox("Unable to create the temporary firmware file.", "Firmware Update Error");
    EXPECT_EQ(ReadWholeFile(b.PagePath()), kStale);

    b.dlg.DeletePageFile();
    EXPECT_EQ(ReadWholeFile(b.PagePath()), kStale);
    EXPECT_EQ(b.host.messageBoxes().size(), 1u);
}

TEST_F(PageFileTest, DeletingWithoutAPageFileDoesNothing) {
    // With no page file present, deleting is a silent no-op.
    b.dlg.DeletePageFile();
    EXPECT_FALSE(Exists(b.PagePath()));
    EXPECT_TRUE(b.host.messageBoxes().empty());
}

TEST_F(PageFileTest, AtMost65535PagesAreAccepted) {
    struct Case {
        int64_t size;
        int result;
    };
    // 65535 × 256 = 16,776,960 bytes fill exactly 65535 pages and are accepted. One byte more
    // needs 65536 pages and is refused.
    const Case cases[] = {{65535LL * 256, 1}, {65535LL * 256 + 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        b.host.messageBoxes().clear();
        b.temp.Write("Hex.tmp", kStale);
        WriteFirmware("");
        // truncate sets the size without writing data, so the large image costs no disk space.
        ASSERT_EQ(::truncate(b.FirmwarePath().c_str(), c.size), 0);  // sparse: reads as zeros

        EXPECT_EQ(Convert(), c.result);

        struct stat st {};
        if (c.result == 1) {
            EXPECT_TRUE(b.host.messageBoxes().empty());
            ASSERT_EQ(::stat(b.PagePath().c_str(), &st), 0);
            // This size is already a whole number of pages, so the page file gets no padding and
            // keeps the image's size.
            EXPECT_EQ(st.st_size, c.size);
        } else {
            ExpectOneBox(
                "The firmware file is too large: it needs 65536 pages of 256 bytes, and at most "
                "65535 pages can be sent.     ",
                "Firmware Update Error");
            EXPECT_FALSE(Exists(b.PagePath()));
        }
    }
}

// Files whose reading goes wrong part-way. /proc files report a length of 0 whatever they
// deliver: /proc/self/status delivers more than that (several pages, all counted, not just
// the first one past the announced length), /proc/self/mem fails at offset 0.
TEST_F(PageFileTest, AFirmwareFileThatMisbehavesWhileReadIsNotTakenForAnImage) {
    struct Case {
        const char* source;
        std::string message;
        std::string caption;
        std::optional<size_t> pageFileLeft;
    };
    // The status file's real length is rounded up to pages. The assertion keeps this case spanning
    // more than one page, so a page count that stopped at the first page would be caught.
    const size_t statusPages = (ReadWholeFile("/proc/self/status")->size() + 255) / 256;
    ASSERT_GT(statusPages, 1u);
    const Case cases[] = {
        {"/proc/self/mem", "Unable to read the firmware file.\n\nInput/output error.",
         "Firmware Update Error", std::nullopt},
        {"/proc/self/status",
         "Invalid binary output file: \n    Number of pages required = 0\n    Number of pages "
         "written = " +
             std::to_string(statusPages),
         "kvrt-update", statusPages * 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        b.host.messageBoxes().clear();
        b.temp.Write("Hex.tmp", kStale);
        b.program.Remove(UpdateBench::kFirmwareName);
        // The firmware name becomes a link to the /proc file, so the conversion reads that file as
        // the image.
        ASSERT_EQ(::symlink(c.source, b.FirmwarePath().c_str()), 0);

        EXPECT_EQ(Convert(), 0);

        ExpectOneBox(c.message, c.caption);
        const auto left = ReadWholeFile(b.PagePath());
        // The mem case must leave no page file, while the status case must leave one of the stated
        // size.
        EXPECT_EQ(left.has_value(), c.pageFileLeft.has_value());
        if (left && c.pageFileLeft) {
            EXPECT_EQ(left->size(), *c.pageFileLeft);
        }
    }
}

// The disk fills up part-way: a tiny file system of its own under the temporary folder, and
// a file size limit (which also stands in where no file system can be mounted).
TEST_F(PageFileTest, AWriteErrorPartWayRemovesThePartialPageFile) {
    WriteFirmware(FirmwareImage(20000));
    struct Case {
        const char* name;
        bool (*limit)(const std::string& tempFolder);
        std::string reason;
    };
    const Case cases[] = {
        {"full disk",
         [](const std::string& folder) {
             // A private mount namespace keeps the 4 KiB tmpfs from showing outside the child.
             // Mounting it over the temporary folder leaves too little room for the 20000-byte
             // image's pages.
             return ::unshare(CLONE_NEWNS) == 0 &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4k,mode=0700") == 0;
         },
         "No space left on device."},
        {"file size limit",
         [](const std::string&) {
             ::signal(SIGXFSZ, SIG_IGN);
             const rlimit limit{1000, 1000};
             // A 1000-byte limit stops the write well before the 20000-byte image is written.
             return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         "File too large."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Packs the result, whether a page file remains, and every box's caption and text into one
        // string that the parent can compare.
        const auto body = [&] {
            if (!c.limit(b.temp.path()))
                return std::string("unavailable");
            const int result = Convert();
            std::string r = std::to_string(result) + (Exists(b.PagePath()) ? "|left" : "|gone");
            for (const auto& box : b.host.messageBoxes())
                r += "|" + box.caption + "|" + box.text;
            return r;
        };
        // In a child process, whose limits and mounts cannot leak into this one.
        const std::string report = ChildReport::Run(body).text;
        // When the limit cannot be set up here, the case is reported and skipped rather than
        // failed.
        if (report == "unavailable") {
            std::printf("[   NOTE   ] %s cannot be made here\n", c.name);
            continue;
        }
        // A failed write must return 0, remove the partial file, and show one box whose second
        // paragraph is the system's reason.
        EXPECT_EQ(report,
                  "0|gone|Firmware Update Error|Unable to write the temporary firmware file.\n\n" +
                      c.reason);
    }
}

}  // namespace

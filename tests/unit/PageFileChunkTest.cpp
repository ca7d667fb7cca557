// The page file conversion copies the image a large buffer at a time: around the buffer's size
// and around the file's announced length, the page file must still be exactly the pages.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "UpdateDlgBench.h"

namespace {

std::string Image(size_t size) {
    std::string image(size, '\0');
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    return image;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(PageFileChunks, EverySizeAroundTheCopyBufferGivesWholePaddedPages) {
    for (size_t size : {size_t{65535}, size_t{65536}, size_t{65537}, size_t{65536 + 255},
                        size_t{3 * 65536 + 1}, size_t{1000000}}) {
        SCOPED_TRACE(size);
        bench::UpdateDlgBench b;
        b.WriteFirmware();
        const std::string image = Image(size);
        b.folder.Write("module.bin", image);
        b.Create();
        b.host.messageBoxes().clear();  // start-up's, about the ports
        b.dlg.m_nPageSize = 256;
        ASSERT_EQ(b.dlg.ConvertFirmwareToPages("module.bin"), 1);
        std::string expected = image;
        expected.append((256 - size % 256) % 256, '\xFF');
        EXPECT_TRUE(ReadAll(b.dlg.PageFilePath()) == expected);
        EXPECT_TRUE(b.host.messageBoxes().empty());
    }
}

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/output/BackgroundOutputSink.h"
#include "platform/output/OutputSinkStreamBuf.h"
#include "platform/output/StreamOutputSink.h"

namespace {

using Clock = std::chrono::steady_clock;

class Pipe {
  public:
    Pipe() {
        if (::pipe2(m_fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
    }
    ~Pipe() {
        CloseReader();
        if (m_fds[1] >= 0)
            ::close(m_fds[1]);
    }
    int reader() const { return m_fds[0]; }
    int writer() const { return m_fds[1]; }
    void CloseReader() {
        if (m_fds[0] >= 0)
            ::close(m_fds[0]);
        m_fds[0] = -1;
    }
    std::string ReadAll() {
        ::fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
        std::string text;
        char buf[65536];
        for (ssize_t n; (n = ::read(m_fds[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }

  private:
    int m_fds[2] = {-1, -1};
};

TEST(BackgroundOutputSink, WritesInOrderAndOffersOnlyWhenCaughtUp) {
    Pipe pipe;
    plat::BackgroundOutputSink sink(pipe.writer(), 1 << 20);
    sink.Write("one\n");
    sink.Write("two\n");
    EXPECT_TRUE(sink.Finish(5000));
    EXPECT_EQ(pipe.ReadAll(), "one\ntwo\n");
    EXPECT_EQ(sink.LostBytes(), 0u);
    EXPECT_EQ(sink.Error(), "");
}

// A pipe nobody reads fills up (64 KiB): the writer thread blocks, the caller never does.
TEST(BackgroundOutputSink, AReaderThatStoppedReadingNeverHoldsUpTheCaller) {
    Pipe pipe;
    plat::BackgroundOutputSink sink(pipe.writer(), 1 << 20);
    const std::string block(16384, 'x');
    const auto start = Clock::now();
    for (int i = 0; i < 40; ++i)  // 640 KiB, ten times what the pipe holds
        sink.Write(block);
    int offered = 0;
    for (int i = 0; i < 100; ++i)
        offered += sink.Offer("progress\n") ? 1 : 0;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(offered, 0);

    // Beyond the bound text is dropped and counted, still without blocking.
    for (int i = 0; i < 40; ++i)
        sink.Write(block);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));

    // At the end: a bounded wait for a reader that takes nothing.
    const auto finishing = Clock::now();
    EXPECT_FALSE(sink.Finish(200));
    const auto waited = Clock::now() - finishing;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_GT(sink.LostBytes(), 0u);
}

// A std::ostream on a sink (the console's streams, the trace) passes every byte in order,
// whether its buffer fills once, many times, or by a single write larger than itself.
TEST(OutputSinkStreamBuf, PassesEveryByteInOrder) {
    const size_t sizes[] = {1, 4095, 4096, 4097, 10000, 3 * 4096 + 1};
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string text(size, '\0');
        for (size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>('a' + i % 26);
        std::ostringstream received;
        plat::StreamOutputSink sink(received);
        {
            plat::OutputSinkStreamBuf buffer(sink);
            std::ostream out(&buffer);
            out << text;  // one write
            for (const char c : text)
                out << c;  // one byte at a time
        }
        EXPECT_EQ(received.str(), text + text);
    }
}

TEST(BackgroundOutputSink, AReaderThatWentAwayEndsTheWritingQuietly) {
    Pipe pipe;
    pipe.CloseReader();
    plat::BackgroundOutputSink sink(pipe.writer(), 1 << 20);
    sink.Write("nobody reads this\n");
    EXPECT_FALSE(sink.Finish(5000));
    EXPECT_EQ(sink.Error(), "");  // a closed pipe is not worth a message
}

TEST(BackgroundOutputSink, AFullDiskIsKeptAsTheError) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    plat::BackgroundOutputSink sink(fd, 1 << 20, true);
    sink.Write("a trace line\n");
    EXPECT_FALSE(sink.Finish(5000));
    EXPECT_EQ(sink.Error(), "No space left on device");
}

}  // namespace

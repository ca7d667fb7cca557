/*
 * Queues text for one file descriptor and writes it from a background thread, so callers never
 * wait on a slow reader. Write appends to a bounded pending string, and Offer takes text only when
 * nothing is pending or being written; both wake the thread through the shared State's mutex and
 * condition variable. The thread swaps the pending text out and writes it with the lock released.
 * On a failed write it marks the sink ended and counts what is left as lost. Finish sets stopping,
 * waits while the written count keeps moving, then joins the thread or, if it stalled, detaches
 * it.
 */
#include "platform/output/BackgroundOutputSink.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace plat {

// Shared by the sink and the writer thread through a shared_ptr, so a detached writer still has
// valid state; every field below the constants is read and changed only under mutex.
struct BackgroundOutputSink::State {
    explicit State(int descriptor, size_t bound, bool close)
        : fd(descriptor), maxPending(bound), closeWhenDone(close) {}

    const int fd;
    const size_t maxPending;
    const bool closeWhenDone;

    std::mutex mutex;
    std::condition_variable changed;
    std::string pending;   // taken, not yet handed to the writer
    bool writing = false;  // the writer holds a chunk
    bool stopping = false;
    bool ended = false;  // the writing ended for good (error or reader gone)
    int error = 0;
    uint64_t written = 0;
    uint64_t lost = 0;
};

BackgroundOutputSink::BackgroundOutputSink(int fd, size_t maxPending, bool closeWhenDone)
    : m_state(std::make_shared<State>(fd, maxPending, closeWhenDone)) {
    // The new thread inherits a full signal mask, so asynchronous signals go to other threads, and
    // a write to a closed pipe returns EPIPE instead of delivering SIGPIPE; the caller's own mask
    // is restored right after.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    m_thread = std::thread(WriteLoop, m_state);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

BackgroundOutputSink::~BackgroundOutputSink() {
    Finish(0);
}

void BackgroundOutputSink::WriteLoop(std::shared_ptr<State> s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        // When stopping is set but text is still pending, the loop keeps writing, so Finish drains
        // the queue before the thread leaves.
        s->changed.wait(lock, [&] { return !s->pending.empty() || s->stopping; });
        if (s->pending.empty())
            break;
        std::string chunk;
        // Taking the whole queue at once leaves pending empty, so Write can keep appending while
        // this chunk is written.
        chunk.swap(s->pending);
        s->writing = true;
        size_t done = 0;
        int error = 0;
        while (done < chunk.size()) {
            // The lock is released during write() so Write, Offer and Finish never wait on the
            // reader.
            lock.unlock();
            const ssize_t n = ::write(s->fd, chunk.data() + done, chunk.size() - done);
            // errno is saved at once, because poll() and lock() may change it before it is
            // checked.
            const int saved = errno;
            if (n < 0 && saved == EAGAIN) {
                // Someone else made the descriptor non-blocking: wait for room instead.
                pollfd p{s->fd, POLLOUT, 0};
                ::poll(&p, 1, -1);
            }
            lock.lock();
            if (n > 0) {
                done += static_cast<size_t>(n);
                s->written += static_cast<uint64_t>(n);
                // Each bit of progress wakes Finish, which restarts its stall timer when written
                // has moved.
                s->changed.notify_all();
            } else if (n == 0 || (saved != EINTR && saved != EAGAIN)) {
                error = n == 0 ? EIO : saved;
                break;
            }
        }
        s->writing = false;
        if (error != 0) {
            s->ended = true;
            // A closed pipe or a terminal that hung up: nobody is left to tell.
            if (error != EPIPE && error != EIO && s->error == 0)
                s->error = error;
            // Worked example: a 100-byte chunk with 40 bytes written and 10 bytes queued meanwhile
            // adds 70 to lost.
            s->lost += chunk.size() - done + s->pending.size();
            s->pending.clear();
        }
        s->changed.notify_all();
        if (s->ended)
            break;
    }
    // An EINTR from close() is not recorded as an error.
    if (s->closeWhenDone && ::close(s->fd) != 0 && s->error == 0 && errno != EINTR)
        s->error = errno;
    s->ended = true;
    s->changed.notify_all();
}

void BackgroundOutputSink::Write(std::string_view text) {
    std::lock_guard lock(m_state->mutex);
    // Text that would push pending past maxPending is dropped whole, never cut: with 1000 pending,
    // a bound of 1024 and 30 new bytes, lost grows by 30.
    if (m_state->ended || m_state->stopping ||
        m_state->pending.size() + text.size() > m_state->maxPending) {
        m_state->lost += text.size();
        return;
    }
    m_state->pending.append(text);
    m_state->changed.notify_all();
}

bool BackgroundOutputSink::Offer(std::string_view text) {
    std::lock_guard lock(m_state->mutex);
    // Offered text is taken only when the writer is idle and nothing is queued, so it never waits
    // behind other text.
    if (m_state->ended || m_state->stopping || m_state->writing || !m_state->pending.empty() ||
        text.size() > m_state->maxPending)
        return false;
    m_state->pending.assign(text);
    m_state->changed.notify_all();
    return true;
}

bool BackgroundOutputSink::Finish(uint32_t stallMs) {
    std::unique_lock lock(m_state->mutex);
    // Already joined or detached: report from the recorded state, which stays false after a detach
    // that left ended unset.
    if (!m_thread.joinable())
        return m_state->ended && m_state->lost == 0 && m_state->error == 0;
    m_state->stopping = true;
    m_state->changed.notify_all();
    uint64_t seen = m_state->written;
    // The wait gives up only when a whole stallMs passes with no new bytes written; with stallMs
    // 0, as the destructor passes, it gives up at the first wait that ends without progress.
    while (!m_state->ended) {
        if (m_state->changed.wait_for(lock, std::chrono::milliseconds(stallMs)) ==
                std::cv_status::timeout &&
            m_state->written == seen)
            break;
        seen = m_state->written;
    }
    const bool done = m_state->ended;
    // Giving up drops the queue and counts it as lost; a chunk the writer is still holding is not
    // added here.
    if (!done) {
        m_state->lost += m_state->pending.size();
        m_state->pending.clear();
    }
    lock.unlock();
    // A writer stuck in write() keeps its state alive and ends with the process.
    if (done)
        m_thread.join();
    else
        m_thread.detach();
    // The lock is taken again because a detached writer may still change lost and error.
    std::lock_guard relock(m_state->mutex);
    return done && m_state->lost == 0 && m_state->error == 0;
}

std::string BackgroundOutputSink::Error() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->error == 0 ? std::string() : std::string(std::strerror(m_state->error));
}

uint64_t BackgroundOutputSink::LostBytes() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->lost;
}

}  // namespace plat

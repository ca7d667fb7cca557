#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace testing_support {

// What a body run in a child process returned, or how the child ended instead.
struct ChildReport {
    bool exited = false;  // the child exited (the body returned, or it called _exit)
    std::string text;     // the body's report when it exited; else how the child ended
    int exitStatus = -1;  // the child's exit status when it exited

    // Runs body in a forked child, whose limits, mounts, filters and crashes cannot reach
    // this process. alarmSeconds > 0 ends a child that hangs that long.
    static ChildReport Run(const std::function<std::string()>& body, unsigned alarmSeconds = 0) {
        int out[2];
        if (::pipe(out) != 0)
            return {false, "no pipe"};
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(out[0]);
            ::close(out[1]);
            return {false, "no child"};
        }
        if (child == 0) {
            ::close(out[0]);
            if (alarmSeconds > 0)
                ::alarm(alarmSeconds);
            const std::string report = body();
            (void)!::write(out[1], report.data(), report.size());
            ::_exit(0);
        }
        ::close(out[1]);
        std::string report;
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
            report.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status))
            return {true, report, WEXITSTATUS(status)};
        if (WIFSIGNALED(status))
            return {false, "killed by signal " + std::to_string(WTERMSIG(status))};
        return {false, "child died"};
    }
};

}  // namespace testing_support

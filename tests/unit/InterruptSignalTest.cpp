// Every signal there is, against what it does by default on this system: each is raised in a
// child process of its own, whose handlers cannot reach this one.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "ChildReport.h"
#include "SignalDefaults.h"
#include "app/InterruptSignal.h"

namespace {

using testing_support::ChildReport;
using testing_support::DefaultAction;

constexpr char kReturned[] = "returned:";

// In a child: the handlers of a run during a transfer, then sig raised. Whether the child
// went on after it, whether it came through as an interrupt, and what was said about it.
ChildReport RaiseDuringTheTransfer(int sig) {
    return ChildReport::Run([sig] {
        CInterruptSignal::IgnoreWriteErrors();
        CInterruptSignal::Install();
        CInterruptSignal::HoldTransfer(true);
        ::raise(sig);
        std::string report = kReturned;
        if (CInterruptSignal::Take())
            report += "interrupt;";
        for (const std::string& text : CInterruptSignal::TakeHeld())
            report += text + ";";
        if (!CInterruptSignal::TakeHeld().empty())
            report += "said again;";
        return report;
    });
}

TEST(InterruptSignal, DuringTheTransferEverySignalThatWouldEndOrSuspendItIsHeld) {
    for (int sig : testing_support::AllSignals()) {
        const std::string name = testing_support::SignalName(sig);
        SCOPED_TRACE(name);
        const DefaultAction action = testing_support::DefaultActionOf(sig);
        if (sig == SIGKILL || sig == SIGSTOP)
            continue;  // nothing can hold them
        ChildReport report = RaiseDuringTheTransfer(sig);
        if (testing_support::IsFault(sig)) {
            // (A sanitizer's own handler may end it with an exit status instead.)
            EXPECT_EQ(report.text.rfind(kReturned, 0), std::string::npos)
                << "a fault of the program's own must still end it";
            continue;
        }
        ASSERT_TRUE(report.exited) << report.text;
        ASSERT_EQ(report.text.rfind(kReturned, 0), 0u) << report.text;
        report.text.erase(0, sizeof kReturned - 1);
        const bool interrupt = sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
        const bool writeError = sig == SIGPIPE || sig == SIGXFSZ;
        if (interrupt) {
            EXPECT_EQ(report.text, "interrupt;");  // refused by whoever takes interrupts
        } else if (sig == SIGTSTP) {
            EXPECT_EQ(report.text,
                      "Suspend ignored: the firmware transfer is under way and is not stopped, "
                      "since a half-written module is worse than a finished one.;");
        } else if (action == DefaultAction::kEnds && !writeError) {
            // Said once, by its name.
            EXPECT_EQ(report.text.rfind("Signal " + name + " ", 0), 0u) << report.text;
            EXPECT_EQ(report.text.find(';'), report.text.size() - 1) << report.text;
            EXPECT_NE(report.text.find(" ignored: the firmware transfer is under way"),
                      std::string::npos)
                << report.text;
        } else {
            // A resized terminal, an ended child, background terminal output, a closed
            // pipe: nothing to refuse, nothing said.
            EXPECT_EQ(report.text, "");
        }
    }
}

TEST(InterruptSignal, ReleasedTheyActAsWhenTheProcessStarted) {
    // Default at the start: released, SIGUSR1 ends the process again.
    const ChildReport ends = ChildReport::Run([] {
        CInterruptSignal::HoldTransfer(true);
        CInterruptSignal::HoldTransfer(false);
        ::raise(SIGUSR1);
        return std::string("survived");
    });
    EXPECT_FALSE(ends.exited) << ends.text;

    // Ignored at the start (nohup, a script's background job): ignored throughout, and not
    // said, since it never came.
    const ChildReport ignored = ChildReport::Run([] {
        ::signal(SIGQUIT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        CInterruptSignal::Install();
        CInterruptSignal::HoldTransfer(true);
        ::raise(SIGQUIT);
        ::raise(SIGHUP);
        std::string report = CInterruptSignal::Take() ? "interrupt;" : "";
        for (const std::string& text : CInterruptSignal::TakeHeld())
            report += text + ";";
        CInterruptSignal::HoldTransfer(false);
        CInterruptSignal::EndWith(4);
        ::raise(SIGQUIT);
        ::raise(SIGHUP);
        return report + "survived";
    });
    ASSERT_TRUE(ignored.exited) << ignored.text;
    EXPECT_EQ(ignored.text, "survived");
}

// The result is known: the tidying up (port, lock, temporary folder) goes on whatever comes,
// and at the end a signal only cuts the wait for a slow reader short, with that result.
TEST(InterruptSignal, OnceTheResultIsKnownNoSignalChangesTheExitStatus) {
    for (int sig : testing_support::SignalsThatWouldEndIt()) {
        SCOPED_TRACE(testing_support::SignalName(sig));
        const ChildReport report = ChildReport::Run([sig] {
            CInterruptSignal::IgnoreWriteErrors();
            CInterruptSignal::Install();
            CInterruptSignal::HoldTransfer(true);
            CInterruptSignal::HoldUntilExit();
            ::raise(sig);
            CInterruptSignal::EndWith(3);
            ::raise(sig);
            // Only a signal that ends nothing gets here.
            return std::string("still running");
        });
        ASSERT_TRUE(report.exited) << report.text;
        if (sig == SIGPIPE || sig == SIGXFSZ)
            EXPECT_EQ(report.text, "still running");  // write errors, throughout
        else
            EXPECT_EQ(report.exitStatus, 3) << report.text;
    }

    // Without a transfer before it, the same.
    const ChildReport report = ChildReport::Run([] {
        CInterruptSignal::Install();
        CInterruptSignal::HoldUntilExit();
        ::raise(SIGQUIT);
        ::raise(SIGUSR2);
        CInterruptSignal::EndWith(2);
        ::raise(SIGINT);
        return std::string("still running");
    });
    ASSERT_TRUE(report.exited) << report.text;
    EXPECT_EQ(report.exitStatus, 2) << report.text;
}

}  // namespace

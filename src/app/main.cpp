#include "app/InterruptSignal.h"
#include "app/ProgramRun_qt.h"
#include "headless/HeadlessRunner.h"
#include "platform/output/StandardDescriptors.h"

int main(int argc, char** argv) {
    // Before anything is opened: the serial port must never become standard error.
    if (!plat::OpenStandardDescriptors())
        return CHeadlessRunner::kNotBegun;
    // A reader that goes away (a closed pipe) or a file-size limit must end a write with an
    // error we report, not end the program mid-transfer.
    CInterruptSignal::IgnoreWriteErrors();
    CProgramRun run(argc, argv);
    return run.Run();
}

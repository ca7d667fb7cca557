#pragma once

// Why a run ended, as the last line of --json names it: one stable word for each kind of end,
// which a script may rely on. The first list is what a run that ended well or before an
// update says; the rest are an update's own.
enum class RunReason {
    kNone,             // nothing went wrong
    kUsage,            // a command line the program cannot act on
    kTraceRefused,     // --trace names a file the run may not write
    kPortMissing,      // the port asked for is not there
    kPortNotNamed,     // without a window, no port was named and the saved one is not there
    kPortNotSerial,    // --port names something that is no serial device
    kNoComNumber,      // every COM number is taken
    kSimulatorFailed,  // --simulate could not start its module
    kNoFirmware,       // no description file, or no firmware file beside it
    kBaseLost,         // the Base went away while it was being set up
    kBeginFailed,      // Begin Update could not arm the wait (see the message)
    kCancelled,        // stopped by an interrupt (Ctrl-C, SIGTERM, SIGHUP)
    kNoBootLoader,     // --wait-timeout ran out before the boot loader answered
    kUpdateFailed,     // the update began and failed (see the message)
};

inline const char* RunReasonName(RunReason reason) {
    switch (reason) {
        case RunReason::kNone:
            return "none";
        case RunReason::kUsage:
            return "usage";
        case RunReason::kTraceRefused:
            return "trace-refused";
        case RunReason::kPortMissing:
            return "port-missing";
        case RunReason::kPortNotNamed:
            return "port-not-named";
        case RunReason::kPortNotSerial:
            return "port-not-serial";
        case RunReason::kNoComNumber:
            return "no-com-number";
        case RunReason::kSimulatorFailed:
            return "simulator-failed";
        case RunReason::kNoFirmware:
            return "no-firmware";
        case RunReason::kBaseLost:
            return "base-lost";
        case RunReason::kBeginFailed:
            return "begin-failed";
        case RunReason::kCancelled:
            return "cancelled";
        case RunReason::kNoBootLoader:
            return "no-boot-loader";
        case RunReason::kUpdateFailed:
            return "update-failed";
    }
    return "none";
}

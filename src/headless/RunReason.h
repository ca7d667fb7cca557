#pragma once

#include "ui/UpdateEnd.h"

// Why a run ended, as its record names it: one stable word for each kind of end, which a
// script may rely on, and what the script may do about it.
enum class RunReason {
    kNone,                // nothing went wrong
    kUsage,               // a command line the program cannot act on
    kTraceRefused,        // --trace names a file the run may not write
    kPortMissing,         // the port asked for is not there
    kPortNotNamed,        // without a window, no port was named and the saved one is not there
    kPortNotSerial,       // the port's device is no serial device
    kNoComNumber,         // every COM number is taken
    kSimulatorFailed,     // --simulate could not start its module
    kNoFirmware,          // no description file, or no firmware file beside it
    kFirmwareEmpty,       // the firmware file holds no byte
    kFirmwareMismatch,    // its SHA-256 is not the one --expect-sha256 names
    kFirmwareChanged,     // it changed while the update was being prepared
    kReleaseChanged,      // in a station: the description or the image changed since it began
    kFirmwareTooLarge,    // more pages than can be sent
    kFirmwareUnreadable,  // reading it failed
    kPageFileFailed,      // the temporary page file could not be made, written or read
    kPortInUse,           // another program has the port
    kPortPermission,      // the user may not open the port
    kPortOpenFailed,      // the port could not be opened for another reason
    kBaseLost,            // the connection to the Base went away
    kCancelled,           // stopped by an interrupt (Ctrl-C, SIGTERM, SIGHUP) while waiting
    kNoBootLoader,        // --wait-timeout ran out before the boot loader answered
    kVersionNoReply,      // the boot loader gave no version reply
    kVersionInvalid,      // its version reply is not one this program can update
    kReadyMissing,        // no ready byte after the version
    kReadyInvalid,        // another byte in place of the ready byte
    kPageNoReply,         // the module did not answer a page
    kPageResendLimit,     // the module asked for a page again too often
    kPageRefused,         // the module answered a page with neither acceptance nor resend
};

// What a script may do after a run: nothing; the same command again (after a pause);
// put the module back into its firmware update mode, then the same command again; or
// nothing until a person has changed something (the command, the firmware, the Base's
// connection, the user's rights).
enum class RunRetry { kNone, kAgain, kModuleAgain, kFixFirst };

// The reasons with their names and what may be done about them, in one table.
struct RunReasonRow {
    RunReason reason;
    const char* name;
    RunRetry retry;
};

inline constexpr RunReasonRow kRunReasons[] = {
    {RunReason::kNone, "none", RunRetry::kNone},
    {RunReason::kUsage, "usage", RunRetry::kFixFirst},
    {RunReason::kTraceRefused, "trace-refused", RunRetry::kFixFirst},
    {RunReason::kPortMissing, "port-missing", RunRetry::kFixFirst},
    {RunReason::kPortNotNamed, "port-not-named", RunRetry::kFixFirst},
    {RunReason::kPortNotSerial, "port-not-serial", RunRetry::kFixFirst},
    {RunReason::kNoComNumber, "no-com-number", RunRetry::kFixFirst},
    {RunReason::kSimulatorFailed, "simulator-failed", RunRetry::kAgain},
    {RunReason::kNoFirmware, "no-firmware", RunRetry::kFixFirst},
    {RunReason::kFirmwareEmpty, "firmware-empty", RunRetry::kFixFirst},
    {RunReason::kFirmwareMismatch, "firmware-mismatch", RunRetry::kFixFirst},
    {RunReason::kFirmwareChanged, "firmware-changed", RunRetry::kAgain},
    {RunReason::kReleaseChanged, "release-changed", RunRetry::kFixFirst},
    {RunReason::kFirmwareTooLarge, "firmware-too-large", RunRetry::kFixFirst},
    {RunReason::kFirmwareUnreadable, "firmware-unreadable", RunRetry::kFixFirst},
    {RunReason::kPageFileFailed, "page-file-failed", RunRetry::kFixFirst},
    {RunReason::kPortInUse, "port-in-use", RunRetry::kAgain},
    {RunReason::kPortPermission, "port-permission", RunRetry::kFixFirst},
    {RunReason::kPortOpenFailed, "port-open-failed", RunRetry::kAgain},
    {RunReason::kBaseLost, "base-lost", RunRetry::kFixFirst},
    {RunReason::kCancelled, "cancelled", RunRetry::kModuleAgain},
    {RunReason::kNoBootLoader, "no-boot-loader", RunRetry::kModuleAgain},
    {RunReason::kVersionNoReply, "version-no-reply", RunRetry::kModuleAgain},
    {RunReason::kVersionInvalid, "version-invalid", RunRetry::kFixFirst},
    {RunReason::kReadyMissing, "ready-missing", RunRetry::kModuleAgain},
    {RunReason::kReadyInvalid, "ready-invalid", RunRetry::kModuleAgain},
    {RunReason::kPageNoReply, "page-no-reply", RunRetry::kModuleAgain},
    {RunReason::kPageResendLimit, "page-resend-limit", RunRetry::kModuleAgain},
    {RunReason::kPageRefused, "page-refused", RunRetry::kModuleAgain},
};

inline const RunReasonRow& RunReasonRowOf(RunReason reason) {
    for (const RunReasonRow& row : kRunReasons) {
        if (row.reason == reason)
            return row;
    }
    return kRunReasons[0];
}

inline const char* RunReasonName(RunReason reason) {
    return RunReasonRowOf(reason).name;
}

inline RunRetry RunRetryOf(RunReason reason) {
    return RunReasonRowOf(reason).retry;
}

inline const char* RunRetryName(RunRetry retry) {
    switch (retry) {
        case RunRetry::kNone:
            return "none";
        case RunRetry::kAgain:
            return "again";
        case RunRetry::kModuleAgain:
            return "module-again";
        case RunRetry::kFixFirst:
            return "fix-first";
    }
    return "none";
}

// The reason for an update that ended as the window tells; kNone for one that has not ended
// (or was cancelled by the operator, whose reason the caller knows).
inline RunReason RunReasonOf(UpdateEnd end) {
    switch (end) {
        case UpdateEnd::kNone:
        case UpdateEnd::kUpdated:
            return RunReason::kNone;
        case UpdateEnd::kNoDescription:
        case UpdateEnd::kNoFirmwareFile:
            return RunReason::kNoFirmware;
        case UpdateEnd::kNoPort:
        case UpdateEnd::kPortMissing:
            return RunReason::kPortMissing;
        case UpdateEnd::kFirmwareEmpty:
            return RunReason::kFirmwareEmpty;
        case UpdateEnd::kFirmwareMismatch:
            return RunReason::kFirmwareMismatch;
        case UpdateEnd::kFirmwareChanged:
            return RunReason::kFirmwareChanged;
        case UpdateEnd::kFirmwareTooLarge:
            return RunReason::kFirmwareTooLarge;
        case UpdateEnd::kFirmwareUnreadable:
            return RunReason::kFirmwareUnreadable;
        case UpdateEnd::kPageFileFailed:
            return RunReason::kPageFileFailed;
        case UpdateEnd::kPortInUse:
            return RunReason::kPortInUse;
        case UpdateEnd::kPortPermission:
            return RunReason::kPortPermission;
        case UpdateEnd::kPortNotSerial:
            return RunReason::kPortNotSerial;
        case UpdateEnd::kPortOpenFailed:
            return RunReason::kPortOpenFailed;
        case UpdateEnd::kBaseLost:
            return RunReason::kBaseLost;
        case UpdateEnd::kVersionNoReply:
            return RunReason::kVersionNoReply;
        case UpdateEnd::kVersionInvalid:
            return RunReason::kVersionInvalid;
        case UpdateEnd::kReadyMissing:
            return RunReason::kReadyMissing;
        case UpdateEnd::kReadyInvalid:
            return RunReason::kReadyInvalid;
        case UpdateEnd::kPageNoReply:
            return RunReason::kPageNoReply;
        case UpdateEnd::kPageResendLimit:
            return RunReason::kPageResendLimit;
        case UpdateEnd::kPageRefused:
            return RunReason::kPageRefused;
    }
    return RunReason::kNone;
}

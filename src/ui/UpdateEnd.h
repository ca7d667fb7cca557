#pragma once

// How the window's last update came to an end, or why it could not begin: set at the one
// place where the window tells the operator, next to the message that tells it, so that
// whoever reads the outcome (the command line) never has to read the message's words.
enum class UpdateEnd {
    kNone,  // nothing has ended yet, or the operator cancelled
    kUpdated,
    // Start-up and Begin Update, before the module is asked for anything.
    kNoDescription,       // the description file cannot be opened or read
    kNoFirmwareFile,      // the firmware file it names cannot be opened, or is not the folder's
    kNoPort,              // no port to select
    kFirmwareEmpty,       // the firmware file holds no byte
    kFirmwareMismatch,    // its SHA-256 is not the one the update was told to expect
    kFirmwareChanged,     // it changed between Begin Update's check and the conversion
    kFirmwareTooLarge,    // more pages than can be numbered
    kFirmwareUnreadable,  // reading it failed half-way
    kPageFileFailed,      // the temporary page file cannot be made, written or read
    kPortMissing,         // the port's device is not there
    kPortInUse,           // another program has the port
    kPortPermission,      // the user may not open the port
    kPortNotSerial,       // the port's device is no serial line
    kPortOpenFailed,      // the port could not be opened for another reason
    // Once the wait has begun.
    kBaseLost,         // the connection to the Base went away
    kVersionNoReply,   // no version reply to the identification request
    kVersionInvalid,   // a version reply that is not a known boot loader's
    kReadyMissing,     // no ready byte after the version
    kReadyInvalid,     // another byte in its place
    kPageNoReply,      // no answer to a page
    kPageResendLimit,  // a page asked for again too often
    kPageRefused,      // a page answered with neither acceptance nor a request to resend
};

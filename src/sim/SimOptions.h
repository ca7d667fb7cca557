#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial/SerialDevice.h"

namespace sim {

// Where a scripted loss of the line happens.
enum class DisconnectAt {
    Never,
    Start,      // when the buttons are pressed, instead of the start byte
    Ident,      // when the identification request arrives, instead of the version
    Ready,      // after the version reply, instead of the ready byte
    AfterPage,  // after page disconnectPage has been acknowledged
};

// How the version reply ends.
enum class VersionEnd { Cr, None, CrLf };

// Behaviour of the simulated Base and Mobile Module. The defaults give a module that
// updates cleanly; every other value is a scripted fault. Page numbers count from 0; -1
// means "no page".
struct SimOptions {
    // --- Base
    // Frames are expected at this format; anything else is counted as malformed.
    plat::LineFormat frameFormat{38400, 'N', 8, 1};
    // A frame or command that stalls this long between two bytes is dropped as cut.
    uint32_t tokenTimeoutMs = 100;
    // Without set-up the link passes frames from power-on; with it only between the radio
    // set-up command and the closing command.
    bool requireSetup = false;
    // Sent back after every set-up command (a real Base may chatter); empty: silent.
    std::vector<uint8_t> setupReply;

    // --- Boot loader
    // Time from power-on until the operator has pressed the buttons; negative: never.
    int64_t startDelayMs = 0;
    // Send the start byte by itself when the buttons are pressed.
    bool announceStart = true;
    // Answer every poll byte with the start byte until identified.
    bool answerPolls = true;
    // Processing delay of every reply.
    uint32_t replyDelayMs = 5;
    // Delay of the ready byte after the version reply (unless sent in the same burst).
    uint32_t readyDelayMs = 5;
    // Gap between the version reply's characters; 0 sends the reply in one burst.
    uint32_t versionCharGapMs = 0;
    std::string version = "PL-QRT-2.31";
    VersionEnd versionEnd = VersionEnd::Cr;
    bool readyInSameBurst = false;
    bool noReady = false;

    // --- Faults
    std::vector<uint8_t> garbageBeforeStart;
    // Random bytes (never the start byte) sent every noiseIntervalMs until the start byte.
    uint32_t noiseIntervalMs = 0;
    uint32_t noiseSeed = 1;
    int resendPage = -1;  // asked for again resendCount times before it is accepted
    int resendCount = 0;
    int otherReplyPage = -1;  // answered with otherReplyByte and not accepted
    uint8_t otherReplyByte = '?';
    int silentPage = -1;  // not answered and not accepted
    DisconnectAt disconnectAt = DisconnectAt::Never;
    int disconnectPage = -1;
    // Delay from the acknowledgement of disconnectPage to the loss of the line.
    uint32_t disconnectDelayMs = 20;
};

}  // namespace sim

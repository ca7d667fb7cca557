#pragma once

// platform/: binds the program to the system; one folder per subsystem below, each an interface
// with a real and a virtual side. Knows nothing of the product.

#include "platform/UpdateSteps.h"
#include "platform/clock/TickClock.h"
#include "platform/desktop/WindowPoster.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/SerialPortList.h"
#include "platform/serial/SerialPortOpener.h"
#include "platform/settings/SettingsStore.h"

namespace plat {

// Every side effect the window logic has outside its own window, in one place, so that a
// test can swap each for a virtual one (virtual clock, virtual serial line, in-memory
// settings, a recording window poster).
struct Platform {
    TickClock& clock;
    SerialPortOpener& serialPorts;
    SerialPortList& portList;
    SettingsStore& settings;
    WindowPoster& windows;
    // Told the steps of an update (for the serial trace); none by default.
    UpdateSteps* steps = nullptr;
};

}  // namespace plat

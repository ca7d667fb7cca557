#pragma once

namespace plat {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later (the serial port above all) can become standard input, output or
// error. False when one of them cannot be made valid.
bool OpenStandardDescriptors();

}  // namespace plat

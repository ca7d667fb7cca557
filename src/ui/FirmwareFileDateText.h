#pragma once

#include <ctime>
#include <string>

// The date and time shown after the firmware file's name, from its local modification time:
// "     (M-D-YYYY, hh:mm:ss AM)" on a 12-hour clock where the hour after midnight is 0 and
// noon is 12, a one-digit hour keeps its leading blank, and minutes and seconds have two
// digits.
std::string FirmwareFileDateText(const std::tm& local);

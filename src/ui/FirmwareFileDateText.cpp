/*
 * Moves afternoon hours down by 12 and joins a date part to a time part. For example, 00:05:09
 * gives " 0:05:09 AM)", 12:30:00 gives "12:30:00 PM)" and 13:07:02 gives " 1:07:02 PM)".
 */
#include "ui/FirmwareFileDateText.h"

#include <cstdio>

std::string FirmwareFileDateText(const std::tm& local) {
    int hour = local.tm_hour;
    const char* half = "AM";
    if (hour >= 12) {
        half = "PM";
        if (hour > 12)
            hour -= 12;
    }
    char date[64];
    std::snprintf(date, sizeof date, "     (%d-%d-%d, ", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
    char time[64];
    std::snprintf(time, sizeof time, "%2d:%02d:%02d %s)", hour, local.tm_min, local.tm_sec, half);
    return std::string(date) + time;
}

/*
 * Formats ms since the epoch as ISO 8601 UTC text with milliseconds through QDateTime.
 */
#include <QDateTime>

#include "platform/clock/WallClock.h"

namespace plat {

std::string IsoUtc(int64_t utcMs) {
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace plat

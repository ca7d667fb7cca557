#pragma once

// Brings in Qt, and with it the keyword macros (signals, slots): include it only where no
// name clashes with them.

#include <QCryptographicHash>
#include <string>

// SHA-256 of bytes, lower-case hex, as sha256sum prints it.
inline std::string Sha256Hex(const std::string& bytes) {
    return QCryptographicHash::hash(
               QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

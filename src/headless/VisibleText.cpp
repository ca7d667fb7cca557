/*
 * Copies text byte by byte: line feeds and bytes from 0x20 up pass, except 0x7F; carriage return
 * and tab become \r and \t, any other byte becomes \x and two hex digits.
 */
#include "headless/VisibleText.h"

#include <cstdio>

std::string VisibleText(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so UTF-8 bytes above 0x7F pass the 0x20 test unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n' || (byte >= 0x20 && byte != 0x7F)) {
            shown += c;
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else {
            char escape[8];
            // Byte 0x1B gives the four characters \x1B, which fit in eight with the terminator.
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            shown += escape;
        }
    }
    return shown;
}

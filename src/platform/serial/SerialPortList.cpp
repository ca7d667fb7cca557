/*
 * Converts between port numbers 1 to kMaxComNumber and their "COMn" names, accepting only the
 * exact form ComName writes.
 */
#include "platform/serial/SerialPortList.h"

namespace plat {

std::string ComName(int number) {
    return "COM" + std::to_string(number);
}

std::optional<int> ParseComNumber(const std::string& digits) {
    // The three-digit cap keeps n from overflowing before the range check; "101" passes it and
    // fails there.
    if (digits.empty() || digits.size() > 3 || digits[0] == '0')
        return std::nullopt;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > kMaxComNumber)
        return std::nullopt;
    return n;
}

std::optional<int> ComNumberOf(const std::string& name) {
    // ASCII letters only: the locale must not change the match.
    if (name.size() < 4)
        return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        const char c = name[i];
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper != "COM"[i])
            return std::nullopt;
    }
    return ParseComNumber(name.substr(3));
}

}  // namespace plat

// Any settings text and any one change to it: reading never fails, and a change replaces the
// bytes of that one value (or adds one line) and nothing else, so every other value reads as
// before and every other byte stays where it was.
// Input: the text, then after a 0x01 byte the section, key and value, separated by 0x01.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzCheck.h"
#include "platform/settings/IniText.h"

namespace {

// The other values, as (section, key) -> value, for the names the text holds.
std::string Snapshot(const plat::IniText& ini, const std::string& skipSection,
                     const std::string& skipKey, const std::string& sections) {
    std::string out;
    size_t start = 0;
    // Every section name the input mentions, plus the unnamed one.
    for (size_t end; start <= sections.size(); start = end + 1) {
        end = sections.find('\n', start);
        if (end == std::string::npos)
            end = sections.size();
        const std::string section = sections.substr(start, end - start);
        for (const auto& [key, value] : ini.Group(section))
            if (section != skipSection || key != skipKey)
                out += section + "\x02" + key + "\x02" + value + "\x03";
    }
    return out;
}

// The section names of the text, one a line: whatever stands between '[' and ']' on a line.
std::string SectionNames(const std::string& text) {
    std::string names;
    for (size_t open = text.find('['); open != std::string::npos; open = text.find('[', open + 1)) {
        const size_t close = text.find(']', open);
        const size_t lf = text.find('\n', open);
        if (close != std::string::npos && close < lf)
            names += "\n" + plat::IniText::UnescapeKey(text.substr(open + 1, close - open - 1));
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t a = input.find('\x01');
    const size_t b = a == std::string::npos ? a : input.find('\x01', a + 1);
    const size_t c = b == std::string::npos ? b : input.find('\x01', b + 1);
    const std::string text = input.substr(0, a);
    if (c == std::string::npos) {
        plat::IniText ini(text);
        fuzz::Require(ini.Text() == text, "reading changes nothing");
        return 0;
    }
    const std::string section = input.substr(a + 1, b - a - 1);
    const std::string key = input.substr(b + 1, c - b - 1);
    const std::string value = input.substr(c + 1);

    plat::IniText ini(text);
    const std::string names = SectionNames(text) + "\n" + section;
    const std::string others = Snapshot(ini, section, key, names);
    const std::optional<std::string> old = ini.Value(section, key);
    if (!ini.Set(section, key, value)) {
        fuzz::Require(ini.Text() == text, "a refused change changes nothing");
        return 0;
    }
    fuzz::Require(ini.Value(section, key) == value, "the value reads back");
    fuzz::Require(Snapshot(ini, section, key, names) == others, "every other value stays");

    // The old text is the new one with one stretch taken out: the old value, or nothing.
    const std::string& now = ini.Text();
    size_t prefix = 0;
    while (prefix < text.size() && prefix < now.size() && text[prefix] == now[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < text.size() - prefix && suffix < now.size() - prefix &&
           text[text.size() - 1 - suffix] == now[now.size() - 1 - suffix])
        ++suffix;
    const size_t removed = text.size() - prefix - suffix;
    fuzz::Require(removed <= (old ? old->size() : 0), "every other byte stays");
    if (old)
        fuzz::Require(now.size() - prefix - suffix <= value.size(), "only the value is new");

    // Setting it again to the same value changes nothing.
    const std::string once = now;
    fuzz::Require(ini.Set(section, key, value) && ini.Text() == once, "a repeated set is a no-op");
    return 0;
}

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// The text of an INI file, edited in place. Lines are "[section]", "key=value", blank, or
// comments starting with '#' or ';'; anything else is kept and skipped. Values are taken
// verbatim between the '=' and the line end, blanks around them aside: ',', ';', '"' and
// '\' are plain characters. Keys and section names are stored with the percent escapes
// QSettings uses, so files written by either read the same. A key given twice reads as its
// last line.
class IniText {
  public:
    explicit IniText(std::string text = {});

    const std::string& Text() const { return m_text; }

    std::optional<std::string> Value(const std::string& section, const std::string& key) const;
    std::map<std::string, std::string> Group(const std::string& section) const;

    // Changes only the bytes of that value, or adds a line "key=value" at the end of the
    // section (a new section at the end of the text). Every other byte stays. False, with
    // the text unchanged, for a value that cannot be one line or a name that is not UTF-8.
    bool Set(const std::string& section, const std::string& key, const std::string& value);

    static std::string EscapeKey(const std::string& key);
    static std::string UnescapeKey(const std::string& raw);

  private:
    struct Entry {
        std::string section;
        std::string key;
        size_t valueBegin;
        size_t valueEnd;
        size_t lineEnd;  // just past the line break, or the end of the text
    };
    struct Header {
        std::string section;
        size_t lineEnd;
    };

    void Parse();
    size_t TextStart() const;
    std::string LineBreak() const;

    std::string m_text;
    std::vector<Entry> m_entries;
    std::vector<Header> m_headers;
};

}  // namespace plat

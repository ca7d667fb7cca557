/*
 * Parses and edits INI text held as one string, keeping every byte it does not change. Parse walks
 * the lines once and records, for each key line, its section, unescaped key and the byte offsets
 * of its value and line end, and for each header its section and line end. Value, Group and Set
 * all work from those offsets, so every change to the text is followed by a new Parse to keep them
 * true. Names pass through EscapeKey on the way out and UnescapeKey on the way in.
 */
#include "platform/settings/IniText.h"

#include <QString>

namespace plat {

namespace {

// Blanks trimmed around lines, keys and values; '\n' is not one of them because it ends the line.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

IniText::IniText(std::string text) : m_text(std::move(text)) {
    Parse();
}

// The key is read as UTF-8 and each UTF-16 unit is handled on its own; a character outside the
// basic plane becomes two "%U" escapes, one per surrogate.
std::string IniText::EscapeKey(const std::string& key) {
    // As QSettings writes keys: a '/' is its group separator, so it stands as '\'.
    const QString text = QString::fromStdString(key);
    std::string out;
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else if (c <= 0xFF) {
            // A unit up to 0xFF gets two upper-case hex digits, e.g. a space (0x20) gives "%20";
            // larger units give "%U" and four digits, e.g. U+20AC gives "%U20AC".
            out += '%' + QString::number(c, 16).rightJustified(2, '0').toUpper().toStdString();
        } else {
            out += "%U" + QString::number(c, 16).rightJustified(4, '0').toUpper().toStdString();
        }
    }
    return out;
}

// Reverses EscapeKey: '\' gives '/', "%XX" and "%UXXXX" give that code unit, and the result goes
// back to UTF-8.
std::string IniText::UnescapeKey(const std::string& raw) {
    const QString text = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == '\\') {
            out += '/';
            ++i;
            continue;
        }
        // A '%' at the very end has no digits after it and is copied as is.
        if (c != '%' || i + 1 == text.size()) {
            out += c;
            ++i;
            continue;
        }
        // "%U" takes four digits from i+2, otherwise two from i+1; e.g. "%41" gives 'A' and moves
        // i by 3, "%U00E9" gives U+00E9 and moves it by 6.
        const qsizetype first = text.at(i + 1) == 'U' ? i + 2 : i + 1;
        const qsizetype digits = first == i + 2 ? 4 : 2;
        bool ok = false;
        const ushort code =
            first + digits <= text.size() ? text.mid(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            out += '%';  // not an escape: the '%' stands for itself
            ++i;
            continue;
        }
        out += QChar(code);
        i = first + digits;
    }
    return out.toStdString();
}

size_t IniText::TextStart() const {
    // A byte order mark, as some editors write, is not part of the first line.
    return m_text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

// Rebuilds both lists from nothing; keys before any header belong to section "", and a header
// without its ']' leaves the current section unchanged, so its keys join the section above.
void IniText::Parse() {
    m_entries.clear();
    m_headers.clear();
    std::string section;
    size_t pos = TextStart();
    while (pos < m_text.size()) {
        const size_t newline = m_text.find('\n', pos);
        // lineEnd includes the '\n', so an insertion there starts a new line; end excludes it, so
        // trimming sees only the line's content.
        const size_t lineEnd = newline == std::string::npos ? m_text.size() : newline + 1;
        size_t begin = pos;
        size_t end = newline == std::string::npos ? m_text.size() : newline;
        while (begin < end && IsBlank(m_text[begin]))
            ++begin;
        while (end > begin && IsBlank(m_text[end - 1]))
            --end;
        pos = lineEnd;
        if (begin == end || m_text[begin] == '#' || m_text[begin] == ';')
            continue;
        if (m_text[begin] == '[') {
            const size_t close = m_text.find(']', begin);
            if (close < end) {
                section = UnescapeKey(m_text.substr(begin + 1, close - begin - 1));
                m_headers.push_back({section, lineEnd});
            }
            continue;  // a header without its ']' is not understood
        }
        // The search may find an '=' on a later line; the test against end rejects it, as well as
        // lines with none.
        const size_t equals = m_text.find('=', begin);
        if (equals >= end)
            continue;
        size_t keyEnd = equals;
        while (keyEnd > begin && IsBlank(m_text[keyEnd - 1]))
            --keyEnd;
        if (keyEnd == begin)
            continue;
        size_t valueBegin = equals + 1;
        while (valueBegin < end && IsBlank(m_text[valueBegin]))
            ++valueBegin;
        // end is already trimmed, so "key = 5 " stores the value "5". Entries stay in file order,
        // which Value's backward search relies on.
        m_entries.push_back(
            {section, UnescapeKey(m_text.substr(begin, keyEnd - begin)), valueBegin, end, lineEnd});
    }
}

// Decided by the first line only; text with no line break at all gets "\n".
std::string IniText::LineBreak() const {
    const size_t newline = m_text.find('\n');
    return newline != std::string::npos && newline > 0 && m_text[newline - 1] == '\r' ? "\r\n"
                                                                                      : "\n";
}

std::optional<std::string> IniText::Value(const std::string& section,
                                          const std::string& key) const {
    // Searching from the back makes the last of repeated lines win; Group gets the same result
    // because later lines overwrite earlier ones in the map.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (it->section == section && it->key == key)
            return m_text.substr(it->valueBegin, it->valueEnd - it->valueBegin);
    return std::nullopt;
}

std::map<std::string, std::string> IniText::Group(const std::string& section) const {
    std::map<std::string, std::string> group;
    for (const Entry& e : m_entries)
        if (e.section == section)
            group[e.key] = m_text.substr(e.valueBegin, e.valueEnd - e.valueBegin);
    return group;
}

bool IniText::Set(const std::string& section, const std::string& key, const std::string& value) {
    // A value with a line break would end its line early; blanks at its ends would not be
    // read back.
    if (value.find_first_of(std::string("\n\r\0", 3)) != std::string::npos ||
        (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back()))))
        return false;
    // A name the file cannot give back as it was (not UTF-8) would be written and never found.
    if (key.empty() || UnescapeKey(EscapeKey(key)) != key ||
        UnescapeKey(EscapeKey(section)) != section)
        return false;
    // Only the value bytes of the key's last line are replaced, so earlier duplicates and the
    // spacing around '=' stay; Parse then moves every offset behind it.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->section == section && it->key == key) {
            m_text.replace(it->valueBegin, it->valueEnd - it->valueBegin, value);
            Parse();
            return true;
        }
    }

    const std::string br = LineBreak();
    const std::string line = EscapeKey(key) + "=" + value + br;
    // After the section's last entry, so comments and blank lines before the next section
    // stay where they are; else right under its last header.
    size_t at = std::string::npos;
    for (const Entry& e : m_entries)
        if (e.section == section)
            at = e.lineEnd;
    if (at == std::string::npos)
        for (const Header& h : m_headers)
            if (h.section == section)
                at = h.lineEnd;
    // No entry and no header for "": the line goes before everything but a byte order mark, so it
    // is read before any header.
    if (at == std::string::npos && section.empty()) {
        m_text.insert(TextStart(), line);  // keys before the first header
    } else if (at != std::string::npos) {
        // If the last line has no line break, one is put first so the new key does not join that
        // line.
        const bool ended = at > 0 && m_text[at - 1] == '\n';
        m_text.insert(at, ended ? line : br + line);
    } else {
        // A blank line separates the new section; e.g. "a=1" becomes "a=1\n\n[S]\nk=v\n", and
        // empty text gets no blank line.
        std::string block;
        if (!m_text.empty())
            block = (m_text.back() == '\n' ? "" : br) + br;
        m_text += block + "[" + EscapeKey(section) + "]" + br + line;
    }
    Parse();
    return true;
}

}  // namespace plat

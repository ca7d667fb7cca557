/*
 * Table-driven check that VisibleText turns control characters such as ESC, CR, tab, NUL and DEL
 * into escapes like \x1B or \r, while newlines, UTF-8 bytes and literal backslash text pass
 * through unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "headless/VisibleText.h"

namespace {

TEST(VisibleText, ControlCharactersAreShownNotSent) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"module.bin", "module.bin"},
        {"2.31\x1b[2J", "2.31\\x1B[2J"},
        {"ab\rcd", "ab\\rcd"},
        {"a\tb", "a\\tb"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f\x01\x1f", "\\x7F\\x01\\x1F"},
        {"line 1\nline 2", "line 1\nline 2"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         "Gr\xc3\xbc\xc3\x9f"
         "e"},  // UTF-8 stays
        {"\\x1B", "\\x1B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(VisibleText(c.text), c.shown);
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "headless/RunReason.h"

namespace {

std::string ReadSource(const std::string& path) {
    std::ifstream in(std::string(KVRT_SOURCE_DIR) + "/" + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each reason with its retry, as the text names them (roff's "\-" read as "-").
std::map<std::string, std::string> Named(const std::string& text, const std::regex& row) {
    std::map<std::string, std::string> named;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row);
         it != std::sregex_iterator(); ++it) {
        const auto plain = [](std::string s) {
            for (size_t at; (at = s.find("\\-")) != std::string::npos;)
                s.erase(at, 1);
            return s;
        };
        EXPECT_TRUE(named.emplace(plain((*it)[1]), plain((*it)[2])).second) << (*it)[1];
    }
    return named;
}

// A script reads the reasons and what to do about them in the README and the manual page:
// both name every reason the program gives, with its retry, and no other.
TEST(RunReasons, TheReadmeAndTheManualPageNameEachWithItsRetry) {
    std::map<std::string, std::string> program;
    std::set<RunReason> reasons;
    for (const RunReasonRow& row : kRunReasons) {
        EXPECT_TRUE(program.emplace(row.name, RunRetryName(row.retry)).second) << row.name;
        EXPECT_TRUE(reasons.insert(row.reason).second) << row.name;
        EXPECT_STREQ(RunReasonName(row.reason), row.name);
    }
    EXPECT_EQ(Named(ReadSource("README.md"),
                    std::regex("\\n\\| `([a-z-]+)` \\| [0-9, ]+ \\| `([a-z-]+)` \\|")),
              program);
    EXPECT_EQ(Named(ReadSource("packaging/kvrt-update-record.h2m"),
                    std::regex("\\n\\.B ([a-z\\\\-]+)\\n\\([0-9or ]+, ([a-z\\\\-]+)\\)")),
              program);
}

}  // namespace

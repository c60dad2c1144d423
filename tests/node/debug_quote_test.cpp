#include "main/debug_quote.hpp"

#include <gtest/gtest.h>

namespace bnv::node {
namespace {

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlCharacters) {
    struct Case {
        std::string_view text;
        std::string_view quoted;
    };
    const Case cases[] = {
        {"Brennovale chain", "\"Brennovale chain\""},
        {"C:\\Users\\op\\AppData\\Local\\Brennovale\\Brennovale chain",
         "\"C:\\\\Users\\\\op\\\\AppData\\\\Local\\\\Brennovale\\\\Brennovale chain\""},
        {"a\"b", "\"a\\\"b\""},
        {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
        {std::string_view("nul\0", 4), "\"nul\\0\""},
        {"\x1b[0m\x7f", "\"\\u{1b}[0m\\u{7f}\""},
        {"\xc2\x85", "\"\\u{85}\""},                                   // NEL, a C1 control
        {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},  // printable UTF-8 stays
        {"", "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted);
}

}  // namespace
}  // namespace bnv::node

/*
 * Checks debug_quoted, which wraps text in double quotes and escapes what should not appear raw,
 * and the is_printable rule behind it. Fixed pairs of input and output cover the short escapes and
 * ill-formed UTF-8. A table of sample code points covers the general categories: each is encoded
 * by the local utf8 helper, and the expected text is built from the table's own flag, so the
 * predicate and the quoting are checked against the same answer.
 */
#include "main/debug_quote.hpp"

#include <gtest/gtest.h>

#include <charconv>

namespace bnv::node {
namespace {

// Encodes one code point by the four UTF-8 length ranges, apart from the code under test. U+20AC
// takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give e2 82 ac. It does not
// reject surrogates or values past U+10FFFF, so callers must pass neither.
std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

TEST(DebugQuoted, EscapesQuotesBackslashesAndLineControls) {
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
        {std::string_view("nul\0", 4), "\"nul\\u{0}\""},
        {"\x1b[0m\x7f", "\"\\u{1b}[0m\\u{7f}\""},
        {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted);
}

// One or more code points of every general category: L, M, N, P and S and the
// space U+0020 are written as they are, everything else as \u{hex}.
TEST(DebugQuoted, PrintsEveryCategoryByTheRule) {
    struct Sample {
        char32_t code_point;
        const char* category;
        bool printable;
    };
    const Sample samples[] = {
        {0x0041, "Lu", true},
        {0x00E9, "Ll", true},
        {0x01C5, "Lt", true},
        {0x02B0, "Lm", true},
        {0x65E5, "Lo", true},
        {0x8000, "Lo (range)", true},
        {0xAC01, "Lo (Hangul range)", true},
        {0x0301, "Mn", true},
        {0x0903, "Mc", true},
        {0x20DD, "Me", true},
        {0x0660, "Nd", true},
        {0x2160, "Nl", true},
        {0x00B2, "No", true},
        {0x203F, "Pc", true},
        {0x2014, "Pd", true},
        {0x300C, "Ps", true},
        {0x300D, "Pe", true},
        {0x00AB, "Pi", true},
        {0x00BB, "Pf", true},
        {0x00A1, "Po", true},
        {0x2211, "Sm", true},
        {0x20AC, "Sc", true},
        {0x02C2, "Sk", true},
        {0x00A9, "So", true},
        {0x1F600, "So", true},
        {0x0020, "Zs space", true},
        {0x00A0, "Zs", false},
        {0x3000, "Zs", false},
        {0x2028, "Zl", false},
        {0x2029, "Zp", false},
        {0x0000, "Cc", false},
        {0x001B, "Cc", false},
        {0x007F, "Cc", false},
        {0x0085, "Cc", false},
        {0x00AD, "Cf", false},
        {0x200B, "Cf", false},
        {0xFEFF, "Cf", false},
        {0xE0001, "Cf", false},
        {0xE000, "Co", false},
        {0xF1234, "Co (range)", false},
        {0x10FFFD, "Co", false},
        {0x0378, "Cn", false},
        {0xFFFF, "Cn", false},
        {0x2FFFF, "Cn", false},
        {0x10FFFF, "Cn", false},
    };
    for (const Sample& s : samples) {
        // Eight characters are enough, as the largest sample, 10ffff, needs six. to_chars writes
        // no terminator, so the string is built from the two pointers.
        char hex[8];
        const auto end = std::to_chars(hex, hex + sizeof hex, std::uint32_t{s.code_point}, 16).ptr;
        const std::string hex_text(hex, end);
        SCOPED_TRACE("U+" + hex_text + " " + s.category);
        EXPECT_EQ(is_printable(s.code_point), s.printable);
        const std::string text = utf8(s.code_point);
        const std::string shown = s.printable ? text : "\\u{" + hex_text + "}";
        EXPECT_EQ(debug_quoted("a" + text + "b"), "\"a" + shown + "b\"");
    }
    // Surrogates (Cs) have no UTF-8 form; their three-byte encodings are ill-formed.
    EXPECT_FALSE(is_printable(0xD800));
    EXPECT_FALSE(is_printable(0xDFFF));
}

TEST(DebugQuoted, BytesOutsideWellFormedUtf8AreWrittenAsByteEscapes) {
    struct Case {
        std::string_view text;
        std::string_view quoted;
    };
    const Case cases[] = {
        {"\xff", "\"\\xff\""},
        {"a\x80z", "\"a\\x80z\""},                         // stray continuation byte
        {"\xe6\x97", "\"\\xe6\\x97\""},                    // truncated
        {"\xe6\x97 x", "\"\\xe6\\x97 x\""},                // cut short by another byte
        {"\xc0\xaf", "\"\\xc0\\xaf\""},                    // overlong '/'
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},           // surrogate U+D800
        {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // past U+10FFFF
        {"\x01\xf0\x9f\x98\x80", "\"\\u{1}\xf0\x9f\x98\x80\""},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted);
}

}  // namespace
}  // namespace bnv::node

#pragma once
// The quoted form in which the node prints a path.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace bnv::node {

namespace detail {

struct CodeRange {
    char32_t first;
    char32_t last;
};

inline constexpr CodeRange kNonPrintable[] = {
#include "main/unicode_nonprintable.inc"
};

}  // namespace detail

// Printable: a letter, mark, number, punctuation or symbol (general categories
// L*, M*, N*, P*, S*), or U+0020. Not printable: controls, format characters,
// surrogates, private use, unassigned code points, line and paragraph separators,
// and every space but U+0020.
constexpr bool is_printable(char32_t code_point) noexcept {
    const auto* end = std::end(detail::kNonPrintable);
    // The first range that ends at or after the code point.
    const auto* range =
        std::lower_bound(std::begin(detail::kNonPrintable), end, code_point,
                         [](const detail::CodeRange& r, char32_t cp) { return r.last < cp; });
    return range == end || code_point < range->first;
}

namespace detail {

// Lower-case hex without leading zeros, at least `width` digits.
inline void append_hex(std::string& out, std::uint32_t value, std::size_t width = 1) {
    char digits[8];
    std::size_t count = 0;
    while (count < width || value != 0) {
        digits[count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    }
    while (count > 0) out += digits[--count];
}

}  // namespace detail

// `text` between double quotes. Backslash, double quote, tab, CR and LF are
// written \\ \" \t \r \n; every other character that is not printable (see
// is_printable), NUL included, as \u{hex}: lower-case hex, no leading zeros.
// Printable characters are written as they are, in UTF-8. A byte that does not
// begin a well-formed UTF-8 sequence is written \x and two lower-case hex digits.
inline std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const Utf8Char next = decode_utf8(text);
        if (next.length == 0) {
            out += "\\x";
            detail::append_hex(out, static_cast<unsigned char>(text.front()), 2);
            text.remove_prefix(1);
            continue;
        }
        switch (next.code_point) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (is_printable(next.code_point)) {
                    out.append(text.substr(0, next.length));
                } else {
                    out += "\\u{";
                    detail::append_hex(out, next.code_point);
                    out += '}';
                }
        }
        text.remove_prefix(next.length);
    }
    out += '"';
    return out;
}

}  // namespace bnv::node

#pragma once
// Small text rules shared by the modules that compare hex texts.

#include <string_view>

namespace bnv {

// `text` without every leading "0x" (lower-case x only; "0x0x12" gives "12").
constexpr std::string_view strip_hex_prefixes(std::string_view text) noexcept {
    while (text.starts_with("0x")) text.remove_prefix(2);
    return text;
}

constexpr char ascii_lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Same length and equal bytes once A-Z are mapped to a-z; nothing else is folded.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace bnv

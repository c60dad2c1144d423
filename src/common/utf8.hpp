#pragma once
// UTF-8 as the node, the chain data folder and the command-line tool read it: only
// well-formed sequences count (no stray continuation bytes, truncated, overlong or
// surrogate forms, nothing past U+10FFFF).

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace bnv {

// The code point of the well-formed UTF-8 sequence at the start of `text` and its
// length, or length 0 when the first byte starts none.
struct Utf8Char {
    char32_t code_point;
    std::size_t length;
};

constexpr Utf8Char decode_utf8(std::string_view text) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    // Sequence length, the lead byte's payload bits, and the least code point that
    // needs this length (anything below is an overlong form).
    struct Form {
        unsigned mask, pattern, payload;
        std::size_t length;
        char32_t lowest;
    };
    constexpr Form kForms[] = {
        {0xE0, 0xC0, 0x1F, 2, 0x80}, {0xF0, 0xE0, 0x0F, 3, 0x800}, {0xF8, 0xF0, 0x07, 4, 0x10000}};
    const auto form = std::find_if(std::begin(kForms), std::end(kForms),
                                   [&](const Form& f) { return (lead & f.mask) == f.pattern; });
    if (form == std::end(kForms)) return {0, 0};
    const std::size_t length = form->length;
    char32_t cp = lead & form->payload;
    if (text.size() < length) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (byte(i) & 0x3Fu);
    }
    if (cp < form->lowest || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {0, 0};
    return {cp, length};
}

// Whether all of `text` is well-formed UTF-8.
constexpr bool is_utf8(std::string_view text) noexcept {
    while (!text.empty()) {
        const std::size_t length = decode_utf8(text).length;
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

}  // namespace bnv

#pragma once
// The quoted form in which the node prints a path.

#include <charconv>
#include <string>
#include <string_view>

namespace bnv::node {

// `text` between double quotes with backslash, double quote, tab, CR and LF
// escaped (\\ \" \t \r \n), NUL as \0, and every other control character (C0,
// DEL, C1) as \u{hex}. Other text, UTF-8 included, is written as it is.
inline std::string debug_quoted(std::string_view text) {
    auto escape_code = [](std::string& out, unsigned code) {
        char hex[8];
        const auto res = std::to_chars(hex, hex + sizeof hex, code, 16);
        out += "\\u{";
        out.append(hex, res.ptr);
        out += '}';
    };
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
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
            case '\0':
                out += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    escape_code(out, byte);
                } else if (byte == 0xC2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                    // U+0080..U+009F, the C1 controls, are two bytes in UTF-8.
                    escape_code(out, static_cast<unsigned char>(text[++i]));
                } else {
                    out += static_cast<char>(byte);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace bnv::node

// Text handling: EIP-55 addresses, hex, the field_bytes and hex_text_matches
// rules, decimal text of any double, and the node's quoted form of any bytes.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cases.hpp"
#include "main/debug_quote.hpp"

namespace {

std::string ascii_lower(std::string text) {
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

// The quoted form is well-formed UTF-8 between double quotes, and every
// character in it is printable: all the rest was escaped.
void check_quoted(const std::string& quoted) {
    FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
    std::string_view rest(quoted);
    while (!rest.empty()) {
        const auto next = bnv::decode_utf8(rest);
        FUZZ_CHECK(next.length != 0);
        FUZZ_CHECK(bnv::node::is_printable(next.code_point));
        rest.remove_prefix(next.length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const auto c = fuzz::read_case<fuzz::TextCase>(data, size);

    const std::string address = to_eip55_address(c.text);
    FUZZ_CHECK(address.starts_with(kAddressPrefix));
    FUZZ_CHECK(ascii_lower(address.substr(kAddressPrefix.size())) == ascii_lower(c.text));
    FUZZ_CHECK(address_of_public_key(c.public_key).size() == kAddressPrefix.size() + 40);

    if (const auto decoded = from_hex(c.text)) {
        std::string_view digits = c.text;  // one "0x" may stand in front
        if (digits.starts_with("0x")) digits.remove_prefix(2);
        FUZZ_CHECK(to_hex(*decoded) == ascii_lower(std::string(digits)));
        FUZZ_CHECK(hex_text_matches(to_hex(*decoded), c.text));
    }
    const Bytes field = field_bytes(c.text);
    FUZZ_CHECK(field.size() <= c.text.size());
    (void)hex_text_matches(c.text, c.other);

    const std::string decimal = decimal_text(c.value);
    FUZZ_CHECK(decimal.find_first_of("eE") == std::string::npos);  // never an exponent
    if (std::isfinite(c.value)) {
        const double back = std::strtod(decimal.c_str(), nullptr);
        FUZZ_CHECK(std::memcmp(&back, &c.value, sizeof back) == 0);
    }

    check_quoted(node::debug_quoted(c.text));
    return 0;
}

// Readers of plain values and of objects: every mismatch is an InputError whose
// text starts with the value's path and says what was expected and what was found.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "bnv/json.hpp"

namespace bnv::json {

namespace {

// Converts parsed JSON values into typed C++ values and back, one Codec specialisation for each
// type. Each reader tests the kind of the value before taking it out, and a mismatch ends in fail,
// which never returns. The hex readers share two steps that must run in order: checked_hex_size
// vets the text, then decode_hex converts it without any checks. ObjectReader notes which keys
// member has handed out, so finish can reject the rest and has to be called last. The map codecs
// extend the path with the key before reading an entry, so that an error names the exact entry.
[[noreturn]] void fail(const std::string& path, std::string_view problem) {
    std::string text = path;
    text += ": ";
    text += problem;
    throw InputError(text);
}

// Indent -1 keeps the text on one line. The replace handler matters because strings come through
// here too: invalid UTF-8 in them would otherwise make dump throw its own exception instead of an
// InputError.
std::string number_text(const Document& value) {
    return value.dump(-1, ' ', false, Document::error_handler_t::replace);
}

// What a value is, for "got ..." in an error text.
std::string describe(const Document& value) {
    switch (value.type()) {
        case Document::value_t::null:
            return "null";
        case Document::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case Document::value_t::string:
            return "a string";
        case Document::value_t::array:
            return "an array";
        case Document::value_t::object:
            return "an object";
        case Document::value_t::number_integer:
        case Document::value_t::number_unsigned:
        case Document::value_t::number_float:
            return "the number " + number_text(value);
        default:
            return "a value of another kind";
    }
}

// The error for a floating-point literal given where an integer in [low, high)
// belongs.
[[noreturn]] void fail_float_for_integer(const Document& value, const std::string& path,
                                         std::string_view expected, double low, double high,
                                         std::string_view range) {
    // The tests run from the most telling reason to the least. For an unsigned target, -1.5 is
    // "the negative number", 1e20 is outside the range, 2.5 is a fraction, and 3.0 passes all
    // three and gets the hint about its notation.
    const double v = value.get<double>();
    const std::string got = std::string(expected) + ", got ";
    const std::string text = number_text(value);
    if (v < 0 && low == 0) fail(path, got + "the negative number " + text);
    // The upper bound is exclusive because the largest 64-bit integers have no exact double:
    // 18446744073709551615.0 rounds to 2^64 and is refused here. Integer literals too large for 64
    // bits also arrive as floating point and end here.
    if (v < low || v >= high) fail(path, got + text + ", outside " + std::string(range));
    if (v != std::floor(v)) fail(path, got + "the fraction " + text);
    fail(path, got + text + " (a decimal point or exponent; write a plain integer)");
}

// Returns 0 to 15, or -1 for anything else; checked_hex_size relies on the negative value to spot
// a bad character.
int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Checks `text` as hex and returns its byte count; throws InputError.
std::size_t checked_hex_size(std::string_view text, const std::string& path) {
    // Tested before the digits, since "0x1f" would otherwise be reported as a bad 'x' at position
    // 1.
    if (text.starts_with("0x") || text.starts_with("0X"))
        fail(path, "bad hex: write the digits without a \"0x\" prefix");
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hex_digit(text[i]) < 0) {
            // Plain char may be signed, so the conversion makes byte 0xC3 show as "byte 195" and
            // not as a negative number. Characters outside printable ASCII are given by value to
            // keep the error text readable.
            const auto byte = static_cast<unsigned char>(text[i]);
            std::string shown = byte >= 0x20 && byte < 0x7f ? std::string(1, text[i])
                                                            : "byte " + std::to_string(byte);
            fail(path, "bad hex: '" + shown + "' at position " + std::to_string(i) +
                           " is not a hex digit");
        }
    }
    // A bad character is reported before an odd length, so "abz" complains about the z. Text
    // without digits passes and gives size 0.
    if (text.size() % 2 != 0)
        fail(path, "bad hex: odd number of digits (" + std::to_string(text.size()) + ")");
    return text.size() / 2;
}

// Requires text that passed checked_hex_size and holds two digits for each byte of `out`; nothing
// is checked here. For "3f" the high digit gives 3 << 4 = 48 and the low digit adds 15, making 63.
void decode_hex(std::string_view text, std::span<std::uint8_t> out) noexcept {
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] =
            static_cast<std::uint8_t>(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
}

// Returns a reference into the document, not a copy, so it must not outlive `value`.
const std::string& expect_string(const Document& value, const std::string& path,
                                 std::string_view what) {
    if (!value.is_string())
        fail(path, "expected " + std::string(what) + ", got " + describe(value));
    return value.get_ref<const std::string&>();
}

}  // namespace

std::uint64_t Codec<std::uint64_t>::read(const Document& value, const std::string& path) {
    static constexpr std::string_view kExpected = "expected an unsigned 64-bit integer";
    // This test has to come first, because is_number_integer is true for unsigned values as well.
    // The parser stores non-negative integers as unsigned, which leaves the negative ones for the
    // next branch.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer())
        fail(path, std::string(kExpected) + ", got the negative number " + number_text(value));
    if (value.is_number_float())
        fail_float_for_integer(value, path, kExpected, 0.0, 0x1p64, "0 .. 18446744073709551615");
    fail(path, std::string(kExpected) + ", got " + describe(value));
}

std::int64_t Codec<std::int64_t>::read(const Document& value, const std::string& path) {
    static constexpr std::string_view kExpected = "expected a signed 64-bit integer";
    if (value.is_number_unsigned()) {
        // Compared as unsigned before the cast: 9223372036854775807 passes, while
        // 9223372036854775808 would turn negative if it were simply converted.
        if (value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail(path, std::string(kExpected) + ", got " + number_text(value) +
                           ", outside -9223372036854775808 .. 9223372036854775807");
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float())
        fail_float_for_integer(value, path, kExpected, -0x1p63, 0x1p63,
                               "-9223372036854775808 .. 9223372036854775807");
    fail(path, std::string(kExpected) + ", got " + describe(value));
}

double Codec<double>::read(const Document& value, const std::string& path) {
    // Integers are accepted too, and those beyond 2^53 may be rounded to the nearest double.
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // The three spellings are matched exactly and are the ones write produces, so non-finite
        // values survive a round trip; "nan" or "Infinity" is refused.
        if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
        if (text == "inf") return std::numeric_limits<double>::infinity();
        if (text == "-inf") return -std::numeric_limits<double>::infinity();
        fail(path,
             "expected a number or one of the strings \"NaN\", \"inf\", \"-inf\", got the "
             "string " +
                 number_text(value));
    }
    fail(path, "expected a number, got " + describe(value));
}

Json Codec<double>::write(double value) {
    // JSON has no literal for NaN or the infinities, and the library would dump them as null, so
    // they travel as strings.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return value;
}

bool Codec<bool>::read(const Document& value, const std::string& path) {
    if (!value.is_boolean()) fail(path, "expected true or false, got " + describe(value));
    return value.get<bool>();
}

std::string Codec<std::string>::read(const Document& value, const std::string& path) {
    return expect_string(value, path, "a string");
}

Bytes Codec<Bytes>::read(const Document& value, const std::string& path) {
    const std::string& text = expect_string(value, path, "a hex string");
    // The size is settled before allocation, so `out` has exactly the length decode_hex will fill.
    Bytes out(checked_hex_size(text, path));
    decode_hex(text, out);
    return out;
}

void read_hex_into(const Document& value, const std::string& path, std::span<std::uint8_t> out) {
    const std::string& text = expect_string(value, path, "a hex string");
    const std::size_t size = checked_hex_size(text, path);
    // The length is compared before anything is written, so `out` is untouched when this throws. A
    // 32-byte span needs exactly 64 digits.
    if (size != out.size())
        fail(path, "expected " + std::to_string(out.size()) + " bytes (" +
                       std::to_string(2 * out.size()) + " hex digits), got " +
                       std::to_string(size) + " bytes");
    decode_hex(text, out);
}

const Document& expect_array(const Document& value, const std::string& path) {
    if (!value.is_array()) fail(path, "expected an array, got " + describe(value));
    return value;
}

ObjectReader::ObjectReader(const Document& value, std::string path)
    : m_value(value), m_path(std::move(path)) {
    // Uses m_path because `path` has already been moved from.
    if (!m_value.is_object()) fail(m_path, "expected an object, got " + describe(m_value));
}

const Document& ObjectReader::member(std::string_view key) {
    const auto& members = m_value.get_ref<const Document::object_t&>();
    const auto found = members.find(key);
    if (found == members.end()) fail(path_of(key), "missing field");
    // Recorded only once the field is found. Asking for the same key twice adds it twice, which
    // does not change what finish decides.
    m_read.emplace_back(key);
    return found->second;
}

// Call it after the last member call; any field not yet asked for counts as unknown. The first
// such field in the object's order is the one reported.
void ObjectReader::finish() const {
    for (const auto& [key, value] : m_value.items()) {
        if (std::find(m_read.begin(), m_read.end(), key) == m_read.end())
            fail(path_of(key), "unknown field");
    }
}

ValidatorStakeMap Codec<ValidatorStakeMap>::read(const Document& value, const std::string& path) {
    if (!value.is_object()) fail(path, "expected an object of stakes, got " + describe(value));
    ValidatorStakeMap out;
    // json::read is qualified because a plain read would find this class's own member function.
    for (const auto& [address, stake] : value.items())
        out.emplace(address, json::read<double>(stake, member_path(path, address)));
    return out;
}

Json Codec<ValidatorStakeMap>::write(const ValidatorStakeMap& value) {
    // Starting from an explicit object makes an empty map come out as {} and not as null.
    Json out = Json::object();
    for (const auto& [address, stake] : value) out[address] = json::write(stake);
    return out;
}

AttestationMap Codec<AttestationMap>::read(const Document& value, const std::string& path) {
    if (!value.is_object())
        fail(path, "expected an object of attestations, got " + describe(value));
    AttestationMap out;
    for (const auto& [address, text] : value.items())
        out.emplace(address, json::read<std::string>(text, member_path(path, address)));
    return out;
}

Json Codec<AttestationMap>::write(const AttestationMap& value) {
    // Sorts pointers to the entries, which avoids copying the strings, so that the output follows
    // key order and does not depend on how the map iterates.
    std::vector<const AttestationMap::value_type*> sorted;
    sorted.reserve(value.size());
    for (const auto& entry : value) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    Json out = Json::object();
    for (const auto* entry : sorted) out[entry->first] = entry->second;
    return out;
}

}  // namespace bnv::json

/*
 * Writes and reads records made of big-endian integers and length-prefixed byte strings. Writer
 * appends to one buffer and returns itself so that calls chain. Reader moves a position through
 * its input, and its field reads all go through take, which checks the bytes left before it
 * advances. A failed field read returns a message that starts with the caller's name for the
 * field, and finish refuses bytes left over after the last one.
 */
#include "bnv/codec.hpp"

#include <cstdlib>
#include <limits>

namespace bnv {

namespace {

std::string refusal(std::string_view what, std::string_view why) {
    std::string out(what);
    out += ": ";
    out += why;
    return out;
}

}  // namespace

Writer& Writer::u8(std::uint8_t value) {
    m_out.push_back(value);
    return *this;
}

// The most significant byte goes first: 258 becomes 00 00 01 02.
Writer& Writer::u32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        m_out.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
}

Writer& Writer::u64(std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8)
        m_out.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
}

Writer& Writer::boolean(bool value) { return u8(value ? 1 : 0); }

Writer& Writer::fixed(ByteView bytes) {
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
    return *this;
}

Writer& Writer::bytes(ByteView bytes) {
    // A length cut down to 32 bits would make a reader misplace every later field, so the process
    // stops instead.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) std::abort();
    u32(static_cast<std::uint32_t>(bytes.size()));
    return fixed(bytes);
}

Writer& Writer::text(std::string_view text) { return bytes(text_bytes(text)); }

// Comparing with the bytes left avoids adding to the position, which could overflow. The view
// points into the input and is no copy; a failure leaves the position as it was.
std::expected<ByteView, std::string> Reader::take(std::size_t size, std::string_view what) {
    if (size > remaining()) return std::unexpected(refusal(what, "input ends inside the field"));
    ByteView out = m_input.subspan(m_pos, size);
    m_pos += size;
    return out;
}

std::expected<std::uint8_t, std::string> Reader::u8(std::string_view what) {
    auto b = take(1, what);
    if (!b) return std::unexpected(std::move(b.error()));
    return (*b)[0];
}

std::expected<std::uint32_t, std::string> Reader::u32(std::string_view what) {
    auto b = take(4, what);
    if (!b) return std::unexpected(std::move(b.error()));
    std::uint32_t value = 0;
    // For 00 00 01 02 the value goes 0, 0, 1, then 1 * 256 + 2 = 258.
    for (std::uint8_t byte : *b) value = (value << 8) | byte;
    return value;
}

std::expected<std::uint64_t, std::string> Reader::u64(std::string_view what) {
    auto b = take(8, what);
    if (!b) return std::unexpected(std::move(b.error()));
    std::uint64_t value = 0;
    for (std::uint8_t byte : *b) value = (value << 8) | byte;
    return value;
}

std::expected<bool, std::string> Reader::boolean(std::string_view what) {
    auto b = u8(what);
    if (!b) return std::unexpected(std::move(b.error()));
    // Other nonzero bytes are refused so that each boolean has a single encoding.
    if (*b > 1) return std::unexpected(refusal(what, "a boolean byte must be 0 or 1"));
    return *b == 1;
}

std::expected<ByteView, std::string> Reader::fixed(std::size_t size, std::string_view what) {
    return take(size, what);
}

std::expected<Bytes, std::string> Reader::bytes(std::size_t max_size, std::string_view what) {
    auto length = u32(what);
    if (!length) return std::unexpected(std::move(length.error()));
    // The limit is checked before anything is copied, so a huge claimed length allocates nothing.
    if (*length > max_size) return std::unexpected(refusal(what, "longer than its maximum"));
    auto b = take(*length, what);
    if (!b) return std::unexpected(std::move(b.error()));
    return Bytes(b->begin(), b->end());
}

std::expected<std::string, std::string> Reader::text(std::size_t max_size, std::string_view what) {
    auto length = u32(what);
    if (!length) return std::unexpected(std::move(length.error()));
    if (*length > max_size) return std::unexpected(refusal(what, "longer than its maximum"));
    auto b = take(*length, what);
    if (!b) return std::unexpected(std::move(b.error()));
    return std::string(b->begin(), b->end());
}

std::expected<std::size_t, std::string> Reader::count(std::size_t max_count,
                                                      std::size_t min_entry_size,
                                                      std::string_view what) {
    auto n = u32(what);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n > max_count) return std::unexpected(refusal(what, "more entries than allowed"));
    // Dividing avoids the overflow a product could have. With 100 bytes left and entries of at
    // least 62, a count of 2 is refused, since 100 / 62 is 1. A minimum of 0 skips the test.
    if (min_entry_size != 0 && *n > remaining() / min_entry_size)
        return std::unexpected(refusal(what, "input ends inside the list"));
    return static_cast<std::size_t>(*n);
}

std::expected<void, std::string> Reader::finish() const {
    if (remaining() != 0)
        return std::unexpected(std::string("trailing bytes after the end of the record"));
    return {};
}

}  // namespace bnv

#pragma once
// The canonical binary encoding of records that travel between nodes.
//
// Integers are big-endian of fixed width; a boolean is one byte, 0 or 1; a byte
// string or text is a 4-byte big-endian length followed by its bytes; a fixed-size
// array is its bytes alone. There is exactly one encoding of every value, so a
// decoder that reads with Reader and ends with finish() accepts only the bytes the
// matching encoder writes: decoding then re-encoding gives the same bytes, and
// encoding then decoding gives the same value.
//
// A Reader refuses, with a reason naming the field: input that ends inside a
// field, a length over the caller's maximum (checked before anything is
// allocated), a boolean byte other than 0 or 1, and bytes left over at finish().

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "bnv/bytes.hpp"
#include "bnv/export.hpp"

namespace bnv {

class BNV_API Writer {
public:
    Writer() = default;

    Writer& u8(std::uint8_t value);
    Writer& u32(std::uint32_t value);
    Writer& u64(std::uint64_t value);
    Writer& boolean(bool value);
    // The bytes as they are, with no length: for fields of fixed size.
    Writer& fixed(ByteView bytes);
    // A 4-byte length, then the bytes. A length over 2^32 - 1 cannot be written
    // and is a programming error (std::abort); callers keep their fields under the
    // maximum their decoder accepts.
    Writer& bytes(ByteView bytes);
    Writer& text(std::string_view text);

    [[nodiscard]] const Bytes& data() const noexcept { return m_out; }
    [[nodiscard]] Bytes take() && noexcept { return std::move(m_out); }

private:
    Bytes m_out;
};

class BNV_API Reader {
public:
    explicit Reader(ByteView input) noexcept : m_input(input) {}

    // `what` names the field in the reason of a refusal.
    [[nodiscard]] std::expected<std::uint8_t, std::string> u8(std::string_view what);
    [[nodiscard]] std::expected<std::uint32_t, std::string> u32(std::string_view what);
    [[nodiscard]] std::expected<std::uint64_t, std::string> u64(std::string_view what);
    [[nodiscard]] std::expected<bool, std::string> boolean(std::string_view what);
    [[nodiscard]] std::expected<ByteView, std::string> fixed(std::size_t size,
                                                             std::string_view what);
    template <std::size_t N>
    [[nodiscard]] std::expected<std::array<std::uint8_t, N>, std::string> array(
        std::string_view what) {
        auto view = fixed(N, what);
        if (!view) return std::unexpected(std::move(view.error()));
        std::array<std::uint8_t, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = (*view)[i];
        return out;
    }
    // A length-prefixed byte string or text of at most `max_size` bytes.
    [[nodiscard]] std::expected<Bytes, std::string> bytes(std::size_t max_size,
                                                          std::string_view what);
    [[nodiscard]] std::expected<std::string, std::string> text(std::size_t max_size,
                                                               std::string_view what);
    // A count of list entries of at most `max_count`; also refused when fewer than
    // count * min_entry_size bytes remain, so no caller reserves room for entries
    // that the input cannot hold.
    [[nodiscard]] std::expected<std::size_t, std::string> count(std::size_t max_count,
                                                                std::size_t min_entry_size,
                                                                std::string_view what);

    // Success only when every input byte was read.
    [[nodiscard]] std::expected<void, std::string> finish() const;

    [[nodiscard]] std::size_t remaining() const noexcept { return m_input.size() - m_pos; }
    [[nodiscard]] std::size_t position() const noexcept { return m_pos; }

private:
    [[nodiscard]] std::expected<ByteView, std::string> take(std::size_t size,
                                                            std::string_view what);

    ByteView m_input;
    std::size_t m_pos = 0;
};

}  // namespace bnv

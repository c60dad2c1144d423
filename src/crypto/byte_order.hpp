#pragma once
// Integers read from and written to bytes in a fixed order, whatever the
// machine's: little-endian for Keccak lanes, big-endian for SHA-2 words and the
// BE64 block heights that hashes bind. Usable in constant expressions.
//
// Always inlined: the lane backends compile these in files built for instruction
// sets that not every processor has, and no out-of-line copy from such a file may
// be the one the linker keeps for the rest of the library.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bnv::crypto {

[[gnu::always_inline]] constexpr std::uint64_t load_le64(const std::uint8_t* p) noexcept {
    if
        consteval {
            std::uint64_t v = 0;
            for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
            return v;
        }
    else {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        return v;
    }
}

[[gnu::always_inline]] constexpr void store_le64(std::uint64_t v, std::uint8_t* p) noexcept {
    if
        consteval {
            for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    else {
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        std::memcpy(p, &v, sizeof v);
    }
}

[[gnu::always_inline]] constexpr std::uint32_t load_le32(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

[[gnu::always_inline]] constexpr std::uint32_t load_be32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

[[gnu::always_inline]] constexpr std::uint64_t load_be64(const std::uint8_t* p) noexcept {
    return (std::uint64_t{load_be32(p)} << 32) | load_be32(p + 4);
}

[[gnu::always_inline]] constexpr void store_be32(std::uint32_t v, std::uint8_t* p) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

[[gnu::always_inline]] constexpr void store_be64(std::uint64_t v, std::uint8_t* p) noexcept {
    store_be32(static_cast<std::uint32_t>(v >> 32), p);
    store_be32(static_cast<std::uint32_t>(v), p + 4);
}

// The big-endian load and store of a SHA-2 word, 32 or 64 bits, for code written
// over the word type.
template <class Word>
[[gnu::always_inline]] constexpr Word load_be(const std::uint8_t* p) noexcept {
    static_assert(sizeof(Word) == 4 || sizeof(Word) == 8);
    if constexpr (sizeof(Word) == 4)
        return load_be32(p);
    else
        return load_be64(p);
}

template <class Word>
[[gnu::always_inline]] constexpr void store_be(Word v, std::uint8_t* p) noexcept {
    static_assert(sizeof(Word) == 4 || sizeof(Word) == 8);
    if constexpr (sizeof(Word) == 4)
        store_be32(v, p);
    else
        store_be64(v, p);
}

// BE64(v): v as eight bytes, most significant first.
constexpr std::array<std::uint8_t, 8> be64(std::uint64_t v) noexcept {
    std::array<std::uint8_t, 8> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
    return out;
}

}  // namespace bnv::crypto

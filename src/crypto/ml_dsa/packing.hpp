#pragma once
// Bit packing of polynomials (FIPS 204 Algorithms 16 to 19): 256 values of a fixed
// width, least significant bit first, the bit stream cut into bytes with its first
// bit as the low bit of the first byte (BitsToBytes). The work done depends only
// on the width, never on the values.

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ml_dsa/poly.hpp"

namespace bnv::crypto::ml_dsa {

// Writes `to_field(a[i])` for each coefficient, Bits bits each, into out (32 * Bits
// bytes). `to_field` must return a value below 2^Bits.
template <int Bits, typename ToField>
void pack_poly(std::span<std::uint8_t> out, const Poly& a, ToField to_field) noexcept {
    static_assert(Bits > 0 && Bits <= 24);
    std::uint64_t acc = 0;
    int held = 0;
    std::size_t pos = 0;
    for (const std::int32_t x : a.c) {
        acc |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(to_field(x))) << held;
        held += Bits;
        while (held >= 8) {
            out[pos++] = static_cast<std::uint8_t>(acc);
            acc >>= 8;
            held -= 8;
        }
    }
}

// Reads 256 fields of Bits bits from in (32 * Bits bytes) and stores
// `from_field(field)` for each.
template <int Bits, typename FromField>
void unpack_poly(Poly& a, std::span<const std::uint8_t> in, FromField from_field) noexcept {
    static_assert(Bits > 0 && Bits <= 24);
    constexpr std::uint64_t mask = (std::uint64_t{1} << Bits) - 1;
    std::uint64_t acc = 0;
    int held = 0;
    std::size_t pos = 0;
    for (std::int32_t& x : a.c) {
        while (held < Bits) {
            acc |= static_cast<std::uint64_t>(in[pos++]) << held;
            held += 8;
        }
        x = from_field(static_cast<std::int32_t>(acc & mask));
        acc >>= Bits;
        held -= Bits;
    }
}

// SimpleBitPack / SimpleBitUnpack: the coefficient is the field.
template <int Bits>
void pack_plain(std::span<std::uint8_t> out, const Poly& a) noexcept {
    pack_poly<Bits>(out, a, [](std::int32_t x) { return x; });
}

// BitPack(w, a, b) / BitUnpack: the field is b - coefficient, so that coefficients
// in [-a, b] become fields in [0, a + b].
template <int Bits, std::int32_t B>
void pack_offset(std::span<std::uint8_t> out, const Poly& a) noexcept {
    pack_poly<Bits>(out, a, [](std::int32_t x) { return B - x; });
}

template <int Bits, std::int32_t B>
void unpack_offset(Poly& a, std::span<const std::uint8_t> in) noexcept {
    unpack_poly<Bits>(a, in, [](std::int32_t field) { return B - field; });
}

}  // namespace bnv::crypto::ml_dsa

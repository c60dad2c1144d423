#pragma once
// Bit packing of polynomials (FIPS 204 Algorithms 16 to 19): 256 values of a fixed
// width, least significant bit first, the bit stream cut into bytes with its first
// bit as the low bit of the first byte (BitsToBytes). The work done depends only
// on the width, never on the values.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "crypto/ml_dsa/poly.hpp"

namespace bnv::crypto::ml_dsa {

// Eight fields of Bits bits fill exactly Bits bytes, so both directions work on
// groups of eight coefficients, with every shift and byte position a compile-time
// constant of the group (the loops over them unroll into straight-line code).

// Writes `to_field(a[i])` for each coefficient, Bits bits each, into out (32 * Bits
// bytes). `to_field` must return a value below 2^Bits.
template <int Bits, typename ToField>
void pack_poly(std::span<std::uint8_t> out, const Poly& a, ToField to_field) noexcept {
    static_assert(Bits > 0 && Bits <= 24);
    for (std::size_t g = 0; g < kN / 8; ++g) {
        std::uint32_t v[8];
        for (std::size_t j = 0; j < 8; ++j)
            v[j] = static_cast<std::uint32_t>(to_field(a.c[8 * g + j]));
        std::uint8_t* dst = out.data() + Bits * g;
        [&]<int... B>(std::integer_sequence<int, B...>) {
            ((dst[B] =
                  [&] {
                      std::uint32_t byte = 0;
                      for (int j = 0; j < 8; ++j) {
                          const int shift = j * Bits - 8 * B;  // where field j starts in byte B
                          if (shift > -Bits && shift < 8)
                              byte |= shift >= 0 ? v[j] << shift : v[j] >> -shift;
                      }
                      return static_cast<std::uint8_t>(byte);
                  }()),
             ...);
        }
        (std::make_integer_sequence<int, Bits>{});
    }
}

// Reads 256 fields of Bits bits from in (32 * Bits bytes) and stores
// `from_field(field)` for each.
template <int Bits, typename FromField>
void unpack_poly(Poly& a, std::span<const std::uint8_t> in, FromField from_field) noexcept {
    static_assert(Bits > 0 && Bits <= 24);
    constexpr std::uint32_t mask = (std::uint32_t{1} << Bits) - 1;
    for (std::size_t g = 0; g < kN / 8; ++g) {
        const std::uint8_t* src = in.data() + Bits * g;
        [&]<int... J>(std::integer_sequence<int, J...>) {
            ((a.c[8 * g + J] = from_field(static_cast<std::int32_t>([&] {
                  constexpr int first = J * Bits / 8;              // first byte of field J
                  constexpr int last = (J * Bits + Bits - 1) / 8;  // its last byte
                  std::uint32_t word = 0;
                  for (int b = first; b <= last; ++b)
                      word |= std::uint32_t{src[b]} << (8 * (b - first));
                  return (word >> (J * Bits % 8)) & mask;
              }()))),
             ...);
        }
        (std::make_integer_sequence<int, 8>{});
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

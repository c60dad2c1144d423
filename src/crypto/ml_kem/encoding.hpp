#pragma once
// ByteEncode_d and ByteDecode_d (FIPS 203, Algorithms 5 and 6) with the
// compression of section 4.2.1: coefficient i occupies bits d*i .. d*i + d - 1 of
// the byte string, least significant bit first.

#include <cstddef>
#include <cstdint>

#include "crypto/ml_kem/arith.hpp"
#include "crypto/ml_kem/poly.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto::ml_kem {

// Packs 256 values of D bits each (every value below 2^D) into 32 * D bytes,
// eight values (D bytes) at a time: with the group unrolled, every shift is a
// constant.
template <unsigned D>
void pack_bits(const std::uint16_t* values, std::uint8_t* out) noexcept {
    for (std::size_t g = 0; g < kN / 8; ++g) {
        std::uint64_t acc = 0;
        unsigned bits = 0;
        std::uint8_t* o = out + D * g;
#pragma GCC unroll 8
        for (unsigned i = 0; i < 8; ++i) {
            acc |= std::uint64_t{values[8 * g + i]} << bits;
            bits += D;
#pragma GCC unroll 2
            while (bits >= 8) {
                *o++ = static_cast<std::uint8_t>(acc);
                acc >>= 8;
                bits -= 8;
            }
        }
    }
}

// Reads 256 values of D bits each from 32 * D bytes, a group of eight at a time.
template <unsigned D>
void unpack_bits(const std::uint8_t* bytes, std::uint16_t* values) noexcept {
    for (std::size_t g = 0; g < kN / 8; ++g) {
        std::uint64_t acc = 0;
        unsigned bits = 0;
        const std::uint8_t* in = bytes + D * g;
#pragma GCC unroll 8
        for (unsigned i = 0; i < 8; ++i) {
#pragma GCC unroll 2
            while (bits < D) {
                acc |= std::uint64_t{*in++} << bits;
                bits += 8;
            }
            values[8 * g + i] = static_cast<std::uint16_t>(acc & ((1U << D) - 1));
            acc >>= D;
            bits -= D;
        }
    }
}

// ByteEncode_12 of a polynomial whose coefficients are already in [0, q).
inline void encode12(const Poly& p, std::uint8_t* out) noexcept {
    for (std::size_t i = 0; i < kN / 2; ++i) {
        const auto a = static_cast<std::uint16_t>(p.c[2 * i]);
        const auto b = static_cast<std::uint16_t>(p.c[2 * i + 1]);
        out[3 * i] = static_cast<std::uint8_t>(a);
        out[3 * i + 1] = static_cast<std::uint8_t>(a >> 8 | b << 4);
        out[3 * i + 2] = static_cast<std::uint8_t>(b >> 4);
    }
}

// ByteDecode_12 without the reduction: values in [0, 4096).
inline void decode12_raw(const std::uint8_t* bytes, Poly& p) noexcept {
    for (std::size_t i = 0; i < kN / 2; ++i) {
        const std::uint8_t* b = bytes + 3 * i;
        p.c[2 * i] = static_cast<std::int16_t>(b[0] | (b[1] & 0x0F) << 8);
        p.c[2 * i + 1] = static_cast<std::int16_t>(b[1] >> 4 | b[2] << 4);
    }
}

// ByteDecode_12 as FIPS 203 defines it (the raw decoding from the kernels), reducing each value mod
// q, without a branch (the bytes may be secret): a value in [0, 4096) is at most q + 766, so one
// masked subtraction of q suffices.
inline void decode12(const Kernels& kernels, const std::uint8_t* bytes, Poly& p) noexcept {
    kernels.decode12(bytes, p);
    for (std::int16_t& x : p.c) x = add_q_if_negative(static_cast<std::int16_t>(x - kQ));
}

// ByteEncode_d(Compress_d(p)) for coefficients in [0, q).
template <unsigned D>
void compress_encode(const Poly& p, std::uint8_t* out) noexcept {
    std::uint16_t values[kN];
    for (std::size_t i = 0; i < kN; ++i) values[i] = compress<D>(p.c[i]);
    pack_bits<D>(values, out);
    if constexpr (D == 1) secure_wipe(values, sizeof(values));  // the message bits are secret
}

// Decompress_d(ByteDecode_d(bytes)): coefficients in [0, q].
template <unsigned D>
void decode_decompress(const std::uint8_t* bytes, Poly& p) noexcept {
    std::uint16_t values[kN];
    unpack_bits<D>(bytes, values);
    for (std::size_t i = 0; i < kN; ++i) p.c[i] = decompress<D>(values[i]);
}

// The kernels' forms of compress_encode and decode_decompress, for the d of a parameter set.
template <unsigned D>
void compress_encode(const Kernels& kernels, const Poly& p, std::uint8_t* out) noexcept {
    if constexpr (D == 1) kernels.compress_encode1(p, out);
    if constexpr (D == 4) kernels.compress_encode4(p, out);
    if constexpr (D == 5) kernels.compress_encode5(p, out);
    if constexpr (D == 10) kernels.compress_encode10(p, out);
    if constexpr (D == 11) kernels.compress_encode11(p, out);
}

template <unsigned D>
void decode_decompress(const Kernels& kernels, const std::uint8_t* bytes, Poly& p) noexcept {
    if constexpr (D == 4) kernels.decode_decompress4(bytes, p);
    if constexpr (D == 5) kernels.decode_decompress5(bytes, p);
    if constexpr (D == 10) kernels.decode_decompress10(bytes, p);
    if constexpr (D == 11) kernels.decode_decompress11(bytes, p);
}

}  // namespace bnv::crypto::ml_kem

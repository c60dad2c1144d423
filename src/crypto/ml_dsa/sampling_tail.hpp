#pragma once
// The scalar inner steps of RejNTTPoly and RejBoundedPoly: the whole sampler of
// the scalar backend, and the tail (the last few coefficients or bytes) of the
// vector ones. See Kernels::sample_uniform and Kernels::sample_bounded.

#include <cstddef>
#include <cstdint>

#include "crypto/ml_dsa/poly.hpp"

namespace bnv::crypto::ml_dsa {

// CoeffFromThreeBytes (FIPS 204 Algorithm 14) on each group; public data.
inline std::size_t sample_uniform_tail(Poly& out, std::size_t count, const std::uint8_t* bytes,
                                       std::size_t groups) noexcept {
    for (std::size_t g = 0; g < groups && count < kN; ++g) {
        const std::uint8_t* b = bytes + 3 * g;
        const std::int32_t value = b[0] | (b[1] << 8) | ((b[2] & 0x7F) << 16);
        out.c[count] = value;
        count += static_cast<std::size_t>(value < kQ);
    }
    return count;
}

// CoeffFromHalfByte (Algorithm 15): eta = 2 accepts b < 15 and gives 2 - (b mod 5);
// eta = 4 accepts b < 9 and gives 4 - b. b mod 5 is b - 5 * floor(b * 205 / 1024),
// exact for b < 16, so no division touches the secret half-byte. Each value is
// written, and the count advanced only when it is accepted, so no branch depends on
// a value beyond its rejection.
inline std::size_t sample_bounded_tail(Poly& out, std::size_t count, const std::uint8_t* bytes,
                                       std::size_t length, std::int32_t eta) noexcept {
    const std::int32_t limit = eta == 2 ? 15 : 9;
    const std::int32_t modulus_5 = eta == 2 ? -1 : 0;  // all ones when b is reduced mod 5
    auto append = [&](std::int32_t b) {
        const std::int32_t reduced = b - (5 * ((b * 205) >> 10) & modulus_5);
        out.c[count] = eta - reduced;
        count += static_cast<std::size_t>(b < limit);
    };
    for (std::size_t p = 0; p < length && count < kN; ++p) {
        append(bytes[p] & 0x0F);
        if (count < kN) append(bytes[p] >> 4);
    }
    return count;
}

}  // namespace bnv::crypto::ml_dsa

#include "crypto/ml_dsa/sampling.hpp"

#include <array>

#include "crypto/keccak/sha3.hpp"
#include "crypto/ml_dsa/packing.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto::ml_dsa {

namespace {

constexpr std::size_t kShake128Rate = 168;
constexpr std::size_t kShake256Rate = 136;

}  // namespace

void sample_in_ball(Poly& c, std::span<const std::uint8_t> ctilde, int tau) noexcept {
    Shake256 xof;
    xof.absorb(ctilde);
    std::array<std::uint8_t, kShake256Rate> block{};
    xof.squeeze(block);

    // The first 8 bytes give one sign bit per nonzero coefficient, low bit first.
    std::uint64_t signs = 0;
    for (std::size_t i = 0; i < 8; ++i) signs |= std::uint64_t{block[i]} << (8 * i);
    std::size_t pos = 8;

    c = Poly{};
    for (std::size_t i = kN - static_cast<std::size_t>(tau); i < kN; ++i) {
        std::size_t j = 0;
        do {
            if (pos == block.size()) {
                xof.squeeze(block);
                pos = 0;
            }
            j = block[pos++];
        } while (j > i);
        c.c[i] = c.c[j];
        c.c[j] = 1 - 2 * static_cast<std::int32_t>(signs & 1);
        signs >>= 1;
    }
}

void sample_matrix_entry(Poly& a, std::span<const std::uint8_t, kSeedBytes> rho, std::uint8_t row,
                         std::uint8_t column) noexcept {
    Shake128 xof;
    const std::array<std::uint8_t, 2> index{column, row};
    xof.absorb(rho).absorb(index);
    // The rate is a multiple of 3, so reading whole blocks keeps the 3-byte groups
    // of CoeffFromThreeBytes aligned.
    static_assert(kShake128Rate % 3 == 0);
    std::array<std::uint8_t, kShake128Rate> block{};
    std::size_t count = 0;
    while (count < kN) {
        xof.squeeze(block);
        for (std::size_t p = 0; p < block.size() && count < kN; p += 3) {
            const std::int32_t value =
                block[p] | (block[p + 1] << 8) | ((block[p + 2] & 0x7F) << 16);
            if (value < kQ) a.c[count++] = value;
        }
    }
}

void sample_bounded(Poly& a, std::span<const std::uint8_t, kRhoPrimeBytes> rho_prime,
                    std::uint16_t index, std::int32_t eta) noexcept {
    Shake256 xof;
    const std::array<std::uint8_t, 2> suffix{static_cast<std::uint8_t>(index),
                                             static_cast<std::uint8_t>(index >> 8)};
    xof.absorb(rho_prime).absorb(suffix);
    std::array<std::uint8_t, kShake256Rate> block{};

    // CoeffFromHalfByte (Algorithm 15): eta = 2 accepts b < 15 and gives 2 - (b mod 5);
    // eta = 4 accepts b < 9 and gives 4 - b. b mod 5 is b - 5 * floor(b * 205 / 1024),
    // exact for b < 15, so no division touches the secret half-byte.
    const std::int32_t limit = eta == 2 ? 15 : 9;
    auto value_of = [eta](std::int32_t b) {
        const std::int32_t reduced = eta == 2 ? b - 5 * ((b * 205) >> 10) : b;
        return eta - reduced;
    };

    std::size_t count = 0;
    while (count < kN) {
        xof.squeeze(block);
        for (std::size_t p = 0; p < block.size() && count < kN; ++p) {
            const std::int32_t low = block[p] & 0x0F;
            const std::int32_t high = block[p] >> 4;
            if (low < limit) a.c[count++] = value_of(low);
            if (high < limit && count < kN) a.c[count++] = value_of(high);
        }
    }
    secure_wipe(block);
}

void sample_mask(Poly& y, std::span<const std::uint8_t, kRhoPrimeBytes> rho_second,
                 std::uint16_t nonce, std::int32_t gamma1) noexcept {
    Shake256 xof;
    const std::array<std::uint8_t, 2> suffix{static_cast<std::uint8_t>(nonce),
                                             static_cast<std::uint8_t>(nonce >> 8)};
    xof.absorb(rho_second).absorb(suffix);
    std::array<std::uint8_t, 32 * 20> buffer{};
    if (gamma1 == (1 << 17)) {
        const auto bytes = std::span(buffer).first(32 * 18);
        xof.squeeze(bytes);
        unpack_offset<18, (1 << 17)>(y, bytes);
    } else {
        xof.squeeze(buffer);
        unpack_offset<20, (1 << 19)>(y, buffer);
    }
    secure_wipe(buffer);
}

}  // namespace bnv::crypto::ml_dsa

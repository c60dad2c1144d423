#include "crypto/ml_dsa/sampling.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "crypto/byte_order.hpp"
#include "crypto/keccak/keccak_constants.hpp"
#include "crypto/keccak/keccak_lanes.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto/keccak/sponge.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto::ml_dsa {

namespace {

using keccak::kShake128Rate;
using keccak::kShake256Rate;

// Four SHAKE streams of `Rate` bytes of rate, each absorbing
// seed || IntegerToBytes(nonce, 2) — less than one block — and then squeezed a
// block at a time. Streams past `count` repeat stream 0. The states are wiped on
// destruction, since the seeds may be secret.
template <std::size_t Rate>
class ShakeX4 {
public:
    ShakeX4(std::span<const std::uint8_t> seed, const NoncesX4& nonces,
            std::size_t count) noexcept {
        for (std::size_t j = 0; j < 4; ++j) {
            const std::uint16_t nonce = nonces[j < count ? j : 0];
            const std::array<std::uint8_t, 2> nonce_bytes = {static_cast<std::uint8_t>(nonce),
                                                             static_cast<std::uint8_t>(nonce >> 8)};
            const auto lanes = keccak::lanes_of(m_state, j);
            keccak::xor_bytes(lanes, 0, seed);
            keccak::xor_bytes(lanes, seed.size(), nonce_bytes);
            keccak::pad(lanes, seed.size() + nonce_bytes.size(), Rate, keccak::kShakeDomain);
        }
    }
    ShakeX4(const ShakeX4&) = delete;
    ShakeX4& operator=(const ShakeX4&) = delete;
    ~ShakeX4() { secure_wipe(&m_state, sizeof(m_state)); }

    // Squeezes `blocks` blocks of each stream j into out[j] (blocks * Rate bytes).
    void squeeze(const std::array<std::uint8_t*, 4>& out, std::size_t blocks) noexcept {
        keccak::squeeze_blocks(m_state, Rate, out, blocks);
    }

private:
    KeccakStates<4> m_state{};
};

// Per-stream buffers of `Blocks` blocks, with the slack the vector samplers may read.
template <std::size_t Rate, std::size_t Blocks>
struct StreamBuffers {
    static constexpr std::size_t bytes = Rate * Blocks;
    // Not zeroed: the squeeze fills the blocks, and the slack, read only by the
    // vector samplers, never reaches a coefficient.
    std::array<std::array<std::uint8_t, bytes + kSampleReadSlack>, 4> data;

    std::array<std::uint8_t*, 4> pointers() noexcept {
        return {data[0].data(), data[1].data(), data[2].data(), data[3].data()};
    }
};

}  // namespace

void sample_in_ball(Poly& c, std::span<const std::uint8_t> ctilde, int tau) noexcept {
    Shake256 xof;
    xof.absorb(ctilde);
    std::array<std::uint8_t, kShake256Rate> block{};
    xof.squeeze(block);

    // The first 8 bytes give one sign bit per nonzero coefficient, low bit first.
    std::uint64_t signs = load_le64(block.data());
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

// Five blocks give 280 three-byte groups, of which fewer than 256 are accepted with
// probability below 2^-120 (each is rejected with probability (2^23 - q) / 2^23,
// about 2^-10); the loop after them squeezes on for any stream still short. The rate is a multiple
// of 3, so whole blocks keep the groups of CoeffFromThreeBytes aligned.
void sample_matrix_x4(const Kernels& kernels, std::span<const std::uint8_t, kSeedBytes> rho,
                      const PolysX4& out, const NoncesX4& nonces, std::size_t count) noexcept {
    static_assert(kShake128Rate % 3 == 0);
    constexpr std::size_t kFirstBlocks = 5;
    ShakeX4<kShake128Rate> xof(rho, nonces, count);
    StreamBuffers<kShake128Rate, kFirstBlocks> buffers;
    xof.squeeze(buffers.pointers(), kFirstBlocks);
    std::array<std::size_t, 4> have{};
    for (std::size_t j = 0; j < count; ++j)
        have[j] = kernels.sample_uniform(*out[j], 0, buffers.data[j].data(), buffers.bytes / 3);
    while (std::any_of(have.begin(), have.begin() + static_cast<long>(count),
                       [](std::size_t n) { return n < kN; })) {
        xof.squeeze(buffers.pointers(), 1);
        for (std::size_t j = 0; j < count; ++j)
            have[j] =
                kernels.sample_uniform(*out[j], have[j], buffers.data[j].data(), kShake128Rate / 3);
    }
}

// Two blocks give 544 half-bytes: enough for 256 coefficients except with
// probability about 2^-17 for eta = 4 (9 of 16 accepted) and far less for eta = 2.
void sample_bounded_x4(const Kernels& kernels,
                       std::span<const std::uint8_t, kRhoPrimeBytes> rho_prime, const PolysX4& out,
                       const NoncesX4& nonces, std::size_t count, std::int32_t eta) noexcept {
    constexpr std::size_t kFirstBlocks = 2;
    ShakeX4<kShake256Rate> xof(rho_prime, nonces, count);
    StreamBuffers<kShake256Rate, kFirstBlocks> buffers;
    xof.squeeze(buffers.pointers(), kFirstBlocks);
    std::array<std::size_t, 4> have{};
    for (std::size_t j = 0; j < count; ++j)
        have[j] = kernels.sample_bounded(*out[j], 0, buffers.data[j].data(), buffers.bytes, eta);
    while (std::any_of(have.begin(), have.begin() + static_cast<long>(count),
                       [](std::size_t n) { return n < kN; })) {
        xof.squeeze(buffers.pointers(), 1);
        for (std::size_t j = 0; j < count; ++j)
            have[j] = kernels.sample_bounded(*out[j], have[j], buffers.data[j].data(),
                                             kShake256Rate, eta);
    }
    secure_wipe(&buffers, sizeof(buffers));
}

void sample_mask_x4(const Kernels& kernels,
                    std::span<const std::uint8_t, kRhoPrimeBytes> rho_second, const PolysX4& out,
                    const NoncesX4& nonces, std::size_t count, int z_bits) noexcept {
    constexpr std::size_t kBlocks = (32 * 20 + kShake256Rate - 1) / kShake256Rate;  // 5
    ShakeX4<kShake256Rate> xof(rho_second, nonces, count);
    StreamBuffers<kShake256Rate, kBlocks> buffers;
    xof.squeeze(buffers.pointers(), kBlocks);
    for (std::size_t j = 0; j < count; ++j)
        kernels.unpack_z(*out[j], buffers.data[j].data(), z_bits);
    secure_wipe(&buffers, sizeof(buffers));
}

}  // namespace bnv::crypto::ml_dsa

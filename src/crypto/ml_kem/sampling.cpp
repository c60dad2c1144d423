#include "crypto/ml_kem/sampling.hpp"

#include <array>

#include "crypto/keccak/keccak_x4.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto::ml_kem {

namespace {

constexpr std::size_t kShake128Rate = 168;
constexpr std::size_t kShake256Rate = 136;
constexpr std::uint8_t kShakePad = 0x1F;

// Writes the padded one-block input `bytes` into state `lane` (the state must be
// zero): FIPS 202 pad10*1 with the SHAKE domain bits folded into the first byte.
void absorb_block(KeccakLanesX4& state, std::size_t lane, const std::uint8_t* bytes,
                  std::size_t length, std::size_t rate) noexcept {
    auto put = [&](std::size_t pos, std::uint8_t value) {
        state.lanes[pos / 8][lane] ^= std::uint64_t{value} << (8 * (pos % 8));
    };
    for (std::size_t i = 0; i < length; ++i) put(i, bytes[i]);
    put(length, kShakePad);
    put(rate - 1, 0x80);
}

// The first `rate` bytes of state `lane`, little-endian.
void squeeze_block(const KeccakLanesX4& state, std::size_t lane, std::uint8_t* out,
                   std::size_t rate) noexcept {
    for (std::size_t w = 0; w < rate / 8; ++w) {
        const std::uint64_t v = state.lanes[w][lane];
        for (std::size_t b = 0; b < 8; ++b)
            out[8 * w + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
}

}  // namespace

// Streams run four at a time; each permutation yields one 168-byte block per
// stream, and a stream whose polynomial is full keeps running idle until the
// other three are done. Three blocks fill a polynomial with probability above
// 0.999 (504 bytes give 336 candidates, each accepted with probability q/4096).
void expand_matrix(const Kernels& kernels, std::span<const std::uint8_t, kSymBytes> rho,
                   std::size_t k, bool transposed, Poly* a) noexcept {
    const std::size_t total = k * k;
    for (std::size_t first = 0; first < total; first += 4) {
        KeccakLanesX4 state{};
        std::array<std::size_t, 4> filled{};
        std::array<Poly*, 4> out{};
        const std::size_t lanes = total - first < 4 ? total - first : 4;
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const std::size_t index = first + lane;
            const std::size_t row = index / k;
            const std::size_t column = index % k;
            out[lane] = &a[transposed ? column * k + row : index];
            std::array<std::uint8_t, kSymBytes + 2> seed{};
            for (std::size_t i = 0; i < kSymBytes; ++i) seed[i] = rho[i];
            seed[kSymBytes] = static_cast<std::uint8_t>(column);
            seed[kSymBytes + 1] = static_cast<std::uint8_t>(row);
            absorb_block(state, lane, seed.data(), seed.size(), kShake128Rate);
        }
        for (bool done = false; !done;) {
            keccak_f1600_x4(state);
            done = true;
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                if (filled[lane] == kN) continue;
                std::array<std::uint8_t, kShake128Rate> block;
                squeeze_block(state, lane, block.data(), kShake128Rate);
                filled[lane] = kernels.rejection_sample(out[lane]->c.data(), filled[lane],
                                                        block.data(), block.size());
                done = done && filled[lane] == kN;
            }
        }
    }
}

void sample_noise(const Kernels& kernels, std::span<const std::uint8_t, kSymBytes> sigma,
                  std::span<const NoiseJob> jobs) noexcept {
    // 64 * eta bytes per polynomial: one 136-byte block for eta = 2, two for 3.
    std::array<std::array<std::uint8_t, 2 * kShake256Rate>, 4> streams;
    for (std::size_t first = 0; first < jobs.size(); first += 4) {
        KeccakLanesX4 state{};
        const std::size_t lanes = jobs.size() - first < 4 ? jobs.size() - first : 4;
        unsigned blocks = 1;
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            std::array<std::uint8_t, kSymBytes + 1> input;
            for (std::size_t i = 0; i < kSymBytes; ++i) input[i] = sigma[i];
            input[kSymBytes] = jobs[first + lane].nonce;
            absorb_block(state, lane, input.data(), input.size(), kShake256Rate);
            secure_wipe(input);
            if (jobs[first + lane].eta == 3) blocks = 2;
        }
        for (unsigned b = 0; b < blocks; ++b) {
            keccak_f1600_x4(state);
            for (std::size_t lane = 0; lane < lanes; ++lane)
                squeeze_block(state, lane, streams[lane].data() + b * kShake256Rate, kShake256Rate);
        }
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const NoiseJob& job = jobs[first + lane];
            if (job.eta == 3) {
                kernels.cbd3(*job.out, streams[lane].data());
            } else {
                kernels.cbd2(*job.out, streams[lane].data());
            }
        }
        secure_wipe(&state, sizeof(state));
    }
    secure_wipe(&streams, sizeof(streams));
}

}  // namespace bnv::crypto::ml_kem

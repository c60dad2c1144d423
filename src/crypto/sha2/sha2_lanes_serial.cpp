// The SHA-2 lane jobs one message at a time, through the one-stream compressions
// of sha2.hpp (the SHA extensions where the processor has them): the fallback on
// every processor, and the SHA-256 choice where the processor has the SHA
// extensions but not AVX-512 (one SHA-NI stream is faster than eight AVX2 lanes).

#include <algorithm>

#include "crypto/secure_wipe.hpp"
#include "crypto/sha2/sha2_lane_kernels.hpp"

namespace bnv::crypto {

namespace {

template <class State, void (*Compress)(State&, const std::uint8_t*, std::size_t) noexcept,
          std::size_t kBlock>
void blocks_one_by_one(const State& from, const std::uint8_t* in, std::size_t blocks,
                       std::size_t count, std::uint8_t* out, std::size_t out_size) noexcept {
    for (std::size_t k = 0; k < count; ++k) {
        State state = from;
        Compress(state, in + k * blocks * kBlock, blocks);
        store_be_words(state, {out + k * out_size, out_size});
    }
}

// Each chain walked to its end before the next is taken (see sha2_lane_jobs.inc
// for the block layout: ADRSc, then x from byte 22, then the padding).
template <std::size_t N>
void chains_one_by_one(const Sha256State& seeded, const std::array<std::uint8_t, 10>& head,
                       ChainFeed& feed) noexcept {
    std::array<std::uint8_t, 64> block{};
    std::copy(head.begin(), head.end(), block.begin());
    block[22 + N] = 0x80;
    const std::uint64_t bits = (64 + 22 + N) * 8;
    block[62] = static_cast<std::uint8_t>(bits >> 8);
    block[63] = static_cast<std::uint8_t>(bits);
    LaneChain chain;
    while (feed.next(chain)) {
        for (std::size_t i = 0; i < 4; ++i) {
            block[10 + i] = static_cast<std::uint8_t>(chain.tweak[0] >> (24 - 8 * i));
            block[14 + i] = static_cast<std::uint8_t>(chain.tweak[1] >> (24 - 8 * i));
        }
        std::copy_n(chain.value, N, block.begin() + 22);
        for (std::uint64_t t = 0; t < chain.steps; ++t) {
            block[21] = static_cast<std::uint8_t>(chain.start + t);
            Sha256State state = seeded;
            sha256_compress(state, block.data(), 1);
            store_be_words(state, {block.data() + 22, N});
        }
        std::copy_n(block.begin() + 22, N, chain.value);
        feed.finished(chain);
    }
    secure_wipe(block);  // held secret chain values when signing
}

}  // namespace

extern const Sha2LaneKernels kPortableSha2Lanes = {
    1,
    1,
    &blocks_one_by_one<Sha256State, sha256_compress, 64>,
    &blocks_one_by_one<Sha512State, sha512_compress, 128>,
    {&chains_one_by_one<16>, &chains_one_by_one<24>, &chains_one_by_one<32>}};

}  // namespace bnv::crypto

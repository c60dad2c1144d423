// SLH-DSA key generation, signing and verification, and the hash calls that
// dominate them.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "bench_support.hpp"
#include "bnv/slh_dsa.hpp"
#include "crypto/sha2/sha2.hpp"
#include "crypto/sha2/sha2_lane_kernels.hpp"
#include "crypto/sha2/sha2_lanes.hpp"
#include "crypto/slh_dsa/address.hpp"
#include "crypto/slh_dsa/hash_sha2.hpp"
#include "crypto/slh_dsa/hash_shake.hpp"
#include "crypto_agility/pq_signature_entry.hpp"

namespace {

using bnv::SlhDsaParameterSet;

// Builds the same key for a set on every run: the three random inputs are n-byte strings of 1s, 2s
// and 3s, with n taken from the set's sizes. The key is moved out of the temporary result, so the
// callers own it.
bnv::SlhDsaSecretKey secret_key(SlhDsaParameterSet set) {
    const std::size_t n = bnv::slh_dsa_sizes(set).n;
    return std::move(*bnv::SlhDsaSecretKey::generate_with_randomness(
        set, bnv::Bytes(n, 1), bnv::Bytes(n, 2), bnv::Bytes(n, 3)));
}

const bnv::Bytes kMessage(32, 0xA5);  // the envelope's 32-byte digest

void BM_SlhDsaKeyGen(benchmark::State& state, SlhDsaParameterSet set) {
    const std::size_t n = bnv::slh_dsa_sizes(set).n;
    // One n-byte buffer serves as all three random inputs, so every iteration repeats the same key
    // generation.
    const bnv::Bytes seed(n, 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            bnv::SlhDsaSecretKey::generate_with_randomness(set, seed, seed, seed));
}

void BM_SlhDsaSign(benchmark::State& state, SlhDsaParameterSet set) {
    // The key is made before the loop, so its generation stays out of the signing time.
    const auto key = secret_key(set);
    for (auto _ : state) benchmark::DoNotOptimize(bnv::slh_dsa_sign_deterministic(key, kMessage));
}

void BM_SlhDsaVerify(benchmark::State& state, SlhDsaParameterSet set) {
    const auto key = secret_key(set);
    // One signature is made up front and verified over and over. The loop only keeps the result
    // from being optimised away and does not check it.
    const auto sig = *bnv::slh_dsa_sign_deterministic(key, kMessage);
    for (auto _ : state)
        benchmark::DoNotOptimize(bnv::slh_dsa_verify(set, key.public_key(), kMessage, sig));
}

// The argument is used twice, as the label of the row and as an enumerator of SlhDsaParameterSet,
// so it has to be spelled exactly like the enumerator. The last registration has no semicolon
// because the line using the macro supplies it.
#define BNV_SLH_BENCH(set)                                                                         \
    BENCHMARK_CAPTURE(BM_SlhDsaKeyGen, set, SlhDsaParameterSet::set)                               \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK_CAPTURE(BM_SlhDsaSign, set, SlhDsaParameterSet::set)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(BM_SlhDsaVerify, set, SlhDsaParameterSet::set)->Unit(benchmark::kMillisecond)

BNV_SLH_BENCH(Sha2_128s);
BNV_SLH_BENCH(Sha2_128f);
BNV_SLH_BENCH(Sha2_192s);
BNV_SLH_BENCH(Sha2_192f);
BNV_SLH_BENCH(Sha2_256s);
BNV_SLH_BENCH(Sha2_256f);
BNV_SLH_BENCH(Shake_128s);
BNV_SLH_BENCH(Shake_128f);
BNV_SLH_BENCH(Shake_192s);
BNV_SLH_BENCH(Shake_192f);
BNV_SLH_BENCH(Shake_256s);
BNV_SLH_BENCH(Shake_256f);

#undef BNV_SLH_BENCH

// The envelope's SLH-DSA check (both families share the lengths) against
// slh_dsa_verify of the signing set alone, from the second envelope of a key on:
// "ratio" is plain / envelope. "other_family_ns" is the verification under the
// other family that a key seen for the first time may pay first.
void BM_SlhDsaEnvelopeVerify(benchmark::State& state, SlhDsaParameterSet set,
                             SlhDsaParameterSet other) {
    const auto key = secret_key(set);
    const auto sig = *bnv::slh_dsa_sign_deterministic(key, kMessage);
    // Aborting on a wrong answer keeps a failed verification from being reported as a timing.
    const std::function<void()> plain = [&] {
        if (!bnv::slh_dsa_verify(set, key.public_key(), kMessage, sig, {})) std::abort();
    };
    // Unlike the plain side, this call is given no parameter set, only the key, the message and
    // the signature.
    const std::function<void()> envelope = [&] {
        if (!bnv::crypto::slh_dsa_verify_empty_context(key.public_key(), kMessage, sig))
            std::abort();
    };
    // The test is inverted here: a signature made under one family has to fail under the other, so
    // success aborts.
    const std::function<void()> other_family = [&] {
        if (bnv::slh_dsa_verify(other, key.public_key(), kMessage, sig, {})) std::abort();
    };
    // The plain side goes first, so a ratio above 1 means the envelope is faster. Before its first
    // round paired_rounds calls each function twice to choose the call counts, so the first sight
    // of this key falls outside the recorded rounds. The other family takes the yardstick's place
    // and is timed in every round without entering the ratio.
    bnv::bench::paired_rounds(state, plain, envelope, 1, "plain_ns", "envelope_ns", &other_family,
                              "other_family_ns");
}
// Each iteration is one round, and 15 of them give the median a true middle, index 7 of the sorted
// values. Manual time is needed because paired_rounds sets each iteration's time itself.
BENCHMARK_CAPTURE(BM_SlhDsaEnvelopeVerify, Shake_128f, SlhDsaParameterSet::Shake_128f,
                  SlhDsaParameterSet::Sha2_128f)
    ->Iterations(15)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_SlhDsaEnvelopeVerify, Sha2_128f, SlhDsaParameterSet::Sha2_128f,
                  SlhDsaParameterSet::Shake_128f)
    ->Iterations(15)
    ->UseManualTime();

// The public keys of eight WOTS+ keys at n = 16 (35 chains of PRF and 15 F calls
// each, and the T_len compression), the work behind every XMSS leaf; items are
// chain hash calls.
template <class Fn>
void BM_SlhDsaWotsPublicKeys(benchmark::State& state) {
    const std::array<std::uint8_t, 16> seed{};
    const Fn fn(seed.data(), seed.data());
    bnv::crypto::slh_dsa::Address adrs;
    std::array<std::uint8_t, 8 * 16> keys{};
    for (auto _ : state) {
        fn.wots_pk_many(adrs, 0, 8, keys.data());
        benchmark::DoNotOptimize(keys);
    }
    // Each of the 8 keys has 35 chains of 16 calls, one PRF and 15 F, which makes 4480 items per
    // iteration. The T_len compression is timed but not counted.
    state.SetItemsProcessed(state.iterations() * 8 * 35 * 16);
}
BENCHMARK(BM_SlhDsaWotsPublicKeys<bnv::crypto::slh_dsa::Sha2Functions<16>>);
BENCHMARK(BM_SlhDsaWotsPublicKeys<bnv::crypto::slh_dsa::ShakeFunctions<16>>);

// Many one-block SHA-256 / SHA-512 compressions from one chaining value, on each
// multi-buffer backend; items are compressions.
void BM_Sha2BlocksMany(benchmark::State& state, bnv::crypto::Backend backend, bool wide) {
    // The check comes before the backend is selected, so a processor without it reports a skipped
    // row and never reaches the kernels.
    if (!bnv::crypto::sha2_kernels().has(backend)) {
        state.SkipWithError("backend not available on this processor");
        return;
    }
    // The object stays alive to the end of the function, so it spans the whole timed loop.
    const bnv::crypto::UseBackend use(bnv::crypto::sha2_kernels(), backend);
    // 64 is a multiple of the 4, 8 and 16 lanes named in the rows below, so no group is left
    // partly filled; at 16 lanes there are 4 full groups.
    constexpr std::size_t kCount = 64;
    // Sized for the wide case, with 128-byte blocks and 64-byte outputs. SHA-256 needs only half
    // of each buffer: 4096 of 8192 input bytes and 2048 of 4096 output bytes.
    std::vector<std::uint8_t> blocks(kCount * 128, 0x5A), out(kCount * 64);
    for (auto _ : state) {
        if (wide)
            bnv::crypto::sha512_blocks_many(bnv::crypto::kSha512Initial, blocks.data(), 1, kCount,
                                            out.data(), 64);
        else
            bnv::crypto::sha256_blocks_many(bnv::crypto::kSha256Initial, blocks.data(), 1, kCount,
                                            out.data(), 32);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
// The last argument picks the hash: false runs SHA-256 and true SHA-512.
BENCHMARK_CAPTURE(BM_Sha2BlocksMany, sha256_serial, bnv::crypto::Backend::Portable, false);
BENCHMARK_CAPTURE(BM_Sha2BlocksMany, sha256_sha_ni, bnv::crypto::Backend::ShaNi, false);
BENCHMARK_CAPTURE(BM_Sha2BlocksMany, sha256_avx2_x8, bnv::crypto::Backend::Avx2, false);
BENCHMARK_CAPTURE(BM_Sha2BlocksMany, sha256_avx512_x16, bnv::crypto::Backend::Avx512, false);
BENCHMARK_CAPTURE(BM_Sha2BlocksMany, sha512_serial, bnv::crypto::Backend::Portable, true);
BENCHMARK_CAPTURE(BM_Sha2BlocksMany, sha512_sha_ni, bnv::crypto::Backend::ShaNi, true);
BENCHMARK_CAPTURE(BM_Sha2BlocksMany, sha512_avx2_x4, bnv::crypto::Backend::Avx2, true);
BENCHMARK_CAPTURE(BM_Sha2BlocksMany, sha512_avx512_x8, bnv::crypto::Backend::Avx512, true);

void BM_Sha256Compress(benchmark::State& state) {
    std::array<std::uint8_t, 64> block{};
    bnv::crypto::Sha256State s = bnv::crypto::kSha256Initial;
    // The portable function is looked up once, before the loop, so the lookup is not timed and the
    // call bypasses the library's dispatch.
    const auto portable =
        bnv::crypto::sha2_kernels().table(bnv::crypto::Backend::Portable).sha256_compress;
    const bool use_portable = state.range(0) == 0;
    // The state carries over from one iteration to the next, so each compression depends on the
    // last and the figure is that of a serial chain, not of independent blocks.
    for (auto _ : state) {
        if (use_portable)
            portable(s, block.data(), 1);
        else
            bnv::crypto::sha256_compress(s, block.data(), 1);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
}
// Argument 0 runs the portable function and 1 the dispatched one, matching the label "dispatched".
BENCHMARK(BM_Sha256Compress)->Arg(0)->Arg(1)->ArgNames({"dispatched"});

void BM_Sha512Compress(benchmark::State& state) {
    std::array<std::uint8_t, 128> block{};
    bnv::crypto::Sha512State s = bnv::crypto::kSha512Initial;
    for (auto _ : state) {
        // The state is chained across iterations as in the SHA-256 row, but only the library's own
        // entry point is timed.
        bnv::crypto::sha512_compress(s, block.data(), 1);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sha512Compress);

}  // namespace

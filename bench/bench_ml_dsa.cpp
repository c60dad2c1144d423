// ML-DSA key generation, signing and verification for each parameter set. The
// argument names the set (44, 65, 87). Signing draws fresh randomness per
// iteration so that the rejection loop's varying length is averaged.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "bnv/ml_dsa.hpp"

namespace {

using bnv::MlDsaParameterSet;

MlDsaParameterSet set_of(const benchmark::State& state) {
    return static_cast<MlDsaParameterSet>(state.range(0));
}

std::array<std::uint8_t, 32> bytes_from(std::uint64_t counter) {
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    out[31] = 0xA5;
    return out;
}

void BM_MlDsaKeyGen(benchmark::State& state) {
    std::uint64_t counter = 0;
    for (auto _ : state) {
        auto key = bnv::MlDsaSecretKey::from_seed(set_of(state), bytes_from(++counter));
        benchmark::DoNotOptimize(key);
    }
}

// Signs a 32-byte message, the size of the envelope's tagged digest.
void BM_MlDsaSign(benchmark::State& state) {
    const auto key = bnv::MlDsaSecretKey::from_seed(set_of(state), bytes_from(7)).value();
    const auto message = bytes_from(99);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        auto signature = bnv::ml_dsa_sign_with_randomness(key, message, {}, bytes_from(++counter));
        benchmark::DoNotOptimize(signature);
    }
}

void BM_MlDsaVerify(benchmark::State& state) {
    const auto key = bnv::MlDsaSecretKey::from_seed(set_of(state), bytes_from(7)).value();
    const auto message = bytes_from(99);
    const auto signature = bnv::ml_dsa_sign_deterministic(key, message).value();
    for (auto _ : state) {
        const bool ok = bnv::ml_dsa_verify(set_of(state), key.public_key(), message, signature);
        if (!ok) state.SkipWithError("signature did not verify");
        benchmark::DoNotOptimize(ok);
    }
}

BENCHMARK(BM_MlDsaKeyGen)->Arg(44)->Arg(65)->Arg(87)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MlDsaSign)->Arg(44)->Arg(65)->Arg(87)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MlDsaVerify)->Arg(44)->Arg(65)->Arg(87)->Unit(benchmark::kMicrosecond);

}  // namespace

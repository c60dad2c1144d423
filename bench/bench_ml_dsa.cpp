// ML-DSA key generation, signing (deterministic and hedged) and verification for
// each parameter set and each kernel backend this processor runs. The first
// argument names the set (44, 65, 87), the second the backend (0 scalar, 1 AVX2,
// 2 AVX-512). Hedged signing draws fresh randomness per iteration and
// deterministic signing signs a fresh message per iteration, so that the rejection
// loop's varying length is averaged.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "bnv/ml_dsa.hpp"
#include "crypto/ml_dsa/kernels.hpp"

namespace {

using bnv::MlDsaParameterSet;
namespace ml = bnv::crypto::ml_dsa;

MlDsaParameterSet set_of(const benchmark::State& state) {
    // The argument is the set's number in its name (44, 65, 87).
    return *bnv::ml_dsa_from_name("ML-DSA-" + std::to_string(state.range(0)));
}

// The backend of an argument: 0 portable, 1 AVX2, 2 AVX-512.
bnv::crypto::Backend backend_of(std::int64_t arg) {
    constexpr bnv::crypto::Backend kByArgument[] = {
        bnv::crypto::Backend::Portable, bnv::crypto::Backend::Avx2, bnv::crypto::Backend::Avx512};
    return kByArgument[arg];
}

// Runs ML-DSA on the backend of the second argument while the benchmark lasts;
// nothing (and the benchmark skipped) when the processor does not run it.
std::unique_ptr<bnv::crypto::UseBackend> select_backend(benchmark::State& state) {
    const bnv::crypto::Backend backend = backend_of(state.range(1));
    if (!ml::ml_dsa_kernels().has(backend)) {
        state.SkipWithError("backend not available on this processor");
        return nullptr;
    }
    return std::make_unique<bnv::crypto::UseBackend>(ml::ml_dsa_kernels(), backend);
}

std::array<std::uint8_t, 32> bytes_from(std::uint64_t counter) {
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    out[31] = 0xA5;
    return out;
}

void BM_MlDsaKeyGen(benchmark::State& state) {
    const auto use = select_backend(state);
    if (!use) return;
    std::uint64_t counter = 0;
    for (auto _ : state) {
        auto key =
            bnv::MlDsaSecretKey::generate_with_randomness(set_of(state), bytes_from(++counter));
        benchmark::DoNotOptimize(key);
    }
}

// Signs a 32-byte message, the size of the envelope's tagged digest.
void BM_MlDsaSignHedged(benchmark::State& state) {
    const auto use = select_backend(state);
    if (!use) return;
    const auto key =
        bnv::MlDsaSecretKey::generate_with_randomness(set_of(state), bytes_from(7)).value();
    const auto message = bytes_from(99);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        auto signature = bnv::ml_dsa_sign_with_randomness(key, message, {}, bytes_from(++counter));
        benchmark::DoNotOptimize(signature);
    }
}

void BM_MlDsaSignDeterministic(benchmark::State& state) {
    const auto use = select_backend(state);
    if (!use) return;
    const auto key =
        bnv::MlDsaSecretKey::generate_with_randomness(set_of(state), bytes_from(7)).value();
    std::uint64_t counter = 0;
    for (auto _ : state) {
        auto signature = bnv::ml_dsa_sign_deterministic(key, bytes_from(++counter));
        benchmark::DoNotOptimize(signature);
    }
}

void BM_MlDsaVerify(benchmark::State& state) {
    const auto use = select_backend(state);
    if (!use) return;
    const auto key =
        bnv::MlDsaSecretKey::generate_with_randomness(set_of(state), bytes_from(7)).value();
    const auto message = bytes_from(99);
    const auto signature = bnv::ml_dsa_sign_deterministic(key, message).value();
    for (auto _ : state) {
        const bool ok = bnv::ml_dsa_verify(set_of(state), key.public_key(), message, signature);
        if (!ok) state.SkipWithError("signature did not verify");
        benchmark::DoNotOptimize(ok);
    }
}

// One forward and one inverse transform per iteration, on one backend (the
// argument, as above).
void BM_MlDsaNttRoundTrip(benchmark::State& state) {
    const ml::Kernels* found = ml::ml_dsa_kernels().find(backend_of(state.range(0)));
    if (found == nullptr) {
        state.SkipWithError("backend not available on this processor");
        return;
    }
    const ml::Kernels& kernels = *found;
    ml::Poly p{};
    for (std::size_t i = 0; i < ml::kN; ++i) p.c[i] = static_cast<std::int32_t>(i * 7919 % 8380417);
    for (auto _ : state) {
        kernels.ntt(p);
        kernels.inverse_ntt(p);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_MlDsaNttRoundTrip)->Arg(2)->Arg(1)->Arg(0);

void all_sets_and_backends(benchmark::internal::Benchmark* b) {
    for (const int backend : {2, 1, 0})
        for (const int set : {44, 65, 87}) b->Args({set, backend});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_MlDsaKeyGen)->Apply(all_sets_and_backends);
BENCHMARK(BM_MlDsaSignDeterministic)->Apply(all_sets_and_backends);
BENCHMARK(BM_MlDsaSignHedged)->Apply(all_sets_and_backends);
BENCHMARK(BM_MlDsaVerify)->Apply(all_sets_and_backends);

}  // namespace

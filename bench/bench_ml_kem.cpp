// ML-KEM key generation, encapsulation and decapsulation for each parameter set;
// the argument names the set (512, 768, 1024). Key generation runs from seeds and
// encapsulation from a given m, so that the operating system's random source
// stays out of the figures; each iteration changes its input.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "bnv/ml_kem.hpp"

namespace {

using bnv::MlKemParameterSet;

MlKemParameterSet set_of(const benchmark::State& state) {
    // The argument is the set's number in its name (512, 768, 1024).
    return *bnv::ml_kem_from_name("ML-KEM-" + std::to_string(state.range(0)));
}

std::array<std::uint8_t, 32> bytes_from(std::uint64_t counter) {
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    out[31] = 0x5A;
    return out;
}

void BM_MlKemKeyGen(benchmark::State& state) {
    std::uint64_t counter = 0;
    for (auto _ : state) {
        auto key = bnv::MlKemDecapsulationKey::generate_with_randomness(
            set_of(state), bytes_from(++counter), bytes_from(~counter));
        benchmark::DoNotOptimize(key);
    }
}

void BM_MlKemEncaps(benchmark::State& state) {
    const auto key = bnv::MlKemDecapsulationKey::generate_with_randomness(
                         set_of(state), bytes_from(1), bytes_from(2))
                         .value();
    std::uint64_t counter = 0;
    for (auto _ : state) {
        auto out = bnv::ml_kem_encapsulate_with_randomness(set_of(state), key.encapsulation_key(),
                                                           bytes_from(++counter));
        benchmark::DoNotOptimize(out);
    }
}

// Alternates an honest ciphertext and a tampered one (implicit rejection); both
// take the same path.
void BM_MlKemDecaps(benchmark::State& state) {
    const auto key = bnv::MlKemDecapsulationKey::generate_with_randomness(
                         set_of(state), bytes_from(1), bytes_from(2))
                         .value();
    auto honest = bnv::ml_kem_encapsulate_with_randomness(set_of(state), key.encapsulation_key(),
                                                          bytes_from(3))
                      .value()
                      .ciphertext;
    auto tampered = honest;
    tampered[0] ^= 1;
    std::uint64_t counter = 0;
    for (auto _ : state) {
        auto shared = bnv::ml_kem_decapsulate(key, (++counter & 1) ? honest : tampered);
        benchmark::DoNotOptimize(shared);
    }
}

BENCHMARK(BM_MlKemKeyGen)->Arg(512)->Arg(768)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MlKemEncaps)->Arg(512)->Arg(768)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MlKemDecaps)->Arg(512)->Arg(768)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

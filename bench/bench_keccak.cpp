// The Keccak permutation per backend (single state and lanes), in nanoseconds and
// core cycles per state, and the tagged chain step on every lane backend.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.hpp"
#include "crypto/chain_step.hpp"
#include "crypto/keccak/keccak_lanes.hpp"
#include "crypto/keccak/keccak_p1600.hpp"

namespace {

using bnv::crypto::LaneBackend;

void report_cycles(benchmark::State& state, double states_per_iteration) {
    state.SetItemsProcessed(
        static_cast<std::int64_t>(static_cast<double>(state.iterations()) * states_per_iteration));
    // Cycles per state: inverted rate times the clock.
    state.counters["cycles_per_state"] = benchmark::Counter(
        states_per_iteration / bnv::bench::core_ghz() * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Permutation_Single(benchmark::State& state, void (*permute)(bnv::crypto::KeccakLanes&)) {
    bnv::crypto::KeccakLanes lanes{};
    for (auto _ : state) {
        permute(lanes);
        benchmark::DoNotOptimize(lanes);
    }
    report_cycles(state, 1);
}
BENCHMARK_CAPTURE(BM_Permutation_Single, dispatched, bnv::crypto::keccak_f1600);
BENCHMARK_CAPTURE(BM_Permutation_Single, portable, bnv::crypto::keccak_f1600_portable);
#if defined(BNV_X86_BACKENDS)
BENCHMARK_CAPTURE(BM_Permutation_Single, bmi2, bnv::crypto::keccak_f1600_bmi2);
BENCHMARK_CAPTURE(BM_Permutation_Single, avx512, bnv::crypto::keccak_f1600_avx512);
#endif

void BM_Permutation_Lanes(benchmark::State& state, LaneBackend backend) {
    if (!bnv::crypto::lane_backend_available(backend)) {
        state.SkipWithError("backend not available on this processor");
        return;
    }
    const std::size_t width = bnv::crypto::lane_width(backend);
    std::vector<std::uint64_t> lanes(25 * width);
    for (auto _ : state) {
        bnv::crypto::keccak_f1600_lanes(backend, lanes.data());
        benchmark::DoNotOptimize(lanes.data());
    }
    report_cycles(state, static_cast<double>(width));
}
BENCHMARK_CAPTURE(BM_Permutation_Lanes, serial, LaneBackend::Serial);
BENCHMARK_CAPTURE(BM_Permutation_Lanes, avx2_x4, LaneBackend::Avx2);
BENCHMARK_CAPTURE(BM_Permutation_Lanes, avx512vl_x4, LaneBackend::Avx512Vl);
BENCHMARK_CAPTURE(BM_Permutation_Lanes, avx512_x8, LaneBackend::Avx512);

// The 67 x 15 steps of a key's chains, on one lane backend: items are chain steps.
void BM_ChainSteps_Lanes(benchmark::State& state, LaneBackend backend) {
    if (!bnv::crypto::lane_backend_available(backend)) {
        state.SkipWithError("backend not available on this processor");
        return;
    }
    static const bnv::crypto::ChainTag tag("brennovale_pqc_v1");
    std::vector<std::uint8_t> values(67 * 32);
    for (auto _ : state) {
        bnv::crypto::walk_chains(values, tag, 0, 15, backend);
        benchmark::DoNotOptimize(values.data());
    }
    report_cycles(state, 67 * 15);
}
BENCHMARK_CAPTURE(BM_ChainSteps_Lanes, serial, LaneBackend::Serial);
BENCHMARK_CAPTURE(BM_ChainSteps_Lanes, avx2_x4, LaneBackend::Avx2);
BENCHMARK_CAPTURE(BM_ChainSteps_Lanes, avx512vl_x4, LaneBackend::Avx512Vl);
BENCHMARK_CAPTURE(BM_ChainSteps_Lanes, avx512_x8, LaneBackend::Avx512);

}  // namespace

namespace {

// Many chains of mixed lengths through one scheduler run, as in a batch of
// verifications: items are chain steps.
void BM_ChainSteps_MixedLengths(benchmark::State& state) {
    static const bnv::crypto::ChainTag tag("brennovale_pqc_v1");
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> values(count * 32);
    std::vector<std::uint64_t> starts(count), steps(count);
    std::uint64_t x = 12345, total = 0;
    for (std::size_t k = 0; k < count; ++k) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        starts[k] = (x >> 33) % 16;
        steps[k] = 15 - starts[k];
        total += steps[k];
    }
    for (auto _ : state) {
        bnv::crypto::walk_chains(values, tag, starts, steps);
        benchmark::DoNotOptimize(values.data());
    }
    report_cycles(state, static_cast<double>(total));
}
BENCHMARK(BM_ChainSteps_MixedLengths)->Arg(67)->Arg(1000);

}  // namespace

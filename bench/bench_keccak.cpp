// The Keccak permutation per backend (single state and lanes), in nanoseconds and
// core cycles per state, and the tagged chain step on every lane backend.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.hpp"
#include "common/chain_step.hpp"
#include "crypto/keccak/keccak_lanes.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/keccak/lane_kernels.hpp"

namespace {

using bnv::crypto::Backend;

// The counter starts as states / GHz * 1e-9; the flags multiply it by the iterations, divide by
// the elapsed seconds and invert the result. With 4 states, 3 GHz and 100 ns per iteration: 4 / 3
// * 1e-9 / 1e-7 = 0.0133, inverted 75 cycles per state, which is 300 cycles shared by 4.
void report_cycles(benchmark::State& state, double states_per_iteration) {
    state.SetItemsProcessed(
        static_cast<std::int64_t>(static_cast<double>(state.iterations()) * states_per_iteration));
    // Cycles per state: inverted rate times the clock.
    state.counters["cycles_per_state"] = benchmark::Counter(
        states_per_iteration / bnv::bench::core_ghz() * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One backend's table; `dispatched` goes through keccak_f1600 to the table in use.
void BM_Permutation_Single(benchmark::State& state, Backend backend, bool dispatched) {
    // The lookup comes before the loop, so a missing backend is reported as skipped and never
    // called. With `dispatched` set, the table found here only passes this check.
    const bnv::crypto::KeccakKernels* kernels = bnv::crypto::keccak_kernels().find(backend);
    if (kernels == nullptr) {
        state.SkipWithError("backend not available on this processor");
        return;
    }
    // The state is never reset, so each permutation takes the previous output as input and the
    // figure includes that dependency.
    bnv::crypto::KeccakLanes lanes{};
    for (auto _ : state) {
        if (dispatched)
            bnv::crypto::keccak_f1600(lanes);
        else
            kernels->permute(lanes);
        benchmark::DoNotOptimize(lanes);
    }
    report_cycles(state, 1);
}
// Portable only satisfies the table lookup here; the permutation itself goes through keccak_f1600.
BENCHMARK_CAPTURE(BM_Permutation_Single, dispatched, Backend::Portable, true);
BENCHMARK_CAPTURE(BM_Permutation_Single, portable, Backend::Portable, false);
BENCHMARK_CAPTURE(BM_Permutation_Single, bmi2, Backend::Bmi2, false);
BENCHMARK_CAPTURE(BM_Permutation_Single, avx512, Backend::Avx512, false);

void BM_Permutation_Lanes(benchmark::State& state, Backend backend) {
    const bnv::crypto::LaneKernels* kernels = bnv::crypto::keccak_lane_kernels().find(backend);
    if (kernels == nullptr) {
        state.SkipWithError("backend not available on this processor");
        return;
    }
    const std::size_t width = kernels->width;
    // One call permutes `width` states of 25 words each: a width of 8 needs 200 words. A buffer
    // sized for fewer lanes would be overrun.
    std::vector<std::uint64_t> lanes(25 * width);
    for (auto _ : state) {
        kernels->permute(lanes.data());
        benchmark::DoNotOptimize(lanes.data());
    }
    // Dividing by the width makes this figure comparable with the single-state one: a call on 4
    // lanes counts as 4 states.
    report_cycles(state, static_cast<double>(width));
}
BENCHMARK_CAPTURE(BM_Permutation_Lanes, serial, Backend::Portable);
BENCHMARK_CAPTURE(BM_Permutation_Lanes, avx2_x4, Backend::Avx2);
BENCHMARK_CAPTURE(BM_Permutation_Lanes, avx512vl_x4, Backend::Avx512Vl);
BENCHMARK_CAPTURE(BM_Permutation_Lanes, avx512_x8, Backend::Avx512);

// The 67 x 15 steps of a key's chains, on one lane backend: items are chain steps.
void BM_ChainSteps_Lanes(benchmark::State& state, Backend backend) {
    if (!bnv::crypto::keccak_lane_kernels().has(backend)) {
        state.SkipWithError("backend not available on this processor");
        return;
    }
    // Must be a named local that lives past the loop: walk_chains takes no backend argument, and a
    // temporary would be gone before the first step.
    const bnv::crypto::UseBackend use(bnv::crypto::keccak_lane_kernels(), backend);
    static const bnv::crypto::ChainTag tag("brennovale_pqc_v1");
    // 67 chain values of 32 bytes, one after another. Each iteration walks on from the ends the
    // last one left, while the step positions start again at 0.
    std::vector<std::uint8_t> values(67 * 32);
    for (auto _ : state) {
        bnv::crypto::walk_chains(values, tag, 0, 15);
        benchmark::DoNotOptimize(values.data());
    }
    // Each chain step counts as one state, so cycles_per_state reads here as cycles per step, over
    // 67 * 15 = 1005 steps.
    report_cycles(state, 67 * 15);
}
BENCHMARK_CAPTURE(BM_ChainSteps_Lanes, serial, Backend::Portable);
BENCHMARK_CAPTURE(BM_ChainSteps_Lanes, avx2_x4, Backend::Avx2);
BENCHMARK_CAPTURE(BM_ChainSteps_Lanes, avx512vl_x4, Backend::Avx512Vl);
BENCHMARK_CAPTURE(BM_ChainSteps_Lanes, avx512_x8, Backend::Avx512);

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
        // A linear congruential generator on wrapping unsigned arithmetic. The fixed start value
        // gives the same mix of lengths on each run, so results stay comparable.
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        // The high bits are used because the low bits of a generator modulo a power of two repeat
        // quickly. A start of 4 leaves 11 steps to position 15; a start of 15 leaves none.
        starts[k] = (x >> 33) % 16;
        steps[k] = 15 - starts[k];
        total += steps[k];
    }
    for (auto _ : state) {
        bnv::crypto::walk_chains(values, tag, starts, steps);
        benchmark::DoNotOptimize(values.data());
    }
    // The sum of the drawn lengths, not count * 15, since the chains differ in length and some may
    // have no steps at all.
    report_cycles(state, static_cast<double>(total));
}
BENCHMARK(BM_ChainSteps_MixedLengths)->Arg(67)->Arg(1000);

}  // namespace

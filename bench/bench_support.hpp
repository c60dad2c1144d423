#pragma once
// Helpers shared by the benchmarks: the core clock, to turn times into cycles, and
// two workloads timed against each other in alternating rounds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace bnv::bench {

// Processor time of this thread: on a shared machine, time spent waiting for the
// core is not counted against either side.
inline double thread_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The core clock in GHz, from a chain of dependent one-cycle additions timed in this
// thread's processor time (x86-64 with GCC or Clang; 0 elsewhere). Measured once,
// best of five runs.
inline double core_ghz() {
    static const double ghz = [] {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        double best = 1e300;
        std::uint64_t a = 1;
        const std::uint64_t b = 3;
        constexpr long kLoops = 200000;
        for (int run = 0; run < 5; ++run) {
            const double t0 = thread_ns();
            for (long i = 0; i < kLoops; ++i) {
#define BNV_ADD8                                                                         \
    "add %1,%0\n\tadd %1,%0\n\tadd %1,%0\n\tadd %1,%0\n\tadd %1,%0\n\tadd %1,%0\n\tadd " \
    "%1,%0\n\tadd %1,%0\n\t"
                asm volatile(BNV_ADD8 BNV_ADD8 BNV_ADD8 BNV_ADD8 BNV_ADD8 BNV_ADD8 BNV_ADD8 BNV_ADD8
                             : "+r"(a)
                             : "r"(b));
#undef BNV_ADD8
            }
            const double ns = thread_ns() - t0;
            if (ns < best) best = ns;
        }
        return static_cast<double>(kLoops) * 64.0 / best;
#else
        return 0.0;
#endif
    }();
    return ghz;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double ns_per_call(const std::function<void()>& f, long calls) {
    const double t0 = thread_ns();
    for (long i = 0; i < calls; ++i) f();
    return (thread_ns() - t0) / static_cast<double>(calls);
}

// Calls of `f` that take about `ms` milliseconds.
inline long calls_for(const std::function<void()>& f, double ms) {
    const double once = std::max(1.0, ns_per_call(f, 2));
    return std::max(1L, static_cast<long>(ms * 1e6 / once));
}

// Times `a` and `b` (each `ops` operations per call) in alternating rounds of about
// 3 ms, one round per benchmark iteration, and reports the medians of their times
// per operation under `a_name` and `b_name` and the median of the per-round ratios
// a / b as "ratio". A `yardstick`, when given, is timed in every round too
// (reported per call under `yardstick_name`).
inline void paired_rounds(benchmark::State& state, const std::function<void()>& a,
                          const std::function<void()>& b, double ops, const std::string& a_name,
                          const std::string& b_name,
                          const std::function<void()>* yardstick = nullptr,
                          const std::string& yardstick_name = "yardstick_ns") {
    const long a_calls = calls_for(a, 3);
    const long b_calls = calls_for(b, 3);
    const long y_calls = yardstick != nullptr ? calls_for(*yardstick, 1) : 0;
    std::vector<double> a_ns, b_ns, y_ns, ratios;
    bool a_first = true;
    for (auto _ : state) {
        double ta = 0, tb = 0, ty = 0;
        if (a_first) {
            ta = ns_per_call(a, a_calls);
            tb = ns_per_call(b, b_calls);
        } else {
            tb = ns_per_call(b, b_calls);
            ta = ns_per_call(a, a_calls);
        }
        if (yardstick != nullptr) ty = ns_per_call(*yardstick, y_calls);
        a_first = !a_first;
        a_ns.push_back(ta / ops);
        b_ns.push_back(tb / ops);
        y_ns.push_back(ty);
        ratios.push_back(ta / tb);
        state.SetIterationTime((ta * static_cast<double>(a_calls) +
                                tb * static_cast<double>(b_calls) +
                                ty * static_cast<double>(y_calls)) *
                               1e-9);
    }
    state.counters[a_name] = median(a_ns);
    state.counters[b_name] = median(b_ns);
    state.counters["ratio"] = median(ratios);
    if (yardstick != nullptr) state.counters[yardstick_name] = median(y_ns);
}

}  // namespace bnv::bench

#pragma once
// Helpers shared by the benchmarks: the core clock, to turn times into cycles.

#include <chrono>
#include <cstdint>

namespace bnv::bench {

// The core clock in GHz, from a chain of dependent one-cycle additions (x86-64
// with GCC or Clang; 0 elsewhere). Measured once, best of five runs.
inline double core_ghz() {
    static const double ghz = [] {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        double best = 1e300;
        std::uint64_t a = 1;
        const std::uint64_t b = 3;
        constexpr long kLoops = 200000;
        for (int run = 0; run < 5; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            for (long i = 0; i < kLoops; ++i) {
#define BNV_ADD8                                                                         \
    "add %1,%0\n\tadd %1,%0\n\tadd %1,%0\n\tadd %1,%0\n\tadd %1,%0\n\tadd %1,%0\n\tadd " \
    "%1,%0\n\tadd %1,%0\n\t"
                asm volatile(BNV_ADD8 BNV_ADD8 BNV_ADD8 BNV_ADD8 BNV_ADD8 BNV_ADD8 BNV_ADD8 BNV_ADD8
                             : "+r"(a)
                             : "r"(b));
#undef BNV_ADD8
            }
            const double ns =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                    .count();
            if (ns < best) best = ns;
        }
        return static_cast<double>(kLoops) * 64.0 / best;
#else
        return 0.0;
#endif
    }();
    return ghz;
}

}  // namespace bnv::bench

#include "crypto/cpu.hpp"

#include <cstdlib>
#include <cstring>

namespace bnv::crypto {

namespace {

CpuFeatures detect() noexcept {
    CpuFeatures f;
    const char* mask = std::getenv("BNV_CPU_FEATURES");
    if (mask != nullptr && std::strcmp(mask, "portable") == 0) return f;
#if defined(BNV_X86_BACKENDS)
    __builtin_cpu_init();
    f.bmi2 = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    f.avx2 = __builtin_cpu_supports("avx2") != 0;
    f.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    f.sha_ni = __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") &&
               __builtin_cpu_supports("ssse3");
    f.vbmi2 = f.avx512 && __builtin_cpu_supports("avx512vbmi2");
    if (mask != nullptr && std::strcmp(mask, "avx2") == 0) f.avx512 = f.vbmi2 = false;
#endif
    return f;
}

}  // namespace

const CpuFeatures& cpu_features() noexcept {
    static const CpuFeatures features = detect();
    return features;
}

}  // namespace bnv::crypto

#pragma once
// Which instruction-set extensions the hashing and lattice backends may use.
//
// BNV_X86_BACKENDS is defined where the build compiles the x86-64 backends (GCC or
// Clang on x86-64, the same condition as BNV_X86_64_EXTENSIONS in CMake). The
// processor is asked once; setting the environment variable BNV_CPU_FEATURES to
// "portable" before the first hash masks every extension, so that a test run can
// prove the portable fallbacks on any machine; "avx2" masks AVX-512 alone, so that
// the AVX2 and BMI2 paths run on a machine that has AVX-512.

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define BNV_X86_BACKENDS 1
#endif

namespace bnv::crypto {

struct CpuFeatures {
    bool bmi2 = false;  // BMI1 and BMI2
    bool avx2 = false;
    bool avx512 = false;  // AVX-512 F, VL, BW and DQ
    bool vbmi2 = false;   // AVX-512 VBMI2 (word compress), only with avx512
    bool sha_ni = false;  // SHA-256 extensions with SSE4.1 and SSSE3
};

// The features this process uses, read once (and masked as said above).
const CpuFeatures& cpu_features() noexcept;

}  // namespace bnv::crypto

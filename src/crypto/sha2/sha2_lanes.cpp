// The SHA-2 family's tables, and the jobs' entry points: each reads the table in
// use once per job and hands the whole job over.

#include "crypto/sha2/sha2_lanes.hpp"

#include "crypto/cpu.hpp"
#include "crypto/sha2/sha2_lane_kernels.hpp"

namespace bnv::crypto {

namespace {

constexpr Sha2Kernels kPortable = {Backend::Portable, sha256_compress_portable, &kPortableSha2Lanes,
                                   &kPortableSha2Lanes};
#if defined(BNV_X86_BACKENDS)
// SHA-256 on one SHA-NI stream at a time; SHA-512 on AVX2 where there is AVX2.
constexpr Sha2Kernels kShaNiAvx2 = {Backend::ShaNi, sha256_compress_sha_ni, &kPortableSha2Lanes,
                                    &kAvx2Sha2Lanes};
constexpr Sha2Kernels kShaNi = {Backend::ShaNi, sha256_compress_sha_ni, &kPortableSha2Lanes,
                                &kPortableSha2Lanes};
constexpr Sha2Kernels kAvx2 = {Backend::Avx2, sha256_compress_portable, &kAvx2Sha2Lanes,
                               &kAvx2Sha2Lanes};
// Sixteen AVX-512 lanes beat SHA-NI for many messages; single messages still take
// SHA-NI where there is one.
constexpr Sha2Kernels kAvx512ShaNi = {Backend::Avx512, sha256_compress_sha_ni, &kAvx512Sha2Lanes,
                                      &kAvx512Sha2Lanes};
constexpr Sha2Kernels kAvx512 = {Backend::Avx512, sha256_compress_portable, &kAvx512Sha2Lanes,
                                 &kAvx512Sha2Lanes};
#endif

constexpr KernelFamily::Entry kEntries[] = {
#if defined(BNV_X86_BACKENDS)
    {Backend::Avx512, &kAvx512ShaNi, Backend::ShaNi},
    {Backend::Avx512, &kAvx512},
    {Backend::ShaNi, &kShaNiAvx2, Backend::Avx2},
    {Backend::ShaNi, &kShaNi},
    {Backend::Avx2, &kAvx2},
#endif
    {Backend::Portable, &kPortable},
};

constinit KernelTables<Sha2Kernels> g_kernels{"sha2", kEntries};

}  // namespace

KernelTables<Sha2Kernels>& sha2_kernels() noexcept { return g_kernels; }

void sha256_blocks_many(const Sha256State& from, const std::uint8_t* in, std::size_t blocks,
                        std::size_t count, std::uint8_t* out, std::size_t out_size) noexcept {
    if (count == 0) return;
    g_kernels.active().sha256->sha256_blocks_many(from, in, blocks, count, out, out_size);
}

void sha512_blocks_many(const Sha512State& from, const std::uint8_t* in, std::size_t blocks,
                        std::size_t count, std::uint8_t* out, std::size_t out_size) noexcept {
    if (count == 0) return;
    g_kernels.active().sha512->sha512_blocks_many(from, in, blocks, count, out, out_size);
}

}  // namespace bnv::crypto

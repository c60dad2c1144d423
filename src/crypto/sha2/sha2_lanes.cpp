// Choice of the SHA-2 lane backend, and the jobs' entry points: each looks up its
// backend's table once per job and hands the whole job over.

#include "crypto/sha2/sha2_lanes.hpp"

#include "crypto/cpu.hpp"
#include "crypto/sha2/sha2_lane_kernels.hpp"

namespace bnv::crypto {

namespace {

const Sha2Kernels& kernels(Sha2Backend backend) noexcept {
#if defined(BNV_X86_BACKENDS)
    if (backend == Sha2Backend::Avx512) return kAvx512Sha2Kernels;
    if (backend == Sha2Backend::Avx2) return kAvx2Sha2Kernels;
#endif
    (void)backend;
    return kSerialSha2Kernels;
}

}  // namespace

std::size_t sha256_lane_width(Sha2Backend backend) noexcept {
    return kernels(backend).sha256_width;
}

std::string_view sha2_backend_name(Sha2Backend backend) noexcept {
    switch (backend) {
        case Sha2Backend::Serial:
            return "serial";
        case Sha2Backend::Avx2:
            return "avx2";
        case Sha2Backend::Avx512:
            return "avx512";
    }
    return "?";
}

bool sha2_backend_available(Sha2Backend backend) noexcept {
    switch (backend) {
        case Sha2Backend::Serial:
            return true;
#if defined(BNV_X86_BACKENDS)
        case Sha2Backend::Avx2:
            return cpu_features().avx2;
        case Sha2Backend::Avx512:
            return cpu_features().avx512;
#else
        default:
            return false;
#endif
    }
    return false;
}

Sha2Backend sha256_backend() noexcept {
    static const Sha2Backend best = [] {
        if (sha2_backend_available(Sha2Backend::Avx512)) return Sha2Backend::Avx512;
        if (cpu_features().sha_ni) return Sha2Backend::Serial;  // one SHA-NI stream
        if (sha2_backend_available(Sha2Backend::Avx2)) return Sha2Backend::Avx2;
        return Sha2Backend::Serial;
    }();
    return best;
}

Sha2Backend sha512_backend() noexcept {
    static const Sha2Backend best = [] {
        for (const Sha2Backend b : {Sha2Backend::Avx512, Sha2Backend::Avx2})
            if (sha2_backend_available(b)) return b;
        return Sha2Backend::Serial;
    }();
    return best;
}

void sha256_blocks_many(const Sha256State& from, const std::uint8_t* in, std::size_t blocks,
                        std::size_t count, std::uint8_t* out, std::size_t out_size,
                        Sha2Backend backend) noexcept {
    if (count == 0) return;
    kernels(backend).sha256_blocks_many(from, in, blocks, count, out, out_size);
}

void sha512_blocks_many(const Sha512State& from, const std::uint8_t* in, std::size_t blocks,
                        std::size_t count, std::uint8_t* out, std::size_t out_size,
                        Sha2Backend backend) noexcept {
    if (count == 0) return;
    kernels(backend).sha512_blocks_many(from, in, blocks, count, out, out_size);
}

void sha256_slh_chains(const Sha256State& seeded, const std::array<std::uint8_t, 10>& head,
                       std::size_t n, ChainFeed& feed, Sha2Backend backend) noexcept {
    kernels(backend).sha256_slh_chains[n / 8 - 2](seeded, head, feed);
}

}  // namespace bnv::crypto

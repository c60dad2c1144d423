// The lane jobs one state at a time in portable C++: the fallback on every
// processor, and the reference the vector backends are tested against.
#include <bit>

#include "crypto/keccak/lane_jobs.inc"

namespace {

struct SerialOps {
    using V = std::uint64_t;
    using Word = std::uint64_t;
    static constexpr std::size_t kWidth = 1;
    static constexpr bool kTernaryLogic = false;

    static V load(const std::uint64_t* p) noexcept { return *p; }
    static void store(std::uint64_t* p, V v) noexcept { *p = v; }
    static V splat(std::uint64_t x) noexcept { return x; }
    static V zero() noexcept { return 0; }
    static V xor2(V a, V b) noexcept { return a ^ b; }
    static V xor3(V a, V b, V c) noexcept { return a ^ b ^ c; }
    static V xor5(V a, V b, V c, V d, V e) noexcept { return a ^ b ^ c ^ d ^ e; }
    static V chi(V a, V b, V c) noexcept { return a ^ (~b & c); }
    static V and2(V a, V b) noexcept { return a & b; }
    static V or3(V a, V b, V c) noexcept { return a | b | c; }
    static V add(V a, V b) noexcept { return a + b; }
    template <int N>
    static V shl(V x) noexcept {
        return x << N;
    }
    template <int R>
    static V rol(V x) noexcept {
        return std::rotl(x, R);
    }
};

}  // namespace

namespace bnv::crypto {

extern const LaneKernels kPortableLaneKernels = make_lane_kernels<SerialOps>(Backend::Portable);

}  // namespace bnv::crypto

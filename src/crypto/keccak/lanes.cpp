// The lane family's tables, and the lane jobs' entry points: each reads the table
// in use once per job and hands the whole job over.

#include <algorithm>

#include "crypto/byte_order.hpp"
#include "crypto/cpu.hpp"
#include "crypto/keccak/keccak_constants.hpp"
#include "crypto/keccak/keccak_lanes.hpp"
#include "crypto/keccak/lane_hashes.hpp"
#include "crypto/keccak/lane_kernels.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto {

namespace {

// The portable table is listed in every build, the vector tables only under the macro that also
// declares them, so the list is never empty.
constexpr KernelFamily::Entry kEntries[] = {
#if defined(BNV_X86_BACKENDS)
    {Backend::Avx512, &kAvx512LaneKernels},
    {Backend::Avx512Vl, &kAvx512VlLaneKernels},
    {Backend::Avx2, &kAvx2LaneKernels},
#endif
    {Backend::Portable, &kPortableLaneKernels},
};

// constinit rules out dynamic initialization, so static initializers in other files already find
// this object constructed.
constinit KernelTables<LaneKernels> g_kernels{"keccak-lanes", kEntries};

const LaneKernels& kernels() noexcept { return g_kernels.active(); }

// A null link means the table is already its own narrow form. The eight-wide Avx512 table links to
// the four-wide Avx512Vl one; the others stay as they are.
const LaneKernels& narrow(const LaneKernels& k) noexcept {
    return k.narrow != nullptr ? *k.narrow : k;
}

}  // namespace

KernelTables<LaneKernels>& keccak_lane_kernels() noexcept { return g_kernels; }

std::size_t lane_width() noexcept { return kernels().width; }

std::size_t narrow_lane_width() noexcept { return narrow(kernels()).width; }

namespace {

// W states in memory through a table of at most W states a call.
template <std::size_t W>
void permute_in_groups(KeccakStates<W>& states, const LaneKernels& k) noexcept {
    // The width must divide W: a wider table would reach past the end of the state array. The
    // widths here are 1, 4 and 8.
    const std::size_t width = k.width;
    if (width == W) {
        // Lane i of state j already sits at word i * W + j, the layout the kernel expects, so no
        // copy is needed.
        k.permute(&states.lanes[0][0]);
        return;
    }
    std::array<std::uint64_t, 25 * W> group;
    for (std::size_t first = 0; first < W; first += width) {
        // Repacks states first to first + width - 1 as a narrower array. With W = 8, width = 4 and
        // first = 4, lane 2 of state 5 moves to group[9].
        for (std::size_t i = 0; i < 25; ++i)
            for (std::size_t j = 0; j < width; ++j)
                group[i * width + j] = states.lanes[i][first + j];
        k.permute(group.data());
        for (std::size_t i = 0; i < 25; ++i)
            for (std::size_t j = 0; j < width; ++j)
                states.lanes[i][first + j] = group[i * width + j];
    }
    // The scratch copy still holds the last group's permuted states, which may be secret.
    secure_wipe(group);
}

}  // namespace

// Takes the narrow table because an eight-wide kernel would overrun four states.
void keccak_f1600_x4(KeccakStates<4>& states) noexcept {
    permute_in_groups(states, narrow(kernels()));
}

void keccak_f1600_x8(KeccakStates<8>& states) noexcept { permute_in_groups(states, kernels()); }

void walk_sha3_256_chains(const Sha3ChainTag& tag, ChainFeed& feed) noexcept {
    kernels().walk_sha3_256(tag, feed);
}

void walk_sha3_512_chains(const Sha3_512StepTag& tag, ChainFeed& feed, LaneSpan span) noexcept {
    const LaneKernels& k = span == LaneSpan::Narrow ? narrow(kernels()) : kernels();
    k.walk_sha3_512(tag, feed);
}

void hmac_sha3_256_many(const HmacSha3_256Key& key,
                        std::span<const std::span<const std::uint8_t>> messages,
                        std::span<std::uint8_t> macs) noexcept {
    // The lane kernel accepts short messages only, so a single long one sends the whole batch
    // through the loop below. An empty batch counts as short.
    const bool all_short = std::all_of(
        messages.begin(), messages.end(),
        [](std::span<const std::uint8_t> m) { return m.size() <= kHmacLaneMessageMax; });
    if (all_short) {
        kernels().hmac_sha3_256(key, messages, macs);
        return;
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
        Bytes32 mac = key.mac(messages[i]);
        std::copy(mac.begin(), mac.end(), macs.begin() + static_cast<std::ptrdiff_t>(32 * i));
        secure_wipe(mac);
    }
}

void sha3_256_many(std::span<const std::uint8_t* const> inputs, std::size_t length,
                   std::span<std::uint8_t* const> outputs) noexcept {
    // SHA3-256 and SHAKE256 share the 136-byte rate, so one kernel serves both; only the domain
    // byte and output size differ.
    kernels().sponge136_many(inputs, length, outputs, 32, keccak::kSha3Domain);
}

void shake256_many(std::span<const std::uint8_t* const> inputs, std::size_t length,
                   std::span<std::uint8_t* const> outputs, std::size_t out_size) noexcept {
    kernels().sponge136_many(inputs, length, outputs, out_size, keccak::kShakeDomain);
}

}  // namespace bnv::crypto

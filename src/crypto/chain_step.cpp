#include "crypto/chain_step.hpp"

#include <algorithm>

#include "crypto/byte_order.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/keccak/keccak_x4.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto {

namespace {

// Block lane 6: tag byte 16, BE16(position) in bytes 49 and 50, and the SHA-3
// domain byte 0x06 in byte 51. Lane 16 carries the final 0x80 of the 136-byte rate.
std::uint64_t position_lane(const ChainTag& tag, std::uint64_t position) noexcept {
    const std::uint64_t hi = (position >> 8) & 0xFF;
    const std::uint64_t lo = position & 0xFF;
    return tag.lane6 | (hi << 8) | (lo << 16) | (std::uint64_t{0x06} << 24);
}
constexpr std::uint64_t kLastPadLane = std::uint64_t{0x80} << 56;

}  // namespace

std::array<std::uint8_t, 32> walk_chain(std::span<const std::uint8_t, 32> value,
                                        const ChainTag& tag, std::uint64_t start,
                                        std::uint64_t steps) noexcept {
    std::array<std::uint64_t, 4> x{};
    for (std::size_t i = 0; i < 4; ++i) x[i] = load_le64(value.data() + 8 * i);

    KeccakLanes s{};
    for (std::uint64_t n = 0; n < steps; ++n) {
        s.fill(0);
        s[0] = x[0];
        s[1] = x[1];
        s[2] = x[2];
        s[3] = x[3];
        s[4] = tag.lane4;
        s[5] = tag.lane5;
        s[6] = position_lane(tag, start + n);
        s[16] = kLastPadLane;
        keccak_f1600(s);
        x = {s[0], s[1], s[2], s[3]};
    }

    std::array<std::uint8_t, 32> out;
    for (std::size_t i = 0; i < 4; ++i) store_le64(x[i], out.data() + 8 * i);
    // Signing walks secret chain starts through here.
    secure_wipe(s);
    secure_wipe(x);
    return out;
}

namespace {

constexpr std::size_t kValueSize = 32;

// Up to four chains side by side: chain j (32 bytes at chains[j]) walks steps[j]
// steps from starts[j]. The group runs as many permutations as its longest chain
// needs; a chain that is done keeps its value while the others go on.
void walk_group(std::array<std::uint8_t*, 4> chains, std::size_t count, const ChainTag& tag,
                std::array<std::uint64_t, 4> starts, std::array<std::uint64_t, 4> steps) noexcept {
    // x[i][j]: lane i of chain j's value; unused slots stay zero.
    std::array<std::array<std::uint64_t, 4>, 4> x{};
    std::uint64_t longest = 0;
    for (std::size_t j = 0; j < count; ++j) {
        for (std::size_t i = 0; i < 4; ++i) x[i][j] = load_le64(chains[j] + 8 * i);
        longest = std::max(longest, steps[j]);
    }
    KeccakLanesX4 s{};
    for (std::uint64_t n = 0; n < longest; ++n) {
        for (auto& lane : s.lanes) lane.fill(0);
        for (std::size_t i = 0; i < 4; ++i) s.lanes[i] = x[i];
        s.lanes[4].fill(tag.lane4);
        s.lanes[5].fill(tag.lane5);
        for (std::size_t j = 0; j < 4; ++j) s.lanes[6][j] = position_lane(tag, starts[j] + n);
        s.lanes[16].fill(kLastPadLane);
        keccak_f1600_x4(s);
        for (std::size_t j = 0; j < count; ++j) {
            if (n < steps[j]) {
                for (std::size_t i = 0; i < 4; ++i) x[i][j] = s.lanes[i][j];
            }
        }
    }
    for (std::size_t j = 0; j < count; ++j) {
        for (std::size_t i = 0; i < 4; ++i) store_le64(x[i][j], chains[j] + 8 * i);
    }
    secure_wipe(x);
    secure_wipe(&s, sizeof s);
}

}  // namespace

void walk_chains(std::span<std::uint8_t> values, const ChainTag& tag, std::uint64_t start,
                 std::uint64_t steps) noexcept {
    const std::size_t total = values.size() / kValueSize;
    for (std::size_t first = 0; first < total; first += 4) {
        const std::size_t count = std::min<std::size_t>(4, total - first);
        std::array<std::uint8_t*, 4> chains{};
        for (std::size_t j = 0; j < count; ++j)
            chains[j] = values.data() + kValueSize * (first + j);
        walk_group(chains, count, tag, {start, start, start, start}, {steps, steps, steps, steps});
    }
}

void walk_chains(std::span<std::uint8_t> values, const ChainTag& tag,
                 std::span<const std::uint64_t> starts,
                 std::span<const std::uint64_t> steps) noexcept {
    // Chains are grouped by step count, longest first, so that the chains of a
    // group finish together and few permutations run for chains already done.
    constexpr std::size_t kBatch = 256;
    const std::size_t total = values.size() / kValueSize;
    for (std::size_t base = 0; base < total; base += kBatch) {
        const std::size_t size = std::min(kBatch, total - base);
        std::array<std::size_t, kBatch> order;
        for (std::size_t k = 0; k < size; ++k) order[k] = base + k;
        std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(size),
                  [&](std::size_t a, std::size_t b) { return steps[a] > steps[b]; });
        for (std::size_t first = 0; first < size; first += 4) {
            const std::size_t count = std::min<std::size_t>(4, size - first);
            std::array<std::uint8_t*, 4> chains{};
            std::array<std::uint64_t, 4> group_starts{};
            std::array<std::uint64_t, 4> group_steps{};
            for (std::size_t j = 0; j < count; ++j) {
                const std::size_t k = order[first + j];
                chains[j] = values.data() + kValueSize * k;
                group_starts[j] = starts[k];
                group_steps[j] = steps[k];
            }
            walk_group(chains, count, tag, group_starts, group_steps);
        }
    }
}

}  // namespace bnv::crypto

#include "crypto/chain_step.hpp"

#include <algorithm>

#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/keccak/keccak_x4.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto {

namespace {

std::uint64_t load_le(const std::uint8_t* p, std::size_t n) noexcept {
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// Block lane 6: tag byte 16, BE16(position) in bytes 49 and 50, and the SHA-3
// domain byte 0x06 in byte 51. Lane 16 carries the final 0x80 of the 136-byte rate.
std::uint64_t position_lane(const ChainTag& tag, std::uint64_t position) noexcept {
    const std::uint64_t hi = (position >> 8) & 0xFF;
    const std::uint64_t lo = position & 0xFF;
    return tag.lane6 | (hi << 8) | (lo << 16) | (std::uint64_t{0x06} << 24);
}
constexpr std::uint64_t kLastPadLane = std::uint64_t{0x80} << 56;

void store_le(std::uint64_t v, std::uint8_t* p) noexcept {
    for (std::size_t i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

ChainTag::ChainTag(std::string_view tag17) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(tag17.data());
    lane4 = load_le(p, 8);
    lane5 = load_le(p + 8, 8);
    lane6 = p[16];
}

std::array<std::uint8_t, 32> walk_chain(std::span<const std::uint8_t, 32> value,
                                        const ChainTag& tag, std::uint64_t start,
                                        std::uint64_t steps) noexcept {
    std::array<std::uint64_t, 4> x{};
    for (std::size_t i = 0; i < 4; ++i) x[i] = load_le(value.data() + 8 * i, 8);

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
    for (std::size_t i = 0; i < 32; ++i)
        out[i] = static_cast<std::uint8_t>(x[i / 8] >> (8 * (i % 8)));
    // Signing walks secret chain starts through here.
    secure_wipe(s);
    secure_wipe(x);
    return out;
}

namespace {

// Up to four chains side by side: chain j walks steps[j] steps from starts[j].
// The group runs as many permutations as its longest chain needs; a chain that
// is done keeps its value while the others go on.
void walk_group(std::array<std::array<std::uint8_t, 32>*, 4> chains, std::size_t count,
                const ChainTag& tag, std::array<std::uint64_t, 4> starts,
                std::array<std::uint64_t, 4> steps) noexcept {
    // x[i][j]: lane i of chain j's value; unused slots stay zero.
    std::array<std::array<std::uint64_t, 4>, 4> x{};
    std::uint64_t longest = 0;
    for (std::size_t j = 0; j < count; ++j) {
        for (std::size_t i = 0; i < 4; ++i) x[i][j] = load_le(chains[j]->data() + 8 * i, 8);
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
        for (std::size_t i = 0; i < 4; ++i) store_le(x[i][j], chains[j]->data() + 8 * i);
    }
    secure_wipe(x);
    secure_wipe(&s, sizeof s);
}

}  // namespace

void walk_chains(std::span<std::array<std::uint8_t, 32>> values, const ChainTag& tag,
                 std::uint64_t start, std::uint64_t steps) noexcept {
    for (std::size_t first = 0; first < values.size(); first += 4) {
        const std::size_t count = std::min<std::size_t>(4, values.size() - first);
        std::array<std::array<std::uint8_t, 32>*, 4> chains{};
        for (std::size_t j = 0; j < count; ++j) chains[j] = &values[first + j];
        walk_group(chains, count, tag, {start, start, start, start}, {steps, steps, steps, steps});
    }
}

void walk_chains(std::span<std::array<std::uint8_t, 32>> values, const ChainTag& tag,
                 std::span<const std::uint64_t> starts,
                 std::span<const std::uint64_t> steps) noexcept {
    // Chains are grouped by step count, longest first, so that the chains of a
    // group finish together and few permutations run for chains already done.
    constexpr std::size_t kBatch = 256;
    for (std::size_t base = 0; base < values.size(); base += kBatch) {
        const std::size_t size = std::min(kBatch, values.size() - base);
        std::array<std::size_t, kBatch> order;
        for (std::size_t k = 0; k < size; ++k) order[k] = base + k;
        std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(size),
                  [&](std::size_t a, std::size_t b) { return steps[a] > steps[b]; });
        for (std::size_t first = 0; first < size; first += 4) {
            const std::size_t count = std::min<std::size_t>(4, size - first);
            std::array<std::array<std::uint8_t, 32>*, 4> chains{};
            std::array<std::uint64_t, 4> group_starts{};
            std::array<std::uint64_t, 4> group_steps{};
            for (std::size_t j = 0; j < count; ++j) {
                const std::size_t k = order[first + j];
                chains[j] = &values[k];
                group_starts[j] = starts[k];
                group_steps[j] = steps[k];
            }
            walk_group(chains, count, tag, group_starts, group_steps);
        }
    }
}

}  // namespace bnv::crypto

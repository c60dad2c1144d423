#include "common/chain_step.hpp"

#include <algorithm>

#include "crypto/byte_order.hpp"
#include "crypto/keccak/keccak_constants.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv::crypto {

namespace {

// Block lane 6: tag byte 16, BE16(position) in bytes 49 and 50, and the SHA-3
// domain byte in byte 51. pad10*1's last bit goes in lane 16.
std::uint64_t position_lane(const ChainTag& tag, std::uint64_t position) noexcept {
    const std::uint64_t hi = (position >> 8) & 0xFF;
    const std::uint64_t lo = position & 0xFF;
    return tag.lane6 | (hi << 8) | (lo << 16) | keccak::byte_in_lane(keccak::kSha3Domain, 51);
}
constexpr std::size_t kLastPadLane = keccak::final_pad_lane(keccak::kSha3_256Rate);
constexpr std::uint64_t kLastPadBit = keccak::final_pad_bit(keccak::kSha3_256Rate);
constexpr std::size_t kValueSize = 32;

// Hands out the chains of a span in the order given by `order` (all of them when
// it is empty), each with its own start and step count.
class SpanFeed final : public ChainFeed {
public:
    SpanFeed(std::span<std::uint8_t> values, std::span<const std::uint64_t> starts,
             std::span<const std::uint64_t> steps, std::span<const std::uint16_t> order) noexcept
        : m_values(values), m_starts(starts), m_steps(steps), m_order(order) {}

    bool next(LaneChain& chain) noexcept override {
        if (m_next == m_values.size() / kValueSize) return false;
        const std::size_t k = m_order.empty() ? m_next : m_order[m_next];
        ++m_next;
        chain = {m_values.data() + kValueSize * k, m_starts[k], m_steps[k], k, {}};
        return true;
    }
    void finished(const LaneChain&) noexcept override {}

private:
    std::span<std::uint8_t> m_values;
    std::span<const std::uint64_t> m_starts;
    std::span<const std::uint64_t> m_steps;
    std::span<const std::uint16_t> m_order;
    std::size_t m_next = 0;
};

// The same start and step count for every chain.
class UniformFeed final : public ChainFeed {
public:
    UniformFeed(std::span<std::uint8_t> values, std::uint64_t start, std::uint64_t steps) noexcept
        : m_values(values), m_start(start), m_steps(steps) {}

    bool next(LaneChain& chain) noexcept override {
        if (m_next == m_values.size() / kValueSize) return false;
        chain = {m_values.data() + kValueSize * m_next, m_start, m_steps, m_next, {}};
        ++m_next;
        return true;
    }
    void finished(const LaneChain&) noexcept override {}

private:
    std::span<std::uint8_t> m_values;
    std::uint64_t m_start;
    std::uint64_t m_steps;
    std::size_t m_next = 0;
};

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
        s[kLastPadLane] = kLastPadBit;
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

void walk_chains(std::span<std::uint8_t> values, const ChainTag& tag, std::uint64_t start,
                 std::uint64_t steps) noexcept {
    UniformFeed feed(values, start, steps);
    walk_sha3_256_chains(tag.lanes(), feed);
}

void walk_chains(std::span<std::uint8_t> values, const ChainTag& tag,
                 std::span<const std::uint64_t> starts,
                 std::span<const std::uint64_t> steps) noexcept {
    const std::size_t count = values.size() / kValueSize;
    // Longest chains first, so that the lanes run out of work together: the last
    // chains to start are the shortest. Longer lists go in their own order.
    constexpr std::size_t kSorted = 1024;
    std::array<std::uint16_t, kSorted> order;
    std::span<const std::uint16_t> feed_order;
    if (count <= kSorted) {
        for (std::size_t k = 0; k < count; ++k) order[k] = static_cast<std::uint16_t>(k);
        std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count),
                  [&](std::uint16_t a, std::uint16_t b) {
                      return steps[a] != steps[b] ? steps[a] > steps[b] : a < b;
                  });
        feed_order = std::span(order).first(count);
    }
    SpanFeed feed(values, starts, steps, feed_order);
    walk_sha3_256_chains(tag.lanes(), feed);
}

void walk_chains(const ChainTag& tag, ChainFeed& feed) noexcept {
    walk_sha3_256_chains(tag.lanes(), feed);
}

}  // namespace bnv::crypto

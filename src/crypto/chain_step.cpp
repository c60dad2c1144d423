#include "crypto/chain_step.hpp"

#include <algorithm>

#include "crypto/keccak/keccak_p1600.hpp"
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
    return tag.lanes().lanes[2] | (hi << 8) | (lo << 16) | (std::uint64_t{0x06} << 24);
}
constexpr std::uint64_t kLastPadLane = std::uint64_t{0x80} << 56;

// Hands out the chains of a span in the order given by `order` (all of them when
// it is empty), each with its own start and step count.
class SpanFeed final : public ChainFeed {
public:
    SpanFeed(std::span<std::array<std::uint8_t, 32>> values, std::span<const std::uint64_t> starts,
             std::span<const std::uint64_t> steps, std::span<const std::uint16_t> order) noexcept
        : m_values(values), m_starts(starts), m_steps(steps), m_order(order) {}

    bool next(LaneChain& chain) noexcept override {
        if (m_next == m_values.size()) return false;
        const std::size_t k = m_order.empty() ? m_next : m_order[m_next];
        ++m_next;
        chain = {m_values[k].data(), m_starts[k], m_steps[k], k};
        return true;
    }
    void finished(const LaneChain&) noexcept override {}

private:
    std::span<std::array<std::uint8_t, 32>> m_values;
    std::span<const std::uint64_t> m_starts;
    std::span<const std::uint64_t> m_steps;
    std::span<const std::uint16_t> m_order;
    std::size_t m_next = 0;
};

// The same start and step count for every chain.
class UniformFeed final : public ChainFeed {
public:
    UniformFeed(std::span<std::array<std::uint8_t, 32>> values, std::uint64_t start,
                std::uint64_t steps) noexcept
        : m_values(values), m_start(start), m_steps(steps) {}

    bool next(LaneChain& chain) noexcept override {
        if (m_next == m_values.size()) return false;
        chain = {m_values[m_next].data(), m_start, m_steps, m_next};
        ++m_next;
        return true;
    }
    void finished(const LaneChain&) noexcept override {}

private:
    std::span<std::array<std::uint8_t, 32>> m_values;
    std::uint64_t m_start;
    std::uint64_t m_steps;
    std::size_t m_next = 0;
};

}  // namespace

ChainTag::ChainTag(std::string_view tag17) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(tag17.data());
    m_lanes.lanes = {load_le(p, 8), load_le(p + 8, 8), p[16]};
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
        s[4] = tag.lanes().lanes[0];
        s[5] = tag.lanes().lanes[1];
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

void walk_chains(std::span<std::array<std::uint8_t, 32>> values, const ChainTag& tag,
                 std::uint64_t start, std::uint64_t steps, LaneBackend backend) noexcept {
    UniformFeed feed(values, start, steps);
    walk_sha3_256_chains(tag.lanes(), feed, backend);
}

void walk_chains(std::span<std::array<std::uint8_t, 32>> values, const ChainTag& tag,
                 std::span<const std::uint64_t> starts, std::span<const std::uint64_t> steps,
                 LaneBackend backend) noexcept {
    // Longest chains first, so that the lanes run out of work together: the last
    // chains to start are the shortest. Longer lists go in their own order.
    constexpr std::size_t kSorted = 1024;
    std::array<std::uint16_t, kSorted> order;
    std::span<const std::uint16_t> feed_order;
    if (values.size() <= kSorted) {
        for (std::size_t k = 0; k < values.size(); ++k) order[k] = static_cast<std::uint16_t>(k);
        std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(values.size()),
                  [&](std::uint16_t a, std::uint16_t b) {
                      return steps[a] != steps[b] ? steps[a] > steps[b] : a < b;
                  });
        feed_order = std::span(order).first(values.size());
    }
    SpanFeed feed(values, starts, steps, feed_order);
    walk_sha3_256_chains(tag.lanes(), feed, backend);
}

void walk_chains(const ChainTag& tag, ChainFeed& feed, LaneBackend backend) noexcept {
    walk_sha3_256_chains(tag.lanes(), feed, backend);
}

}  // namespace bnv::crypto

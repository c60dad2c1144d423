#include "bnv/pq_vdf.hpp"

#include <algorithm>

#include "crypto/byte_order.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/keccak/lane_hashes.hpp"
#include "crypto/keccak/sha3.hpp"

namespace bnv {

namespace {

// The beacon's step x <- SHA3-512(x || kVdfStepTag), its tag in the step's lanes.
constexpr crypto::Sha3_512StepTag kBeaconStepTag{kVdfStepTag};

// The beacon chain held as 8 little-endian lanes, so that a step never converts
// to bytes. A step's 76-byte message spans two SHA3-512 blocks (rate 72): the
// first is x and tag bytes 0..7, the second tag bytes 8..11 followed by the
// padding.
class BeaconChain {
public:
    explicit BeaconChain(const Bytes64& start) noexcept {
        for (std::size_t i = 0; i < 8; ++i) m_x[i] = crypto::load_le64(start.data() + 8 * i);
    }

    void advance(std::uint64_t steps) noexcept {
        crypto::sha3_512_tagged_steps(m_x, kBeaconStepTag, steps);
    }

    [[nodiscard]] Bytes64 value() const noexcept {
        Bytes64 out;
        for (std::size_t i = 0; i < 8; ++i) crypto::store_le64(m_x[i], out.data() + 8 * i);
        return out;
    }

private:
    std::array<std::uint64_t, 8> m_x{};
};

Bytes64 start_value(ByteView seed) noexcept {
    Bytes64 start;
    if (seed.size() >= 64) {
        std::copy_n(seed.begin(), 64, start.begin());
    } else {
        start = crypto::sha3_512({seed});
    }
    return start;
}

constexpr std::uint64_t kSelectionResolution = 10'000'000;

}  // namespace

VdfOutput PostQuantumVDF::evaluate(ByteView seed, std::uint64_t iterations) const {
    // The checkpoint list grows as checkpoints are made: reserving
    // iterations / interval entries up front would fail at once for a count that
    // only takes long to run.
    VdfOutput result;
    BeaconChain chain(start_value(seed));
    if (checkpoint_interval != 0) {
        for (std::uint64_t k = 0; k < iterations / checkpoint_interval; ++k) {
            chain.advance(checkpoint_interval);
            result.checkpoints.push_back(chain.value());
        }
    }
    chain.advance(checkpoint_interval == 0 ? iterations : iterations % checkpoint_interval);
    result.output = chain.value();
    return result;
}

namespace {

// The segments of a claimed run, as chains for the lane scheduler: segment j < K
// runs `interval` steps from checkpoint j - 1 (the start value for j = 0) and must
// end on checkpoint j; the last one, K, runs the remaining steps from checkpoint
// K - 1 and must end on the output. A feed hands out segments first .. end - 1, a
// lane holds one segment at a time, and the first mismatch stops the handing out.
class SegmentFeed final : public crypto::ChainFeed {
public:
    SegmentFeed(const Bytes64& start, std::uint64_t interval, std::uint64_t segments,
                std::uint64_t last_steps, const std::vector<Bytes64>& checkpoints,
                const Bytes64& output, std::uint64_t first, std::uint64_t end) noexcept
        : m_start(start),
          m_interval(interval),
          m_segments(segments),
          m_last_steps(last_steps),
          m_checkpoints(checkpoints),
          m_output(output),
          m_next(first),
          m_end(end) {
        for (std::size_t b = 0; b < kBuffers; ++b) m_free[b] = b;
        m_free_count = kBuffers;
    }

    bool next(crypto::LaneChain& chain) noexcept override {
        if (m_failed || m_next >= m_end || m_free_count == 0) return false;
        const std::uint64_t j = m_next++;
        const std::size_t buffer = m_free[--m_free_count];
        m_values[buffer] = j == 0 ? m_start : m_checkpoints[static_cast<std::size_t>(j - 1)];
        m_segment_of[buffer] = j;
        chain = {m_values[buffer].data(), 0, j < m_segments ? m_interval : m_last_steps, buffer};
        return true;
    }

    void finished(const crypto::LaneChain& chain) noexcept override {
        const std::uint64_t j = m_segment_of[chain.id];
        const Bytes64& expected =
            j < m_segments ? m_checkpoints[static_cast<std::size_t>(j)] : m_output;
        if (m_values[chain.id] != expected) m_failed = true;
        m_free[m_free_count++] = chain.id;
    }

    [[nodiscard]] bool failed() const noexcept { return m_failed; }

private:
    static constexpr std::size_t kBuffers = 8;  // the widest lane backend's lanes

    Bytes64 m_start;
    std::uint64_t m_interval;
    std::uint64_t m_segments;  // K: segments that end on a checkpoint
    std::uint64_t m_last_steps;
    const std::vector<Bytes64>& m_checkpoints;
    const Bytes64& m_output;
    std::uint64_t m_next;  // the next segment to hand out
    std::uint64_t m_end;
    std::array<Bytes64, kBuffers> m_values{};
    std::array<std::uint64_t, kBuffers> m_segment_of{};
    std::array<std::size_t, kBuffers> m_free{};
    std::size_t m_free_count = 0;
    bool m_failed = false;
};

}  // namespace

bool PostQuantumVDF::verify(ByteView seed, std::uint64_t iterations, const Bytes64& output,
                            const std::vector<Bytes64>& checkpoints) const noexcept {
    const Bytes64 start = start_value(seed);
    if (checkpoint_interval == 0) {
        // Nothing to split at: one chain, step after step.
        BeaconChain chain(start);
        chain.advance(iterations);
        return chain.value() == output;
    }
    // The run reaches K = iterations / interval checkpoints and must find each of
    // them; later entries of the list are not looked at. A shorter list is false,
    // as is an empty one (the case the sequential reading refuses at once).
    const std::uint64_t reached = iterations / checkpoint_interval;
    if (checkpoints.size() < reached) return false;
    // Each checkpoint is checked from the one before it, all segments side by side
    // in lanes: every checkpoint equals the chain value it claims exactly when each
    // segment ends where the next begins, the same answer as one long run.
    const std::uint64_t last_steps = iterations - reached * checkpoint_interval;
    const std::uint64_t end = reached + 1;
    // Segments of equal length run in waves as wide as the lanes. A last wave of at
    // most four segments goes to four 256-bit lanes when the wide backend has eight:
    // a 4-way permutation takes less time than an 8-way one.
    std::uint64_t split = end;
    if (crypto::lane_width() == 8 && crypto::narrow_lane_width() == 4) {
        const std::uint64_t walked = reached + (last_steps != 0 ? 1 : 0);
        const std::uint64_t tail = walked % 8;
        if (walked > 8 && tail != 0 && tail <= 4) split = walked - tail;
    }
    SegmentFeed wide(start, checkpoint_interval, reached, last_steps, checkpoints, output, 0,
                     split);
    crypto::walk_sha3_512_chains(kBeaconStepTag, wide);
    if (wide.failed()) return false;
    if (split == end) return true;
    SegmentFeed tail(start, checkpoint_interval, reached, last_steps, checkpoints, output, split,
                     end);
    crypto::walk_sha3_512_chains(kBeaconStepTag, tail, crypto::LaneSpan::Narrow);
    return !tail.failed();
}

std::optional<std::string> PostQuantumVDF::select_leader(ByteView beacon,
                                                         const ValidatorStakeMap& stakes) {
    if (stakes.empty()) return std::nullopt;

    double total = 0.0;
    for (const auto& [address, stake] : stakes) total += stake;
    if (total <= 0.0) return stakes.begin()->first;

    const std::uint64_t r =
        beacon.size() >= 8 ? crypto::load_be64(beacon.data()) % kSelectionResolution : 0;
    const double target =
        total * (static_cast<double>(r) / static_cast<double>(kSelectionResolution));

    double running = 0.0;
    for (const auto& [address, stake] : stakes) {
        running += stake;
        if (running >= target) return address;
    }
    return stakes.rbegin()->first;
}

}  // namespace bnv

#include "bnv/pq_vdf.hpp"

#include <algorithm>

#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/keccak/sha3.hpp"

namespace bnv {

namespace {

std::uint64_t load_le64(const std::uint8_t* p) noexcept {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The beacon chain held as 8 little-endian lanes, so that a step never converts
// to bytes. A step's 76-byte message spans two SHA3-512 blocks (rate 72): the
// first is x and tag bytes 0..7, the second tag bytes 8..11 followed by the
// padding (0x06 at byte 4, 0x80 at byte 71).
class BeaconChain {
public:
    explicit BeaconChain(const Bytes64& start) noexcept {
        for (std::size_t i = 0; i < 8; ++i) m_x[i] = load_le64(start.data() + 8 * i);
    }

    void step() noexcept {
        static const std::uint64_t tag_lo =
            load_le64(reinterpret_cast<const std::uint8_t*>(kVdfStepTag.data()));
        static const std::uint64_t tag_hi = [] {
            const auto* t = reinterpret_cast<const std::uint8_t*>(kVdfStepTag.data());
            return std::uint64_t{t[8]} | std::uint64_t{t[9]} << 8 | std::uint64_t{t[10]} << 16 |
                   std::uint64_t{t[11]} << 24 | std::uint64_t{0x06} << 32;
        }();
        crypto::KeccakLanes s{};
        std::copy(m_x.begin(), m_x.end(), s.begin());
        s[8] = tag_lo;
        crypto::keccak_f1600(s);
        s[0] ^= tag_hi;
        s[8] ^= std::uint64_t{0x80} << 56;
        crypto::keccak_f1600(s);
        std::copy_n(s.begin(), 8, m_x.begin());
    }

    [[nodiscard]] Bytes64 value() const noexcept {
        Bytes64 out;
        for (std::size_t i = 0; i < 64; ++i)
            out[i] = static_cast<std::uint8_t>(m_x[i / 8] >> (8 * (i % 8)));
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
    for (std::uint64_t i = 1; i <= iterations; ++i) {
        chain.step();
        if (checkpoint_interval != 0 && i % checkpoint_interval == 0)
            result.checkpoints.push_back(chain.value());
    }
    result.output = chain.value();
    return result;
}

bool PostQuantumVDF::verify(ByteView seed, std::uint64_t iterations, const Bytes64& output,
                            const std::vector<Bytes64>& checkpoints) const noexcept {
    if (checkpoints.empty() && checkpoint_interval != 0 && iterations > checkpoint_interval)
        return false;
    BeaconChain chain(start_value(seed));
    std::size_t next = 0;
    for (std::uint64_t i = 1; i <= iterations; ++i) {
        chain.step();
        if (checkpoint_interval != 0 && i % checkpoint_interval == 0) {
            if (next >= checkpoints.size() || chain.value() != checkpoints[next]) return false;
            ++next;
        }
    }
    return chain.value() == output;
}

std::optional<std::string> PostQuantumVDF::select_leader(ByteView beacon,
                                                         const ValidatorStakeMap& stakes) {
    if (stakes.empty()) return std::nullopt;

    double total = 0.0;
    for (const auto& [address, stake] : stakes) total += stake;
    if (total <= 0.0) return stakes.begin()->first;

    std::uint64_t r = 0;
    if (beacon.size() >= 8) {
        std::uint64_t drawn = 0;
        for (std::size_t i = 0; i < 8; ++i) drawn = (drawn << 8) | beacon[i];
        r = drawn % kSelectionResolution;
    }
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

#include "bnv/pq_vdf.hpp"

#include <algorithm>

#include "crypto/byte_order.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/keccak/sha3.hpp"

namespace bnv {

namespace {

// The beacon chain held as 8 little-endian lanes, so that a step never converts
// to bytes. A step's 76-byte message spans two SHA3-512 blocks (rate 72): the
// first is x and tag bytes 0..7, the second tag bytes 8..11 followed by the
// padding (0x06 at byte 4, 0x80 at byte 71).
class BeaconChain {
public:
    explicit BeaconChain(const Bytes64& start) noexcept {
        for (std::size_t i = 0; i < 8; ++i) m_x[i] = crypto::load_le64(start.data() + 8 * i);
    }

    void step() noexcept {
        crypto::KeccakLanes s{};
        std::copy(m_x.begin(), m_x.end(), s.begin());
        s[8] = kTagLanes[0];
        crypto::keccak_f1600(s);
        s[0] ^= kTagLanes[1];
        s[8] ^= std::uint64_t{0x80} << 56;
        crypto::keccak_f1600(s);
        std::copy_n(s.begin(), 8, m_x.begin());
    }

    [[nodiscard]] Bytes64 value() const noexcept {
        Bytes64 out;
        for (std::size_t i = 0; i < 8; ++i) crypto::store_le64(m_x[i], out.data() + 8 * i);
        return out;
    }

private:
    // Tag bytes 0..7 as lane 8 of the first block; tag bytes 8..11 and the domain
    // byte 0x06 as lane 0 of the second.
    static constexpr std::array<std::uint64_t, 2> kTagLanes = [] {
        static_assert(kVdfStepTag.size() == 12);
        std::array<std::uint8_t, 16> bytes{};
        for (std::size_t i = 0; i < kVdfStepTag.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(kVdfStepTag[i]);
        bytes[12] = 0x06;
        return std::array<std::uint64_t, 2>{crypto::load_le64(bytes.data()),
                                            crypto::load_le64(bytes.data() + 8)};
    }();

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

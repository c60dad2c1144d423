// The threshold quorum over stakes taken as raw doubles (NaN, infinities,
// negatives, denormals) and any attestation texts. Whatever the input, the result
// is consistent: quorum_reached exactly when there is no failure reason, reached
// only with finite non-negative stakes, positive active stake and a ratio at the
// threshold; signers sorted and staked.

#include <algorithm>
#include <cmath>

#include "bnv/threshold_quorum.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const auto c = fuzz::read_case<fuzz::QuorumCase>(data, size);
    ValidatorStakeMap stakes;
    AttestationMap attestations;
    for (const fuzz::QuorumEntry& v : c.validators) {
        stakes.insert_or_assign(v.address, v.stake);
        if (v.sends % 3 == 1) {
            attestations.insert_or_assign(
                v.address, ThresholdHashQuorum::hash_attestation(v.address, c.block_hash,
                                                                 c.state_root, c.block_height));
        } else if (v.sends % 3 == 2) {
            attestations.insert_or_assign(v.address, v.attestation);
        }
    }
    const ThresholdHashQuorum quorum{c.threshold};
    const QuorumResult r = quorum.aggregate_attestations(c.block_hash, c.state_root, c.block_height,
                                                         attestations, stakes);

    FUZZ_CHECK(r.quorum_reached == !r.failure_reason.has_value());
    FUZZ_CHECK(r.block_height == c.block_height);
    FUZZ_CHECK(std::is_sorted(r.signers.begin(), r.signers.end()));
    for (const std::string& signer : r.signers) FUZZ_CHECK(stakes.contains(signer));
    if (r.failure_reason == kActiveStakeMissingError) {
        FUZZ_CHECK(r.signers.empty() && r.certificate_hash.empty() && r.active_stake == 0.0);
    } else {
        FUZZ_CHECK(r.certificate_hash.size() == 64);
    }
    if (r.quorum_reached) {
        for (const auto& [address, stake] : stakes)
            FUZZ_CHECK(std::isfinite(stake) && stake >= 0.0);
        FUZZ_CHECK(r.active_stake > 0.0);
        FUZZ_CHECK(r.stake_ratio >= c.threshold);
    }
    return 0;
}

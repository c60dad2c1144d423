#include "bnv/threshold_quorum.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "crypto/byte_order.hpp"
#include "crypto/keccak/sha3.hpp"
#include "lib/hex.hpp"

namespace bnv {

namespace {

// The attestation hash, with the block and state fields already put through
// field_bytes so that counting many attestations decodes them once.
Bytes32 attestation_digest(std::string_view validator, ByteView block_field, ByteView state_field,
                           const std::array<std::uint8_t, 8>& height) noexcept {
    crypto::Sha3_256 hash;
    hash.update(crypto::as_bytes(validator)).update(block_field).update(state_field).update(height);
    return hash.finish();
}

}  // namespace

std::string ThresholdHashQuorum::hash_attestation(std::string_view validator,
                                                  std::string_view block_hash,
                                                  std::string_view state_root,
                                                  std::uint64_t block_height) {
    const Bytes block_field = field_bytes(block_hash);
    const Bytes state_field = field_bytes(state_root);
    return crypto::to_hex(
        attestation_digest(validator, block_field, state_field, crypto::be64(block_height)));
}

QuorumResult ThresholdHashQuorum::aggregate_attestations(std::string_view block_hash,
                                                         std::string_view state_root,
                                                         std::uint64_t block_height,
                                                         const AttestationMap& attestations,
                                                         const ValidatorStakeMap& stakes) const {
    QuorumResult result;
    result.threshold_ratio = threshold_ratio;
    result.block_height = block_height;

    // Starting from -0.0 keeps an empty map at -0.0 (not positive). A NaN total is
    // not <= 0 and goes on; the stake check below then refuses it.
    double active = -0.0;
    for (const auto& [address, stake] : stakes) active += stake;
    if (active <= 0.0) {
        result.failure_reason = std::string(kActiveStakeMissingError);
        return result;
    }

    // Walking the stake map visits addresses in ascending byte order, whatever
    // order the attestation map would visit them in. The signers therefore come
    // out sorted, as the certificate needs them, and the attested sum is the same
    // double on every node.
    const Bytes block_field = field_bytes(block_hash);
    const Bytes state_field = field_bytes(state_root);
    const auto height = crypto::be64(block_height);
    double attested = 0.0;
    for (const auto& [address, stake] : stakes) {
        const auto found = attestations.find(address);
        if (found == attestations.end()) continue;
        const Bytes32 expected = attestation_digest(address, block_field, state_field, height);
        if (!hex_text_matches(crypto::HexText<32>(expected).view(), found->second)) continue;
        result.signers.push_back(address);
        attested += stake;
    }

    crypto::Sha3_256 certificate;
    certificate.update(block_field);
    for (const std::string& signer : result.signers) certificate.update(crypto::as_bytes(signer));
    result.certificate_hash = crypto::to_hex(certificate.finish());

    const double ratio = attested / active;
    result.stake_ratio = ratio;
    result.attested_stake = attested;
    result.active_stake = active;
    // A negative stake lets a minority outweigh the rest, an infinite or NaN one
    // makes the ratio meaningless: such a map never reaches quorum.
    const bool stakes_valid = std::all_of(stakes.begin(), stakes.end(), [](const auto& entry) {
        return std::isfinite(entry.second) && !(entry.second < 0.0);
    });
    if (!stakes_valid) {
        result.failure_reason = std::string(kStakeInvalidError);
        return result;
    }
    result.quorum_reached = ratio >= threshold_ratio;  // false when either is NaN
    if (!result.quorum_reached) result.failure_reason = std::string(kThresholdNotMetError);
    return result;
}

}  // namespace bnv

#pragma once
// The stake-weighted threshold quorum: validators attest to a block with a hash,
// the correct attestations of staked validators are counted by stake against a
// threshold share of the active stake, and a certificate hash commits to the block
// hash and the sorted signer addresses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bnv/consensus.hpp"
#include "bnv/export.hpp"
#include "bnv/lib.hpp"

namespace bnv {

// The failure reasons of a QuorumResult.
inline constexpr std::string_view kThresholdNotMetError = "Threshold ratio not met";
inline constexpr std::string_view kActiveStakeMissingError =
    "No active validator stake in consensus";
inline constexpr std::string_view kStakeInvalidError =
    "Stake map holds a negative or non-finite stake";

// Validator address -> attestation text, as received.
using AttestationMap = std::unordered_map<std::string, std::string>;

struct QuorumResult {
    std::vector<std::string> signers;           // counted addresses, ascending byte order
    std::string certificate_hash;               // 64 lower-case hex digits; "" without active stake
    std::optional<std::string> failure_reason;  // absent exactly when quorum_reached
    double stake_ratio = 0.0;      // attested_stake / active_stake; 0 without active stake
    double threshold_ratio = 0.0;  // the quorum's
    double attested_stake = 0.0;   // sum of the signers' stakes
    double active_stake = 0.0;     // sum of all stakes; 0 when not positive
    std::uint64_t block_height = 0;
    bool quorum_reached = false;

    friend bool operator==(const QuorumResult&, const QuorumResult&) = default;
};

class BNV_API ThresholdHashQuorum {
public:
    // The share of the active stake that correct attestations must reach; the
    // library sets no default policy.
    double threshold_ratio = 0.0;

    // Lower-case hex of SHA3-256(validator as text || field_bytes(block_hash) ||
    // field_bytes(state_root) || BE64(block_height)). The address is never decoded.
    //
    // An attestation hashes only public values: it proves nothing about who made
    // it. Anyone who knows a validator's address and the block can compute that
    // validator's attestation, so a count of attestations is not a count of
    // validators that took part. It authenticates nothing; use signatures for that.
    [[nodiscard]] static std::string hash_attestation(std::string_view validator,
                                                      std::string_view block_hash,
                                                      std::string_view state_root,
                                                      std::uint64_t block_height);

    // Counts every attestation whose address has an entry in `stakes` (exact
    // bytes) and whose text equals hash_attestation(address, block_hash,
    // state_root, block_height) under hex_text_matches (leading "0x" removed,
    // letter case ignored); everything else is skipped silently.
    //
    // Active stake is the sum of all stakes in ascending address order. When it is
    // not positive the result is kActiveStakeMissingError with empty signers and
    // certificate and zero stakes and ratio, and no attestation is looked at.
    // Otherwise the counted stakes are summed, and the signers listed, in ascending
    // address order too, so the result never depends on the order in which the
    // attestation map is visited: summing in visiting order would let two nodes
    // round the same attestations to different sides of the threshold.
    //
    // Fail closed: when the map holds a negative, infinite or NaN stake (and the
    // active stake is not already non-positive, above), the quorum is not reached
    // and the reason is kStakeInvalidError; every other field is computed as usual.
    // Otherwise the quorum is reached when attested / active >= threshold_ratio
    // (never for NaN) and the reason is kThresholdNotMetError when it is not.
    //
    // The certificate is the lower-case hex of SHA3-256(field_bytes(block_hash) ||
    // each signer address in ascending order); state root and height are not in
    // it. The addresses are joined with no separator, so the signer sets
    // {"ab", "c"} and {"a", "bc"} give the same certificate. Addresses that all
    // have one length, such as the 46-character account addresses (kAddressPrefix
    // and 40 hex digits) that key pairs derive, cannot collide that way: callers
    // must key the stake map by account addresses. The form is kept because peers
    // must agree on it.
    [[nodiscard]] QuorumResult aggregate_attestations(std::string_view block_hash,
                                                      std::string_view state_root,
                                                      std::uint64_t block_height,
                                                      const AttestationMap& attestations,
                                                      const ValidatorStakeMap& stakes) const;
};

}  // namespace bnv

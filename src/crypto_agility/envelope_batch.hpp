#pragma once
// Many envelopes checked at once, with the answer of checking them one after the
// other: the index of the first envelope that does not verify its message.

#include <cstddef>
#include <optional>
#include <span>

#include "bnv/crypto_agility.hpp"
#include "crypto/keccak/keccak_lanes.hpp"
#include "crypto_agility/envelope_verify.hpp"

namespace bnv::crypto_agility {

struct EnvelopeItem {
    const AgileSignatureEnvelope* envelope = nullptr;
    ByteView message;
};

struct BatchVerdict {
    // The first envelope, in item order, that verify_envelope would refuse.
    std::optional<std::size_t> first_failure;
    // How many envelopes were begun, the failing one and any after it included.
    std::size_t begun = 0;
};

// Checks `items` in order and finds the first that verify_envelope refuses, the
// same index as a loop over verify_envelope that stops at the first false.
//
// Hash-chain envelopes (Winternitz, Lms) of the right sizes share the work: the
// chains of all of them go through one lane-scheduler run in item order, and their
// public-key hashes are taken a round at a time, a round being as many
// consecutive items as the lanes hold. Other envelopes are checked one by one
// when their turn comes. Items of round r + 2 are begun only once round r is
// checked, and once an item has failed nothing further is begun: no item more
// than one round past the failing item's round is ever begun.
[[nodiscard]] BatchVerdict verify_envelopes(std::span<const EnvelopeItem> items,
                                            const StandardVerifiers& verifiers) noexcept;

// The FIPS 204 / FIPS 205 verifiers that AgileSignatureEnvelope::verify uses.
[[nodiscard]] const StandardVerifiers& standard_verifiers() noexcept;

}  // namespace bnv::crypto_agility

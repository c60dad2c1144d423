// The hash-chain one-time key pair: derivation, signing and verification.

#include "bnv/quantum_key_pair.hpp"

#include <algorithm>
#include <charconv>

#include "bnv/address.hpp"
#include "common/chain_step.hpp"
#include "common/chain_tags.hpp"
#include "crypto/ct_poison.hpp"
#include "crypto/keccak/lane_hashes.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv {
namespace {

constexpr std::string_view kChainLabelPrefix = "bnv_priv_chain_";

}  // namespace

QuantumKeyPair QuantumKeyPair::from_seed(std::span<const std::uint8_t, 32> seed) {
    QuantumKeyPair key;
    key.m_seed = Secret<32>(seed);
    key.m_private_chains = Secret<>(kQuantumSignatureSize);

    // Start i is HMAC-SHA3-256(seed, "bnv_priv_chain_" and i in decimal, no
    // padding): the seed's pads are absorbed once, and the 67 MACs run in lanes.
    constexpr std::size_t kLabelSize = kChainLabelPrefix.size() + 2;  // i < 100
    std::array<std::array<char, kLabelSize>, kChainCount> labels;
    std::array<ByteView, kChainCount> messages;
    for (std::size_t i = 0; i < kChainCount; ++i) {
        std::copy(kChainLabelPrefix.begin(), kChainLabelPrefix.end(), labels[i].begin());
        char* const digits = labels[i].data() + kChainLabelPrefix.size();
        const auto printed = std::to_chars(digits, labels[i].data() + kLabelSize, i);
        messages[i] = crypto::as_bytes(std::string_view(
            labels[i].data(), static_cast<std::size_t>(printed.ptr - labels[i].data())));
    }
    const std::span<std::uint8_t> starts = key.m_private_chains.mut();
    crypto::hmac_sha3_256_many(crypto::HmacSha3_256Key(seed), messages, starts);

    // The chain ends: every start walked through positions 0..14, in lanes. Once
    // walked they are public.
    std::array<std::uint8_t, kQuantumSignatureSize> ends;
    std::copy(starts.begin(), starts.end(), ends.begin());
    crypto::walk_chains(ends, chain_tags::kAccount, 0, crypto::kChainSteps);
    key.m_public_key = crypto::sha3_256({ends});
    crypto::ct_declassify(key.m_public_key.data(), key.m_public_key.size());
    key.m_address = address_of_public_key(key.m_public_key);
    return key;
}

void QuantumKeyPair::wipe_secrets() noexcept {
    m_seed.wipe();
    m_private_chains.wipe();
}

std::expected<QuantumSignature, std::string> QuantumKeyPair::sign(Digest32View digest) const {
    // Signing with wiped (zero) starts would publish a signature of a different,
    // publicly known key, so the call is refused instead.
    if (m_private_chains.empty()) return std::unexpected(std::string(kKeyPairWipedError));

    // Entry i is chain i walked d[i] steps from its start, walked in place in the
    // signature: what it holds when the walk ends is public.
    const DigitList d = to_base_w(digest);
    static constexpr std::array<std::uint64_t, kChainCount> kFromStart{};
    QuantumSignature signature;
    const ByteView starts = m_private_chains.view();
    std::copy(starts.begin(), starts.end(), signature.begin());
    crypto::walk_chains(signature, chain_tags::kAccount, kFromStart, d);
    return signature;
}

bool QuantumKeyPair::verify(Digest32View digest, ByteView signature,
                            Digest32View public_key) noexcept {
    if (signature.size() != kQuantumSignatureSize) return false;

    // Every chain is finished from its digit up to position 14.
    const DigitList d = to_base_w(digest);
    std::array<std::uint64_t, kChainCount> remaining;
    for (std::size_t i = 0; i < kChainCount; ++i) remaining[i] = crypto::kChainSteps - d[i];
    std::array<std::uint8_t, kQuantumSignatureSize> ends;
    std::copy(signature.begin(), signature.end(), ends.begin());
    crypto::walk_chains(ends, chain_tags::kAccount, d, remaining);
    const Bytes32 candidate = crypto::sha3_256({ends});
    return std::equal(candidate.begin(), candidate.end(), public_key.begin());
}

}  // namespace bnv

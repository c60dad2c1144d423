// The hash-chain one-time key pair: derivation, signing and verification.

#include "bnv/quantum_key_pair.hpp"

#include <charconv>

#include "bnv/address.hpp"
#include "crypto/chain_step.hpp"
#include "crypto/keccak/lane_hashes.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv {
namespace {

constexpr std::uint64_t kChainSteps = 15;  // positions 0..14 lead from a start to its end
constexpr std::string_view kChainLabelPrefix = "bnv_priv_chain_";

const crypto::ChainTag& account_chain_tag() noexcept {
    static const crypto::ChainTag tag(kChainTag);
    return tag;
}

ByteView bytes_of(const std::array<Bytes32, kChainCount>& values) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(values.data()), sizeof values};
}

}  // namespace

QuantumKeyPair QuantumKeyPair::from_seed(std::span<const std::uint8_t, 32> seed) {
    QuantumKeyPair key;
    std::copy(seed.begin(), seed.end(), key.m_seed.begin());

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
    crypto::hmac_sha3_256_many(crypto::HmacSha3_256Key(seed), messages, key.m_private_chains);
    key.m_has_secrets = true;

    // The chain ends: every start walked through positions 0..14, in lanes.
    std::array<Bytes32, kChainCount> ends = key.m_private_chains;
    crypto::walk_chains(ends, account_chain_tag(), 0, kChainSteps);
    key.m_public_key = crypto::sha3_256(
        {ByteView(reinterpret_cast<const std::uint8_t*>(ends.data()), sizeof ends)});
    key.m_address = address_of_public_key(key.m_public_key);
    return key;
}

QuantumKeyPair::QuantumKeyPair(QuantumKeyPair&& other) noexcept
    : m_address(std::move(other.m_address)),
      m_public_key(other.m_public_key),
      m_seed(other.m_seed),
      m_private_chains(other.m_private_chains),
      m_has_secrets(other.m_has_secrets) {
    other.wipe_secrets();
}

QuantumKeyPair& QuantumKeyPair::operator=(QuantumKeyPair&& other) noexcept {
    if (this != &other) {
        wipe_secrets();
        m_address = std::move(other.m_address);
        m_public_key = other.m_public_key;
        m_seed = other.m_seed;
        m_private_chains = other.m_private_chains;
        m_has_secrets = other.m_has_secrets;
        other.wipe_secrets();
    }
    return *this;
}

QuantumKeyPair::~QuantumKeyPair() { wipe_secrets(); }

void QuantumKeyPair::wipe_secrets() noexcept {
    crypto::secure_wipe(m_seed);
    crypto::secure_wipe(m_private_chains.data(), sizeof m_private_chains);
    m_has_secrets = false;
}

std::expected<QuantumSignature, std::string> QuantumKeyPair::sign(Digest32View digest) const {
    // Wiped starts are zeros: signing with them would publish a signature of a
    // different, publicly known key, so the call is refused instead.
    if (!m_has_secrets) return std::unexpected(std::string(kWipedKeyPairError));

    // Entry i is chain i walked d[i] steps from its start.
    const DigitList d = to_base_w(digest);
    static constexpr std::array<std::uint64_t, kChainCount> kFromStart{};
    std::array<Bytes32, kChainCount> entries = m_private_chains;
    crypto::walk_chains(entries, account_chain_tag(), kFromStart, d);
    QuantumSignature signature;
    const ByteView walked = bytes_of(entries);
    std::copy(walked.begin(), walked.end(), signature.begin());
    crypto::secure_wipe(entries.data(), sizeof entries);
    return signature;
}

bool QuantumKeyPair::verify(Digest32View digest, ByteView signature,
                            Digest32View public_key) noexcept {
    if (signature.size() != kQuantumSignatureSize) return false;

    // Every chain is finished from its digit up to position 14.
    const DigitList d = to_base_w(digest);
    std::array<std::uint64_t, kChainCount> remaining;
    std::array<Bytes32, kChainCount> ends;
    for (std::size_t i = 0; i < kChainCount; ++i) {
        remaining[i] = kChainSteps - d[i];
        std::copy_n(signature.begin() + static_cast<std::ptrdiff_t>(32 * i), 32, ends[i].begin());
    }
    crypto::walk_chains(ends, account_chain_tag(), d, remaining);
    const Bytes32 candidate = crypto::sha3_256({bytes_of(ends)});
    return std::equal(candidate.begin(), candidate.end(), public_key.begin());
}

}  // namespace bnv

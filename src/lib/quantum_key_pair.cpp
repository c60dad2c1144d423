// The hash-chain one-time key pair: derivation, signing and verification.

#include <charconv>

#include "bnv/lib.hpp"
#include "crypto/chain_step.hpp"
#include "crypto/ct_poison.hpp"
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

    // The label is "bnv_priv_chain_" and the chain number in decimal, no padding.
    std::array<char, kChainLabelPrefix.size() + 8> label{};
    std::copy(kChainLabelPrefix.begin(), kChainLabelPrefix.end(), label.begin());
    char* const digits = label.data() + kChainLabelPrefix.size();

    for (std::size_t i = 0; i < kChainCount; ++i) {
        const auto printed = std::to_chars(digits, label.data() + label.size(), i);
        const std::string_view text(label.data(),
                                    static_cast<std::size_t>(printed.ptr - label.data()));
        key.m_private_chains[i] = crypto::hmac_sha3_256(seed, {crypto::as_bytes(text)});
    }
    key.m_has_secrets = true;

    // The chain ends: every start walked through positions 0..14, four chains at a time.
    std::array<Bytes32, kChainCount> ends = key.m_private_chains;
    static const crypto::ChainTag tag(kChainTag);
    crypto::walk_chains(ends, tag, 0, kChainSteps);
    key.m_public_key = crypto::sha3_256(
        {ByteView(reinterpret_cast<const std::uint8_t*>(ends.data()), sizeof ends)});
    crypto::ct_declassify(key.m_public_key.data(), key.m_public_key.size());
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

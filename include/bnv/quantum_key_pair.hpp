#pragma once
// The account key pair: a Winternitz-style one-time hash-chain key with its
// address.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "bnv/bytes.hpp"
#include "bnv/chain.hpp"
#include "bnv/export.hpp"
#include "bnv/secret.hpp"

namespace bnv {

// Hash-chain signature: 67 entries of 32 bytes, chain 0 first.
inline constexpr std::size_t kQuantumSignatureSize = kChainCount * 32;  // 2144
using QuantumSignature = std::array<std::uint8_t, kQuantumSignatureSize>;

// Error text of `sign` on a key pair whose secrets were wiped.
inline constexpr std::string_view kKeyPairWipedError =
    "QuantumKeyPair: the secret chains were wiped; this key pair can no longer sign";

// A Winternitz-style hash-chain signature key (w = 16, 67 chains of 15 steps).
//
// ONE-TIME KEY. A signature reveals chain i walked d_i steps, where d are the
// base-16 digits of the signed digest (to_base_w). Anyone holding two signatures
// over different digests learns, for every chain, the lower of the two positions
// and can walk on from there, so an observer can forge signatures for digests
// whose digits all lie at or above those positions. Sign one digest per key pair;
// nothing here counts or prevents further signatures.
//
// Chain start i is HMAC-SHA3-256(seed, "bnv_priv_chain_<i>") (RFC 2104, decimal
// i); chain end i is chain_hash(start_i, 0, 15); the public key is SHA3-256 of the
// 67 ends in order. The same seed always gives the same key pair.
//
// Move-only: the seed and chain starts live in bnv::Secret, so a copy of them
// cannot be made by accident, and they are wiped by wipe_secrets, by destruction
// and in the source of a move; address and public key stay readable.
// Thread safety: sign only reads; wipe_secrets and moves need exclusive access.
class BNV_API QuantumKeyPair {
public:
    [[nodiscard]] static QuantumKeyPair from_seed(std::span<const std::uint8_t, 32> seed);

    // Entry i is chain_hash(start_i, 0, d_i) for the digits d = to_base_w(digest);
    // a digit 0 reveals the chain start. After wipe_secrets (or a move away) it
    // returns kKeyPairWipedError and signs nothing. Allocates nothing on success.
    [[nodiscard]] std::expected<QuantumSignature, std::string> sign(Digest32View digest) const;

    // True only if `signature` has exactly 2144 bytes and SHA3-256 of the chains
    // finished from it (entry i walked from position d_i up to position 14) equals
    // `public_key`. The length is checked before any hashing.
    [[nodiscard]] static bool verify(Digest32View digest, ByteView signature,
                                     Digest32View public_key) noexcept;

    // Zeroes the seed and all chain starts; private_chains() is empty afterwards.
    void wipe_secrets() noexcept;

    [[nodiscard]] const std::string& address() const noexcept { return m_address; }
    [[nodiscard]] const Bytes32& public_key() const noexcept { return m_public_key; }
    // Secret: a view of the seed (32 zero bytes after wiping).
    [[nodiscard]] std::span<const std::uint8_t, 32> seed() const noexcept { return m_seed.view(); }
    // Secret: the 67 chain starts of 32 bytes each, back to back, chain 0 first
    // (2144 bytes); empty after wiping.
    [[nodiscard]] ByteView private_chains() const noexcept { return m_private_chains.view(); }

private:
    QuantumKeyPair() = default;

    std::string m_address;
    Bytes32 m_public_key{};
    Secret<32> m_seed;
    Secret<> m_private_chains;
};

}  // namespace bnv

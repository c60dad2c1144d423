#pragma once
// An account's stateful many-time signer: per epoch, 16 one-time keys of 67 hash
// chains (Winternitz, w = 16) under a binary hash tree of height 4 whose root is
// the epoch's public key, and the check of its signatures against a root.
//
// The scheme follows the LM-OTS/LMS construction of RFC 8554 (n = 32, w = 4 bits,
// p = 67, ls = 4, height 4) with these departures:
// - every hash is SHA3-256 (FIPS 202), not SHA-256;
// - a chain step hashes value || "brennovale_lms_v2" || BE16(position): no tree
//   identifier I, no leaf or chain number, a 2-byte position, the value first;
// - the digest to sign is the digit source Q itself (no randomiser C, no D_MESG);
// - chain secrets are HMAC-SHA3-256(epoch seed, "leaf_<q>_chain_<i>"), where the
//   epoch seed is SHAKE256(master seed || "bnv_epoch_<e>", 64 bytes);
// - a leaf public key is SHA3-256 of the 67 chain ends alone, a tree leaf is that
//   key itself, and an interior node is SHA3-256(left || right): no I, no node
//   number, no D_PBLC/D_LEAF/D_INTR prefixes, no typecodes;
// - each epoch has its own tree from the same master seed;
// - a signature is a record of hex texts that also carries the leaf public key
//   and the root, and roots and leaf keys are compared as hex text without
//   regard to letter case.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bnv/export.hpp"
#include "bnv/lib.hpp"
#include "bnv/secret.hpp"

// The tree's own hashing functions. They compute the same as the library root's
// chain_hash, sha3_256 and to_base_w, except that this chain_hash hashes the tag
// "brennovale_lms_v2", so a tree chain step can never stand in for an account key
// chain step. They stay separate functions, with the root's shape (spans in, fixed
// arrays out), and forward to the one implementation of each hash.
namespace bnv::lms {

// The 17-byte domain tag of tree chain steps.
inline constexpr std::string_view kTreeChainTag = "brennovale_lms_v2";

// Walks `steps` steps of a tree chain from position `start`:
// x <- SHA3-256(x || "brennovale_lms_v2" || BE16(i)) for i = start .. start+steps-1.
// Positions are absolute, so a chain can be walked in pieces; only the low 16 bits
// of a position are hashed. With steps = 0 the value comes back unchanged.
[[nodiscard]] BNV_API Bytes32 chain_hash(Digest32View value, std::uint64_t start,
                                         std::uint64_t steps) noexcept;

// SHA3-256 (FIPS 202) of `data`, no tag, no prefix.
[[nodiscard]] BNV_API Bytes32 sha3_256(ByteView data) noexcept;

// The longest SHAKE256 output shake256 makes, in bytes (16 MiB). A longer request
// is refused rather than attempted: it would only exhaust memory.
inline constexpr std::size_t kShakeMaxOutputLength = std::size_t{1} << 24;
inline constexpr std::string_view kShakeOutputLengthError =
    "SHAKE256 output length must not exceed 16777216 bytes";

// The first `out_len` bytes of SHAKE256 (FIPS 202) over `data`; a shorter request
// is a prefix of a longer one, and 0 gives an empty result. A length above
// kShakeMaxOutputLength is refused with kShakeOutputLengthError.
[[nodiscard]] BNV_API std::expected<Bytes, std::string> shake256(ByteView data,
                                                                 std::size_t out_len);

// The 67 base-16 digits of a digest: its 64 nibbles, high nibble first, then the
// checksum 960 - sum as three nibbles, most significant first. This is RFC 8554's
// coef(Q || Cksm(Q), i, 4) for i = 0 .. 66 with ls = 4.
[[nodiscard]] BNV_API DigitList to_base_w(Digest32View digest) noexcept;

}  // namespace bnv::lms

namespace bnv {

inline constexpr std::uint64_t kTreeLeavesPerEpoch = 16;
inline constexpr std::size_t kTreeHeight = 4;
inline constexpr std::size_t kTreeLevelCount = kTreeHeight + 1;  // 16, 8, 4, 2, 1 nodes
inline constexpr std::size_t kTreeMasterSeedSize = 64;

// The error texts of sign_digest.
inline constexpr std::string_view kEpochCapacityExhaustedError =
    "Current epoch capacity exhausted. Ratchet to next epoch.";
inline constexpr std::string_view kTreeSecretsWipedError =
    "Tree secrets have been wiped. Rebuild the tree from its master seed to sign.";

// One tree signature. Every value is hex text: sign_digest writes lower-case,
// 64 digits per 32-byte value, no prefix; verify_signature reads either case.
struct StatefulSignature {
    std::vector<std::string> chain_values;  // 67: chain i walked digit[i] steps from its start
    std::vector<std::string> auth_path;     // 4: sibling at each level, leaf level first
    std::string leaf_public_key;            // the signing leaf's public key
    std::string root_hex;                   // the signer's root; verification ignores it
    std::uint64_t epoch = 0;                // the signer's epoch; verification ignores it
    std::uint64_t leaf_index = 0;           // 0 .. 15

    friend bool operator==(const StatefulSignature&, const StatefulSignature&) = default;
};

// One epoch's tree, built in full by create(). Only next_leaf_index changes after
// that, by one per signature.
//
// The tree holds secrets (master seed, epoch seed, chain starts) in bnv::Secret:
// it cannot be copied; a move leaves the source wiped, and destruction wipes as
// wipe_secrets() does. It has no lock: give one signer exclusive access at a time, or two
// signatures could use the same leaf, and a leaf that signs two different digests
// lets an observer forge. A caller that keeps the counter elsewhere must store the
// advanced counter before releasing a signature.
class BNV_API AccountChainStatefulHashTree {
public:
    // The 67 secret chain starts of one leaf, 32 bytes each, back to back.
    static constexpr std::size_t kLeafSecretsSize = kChainCount * 32;

    // Derives the whole tree of `epoch` from `master_seed` (copied; the caller's
    // bytes are not changed): epoch seed, chain secrets, chain ends, leaf public
    // keys, tree levels, root and public identity. Signing starts at leaf
    // `next_leaf_index`; 16 or more gives a tree that refuses every signature.
    // Never fails.
    [[nodiscard]] static AccountChainStatefulHashTree create(
        std::span<const std::uint8_t, kTreeMasterSeedSize> master_seed, std::uint64_t epoch,
        std::uint64_t next_leaf_index);

    // Overwrites the master seed, then the epoch seed, then every chain start with
    // zeros (stores that are not optimised away), and empties leaf_secrets(). The
    // public values and the counter stay. May be called any number of times.
    void wipe_secrets() noexcept;

    // Signs `digest` with leaf next_leaf_index() and advances the counter by one
    // before handing the signature back. Errors, which change nothing:
    // kEpochCapacityExhaustedError when next_leaf_index() >= leaves_per_epoch();
    // kTreeSecretsWipedError when the chain starts are gone (after wipe_secrets() or a
    // move).
    [[nodiscard]] std::expected<StatefulSignature, std::string> sign_digest(Digest32View digest);

    // True only if the signature's 67 chain values, finished from their digits of
    // `digest` to position 14, hash to its leaf_public_key (hex, either case, no
    // prefix), and the climb from that key through every auth_path entry, sibling
    // side taken from the low bits of leaf_index (1: sibling on the left), ends at
    // `expected_root`: hex compared without regard to case after every leading
    // "0x" is removed. The signature's root_hex and epoch are not consulted. Any
    // malformed value (wrong count, odd length, non-hex, not 32 bytes) is false.
    [[nodiscard]] static bool verify_signature(Digest32View digest,
                                               const StatefulSignature& signature,
                                               std::string_view expected_root) noexcept;

    // "0xBNV_" followed by the 64 lower-case hex digits of root(): 70 characters.
    [[nodiscard]] const std::string& public_identity() const noexcept { return m_public_identity; }
    [[nodiscard]] const Bytes32& root() const noexcept { return m_root; }
    [[nodiscard]] std::uint64_t epoch() const noexcept { return m_epoch; }
    [[nodiscard]] std::uint64_t next_leaf_index() const noexcept { return m_next_leaf_index; }
    [[nodiscard]] std::uint64_t leaves_per_epoch() const noexcept { return m_leaves_per_epoch; }
    [[nodiscard]] const std::array<Bytes32, kTreeLeavesPerEpoch>& leaf_public_keys()
        const noexcept {
        return m_leaf_public_keys;
    }
    // The nodes of one level, leaves first: level 0 holds a copy of the 16 leaf
    // public keys, level 4 the root alone. Empty for level >= kTreeLevelCount.
    [[nodiscard]] std::span<const Bytes32> tree_level(std::size_t level) const noexcept;

    // The secret fields, read-only, for their owner (for example to check a wipe).
    // Never print or log them.
    [[nodiscard]] std::span<const std::uint8_t, kTreeMasterSeedSize> master_seed() const noexcept {
        return m_master_seed.view();
    }
    [[nodiscard]] std::span<const std::uint8_t, 64> epoch_seed() const noexcept {
        return m_epoch_seed.view();
    }
    // The chain starts of the 16 leaves, kLeafSecretsSize bytes per leaf, leaf 0
    // first; empty once wiped.
    [[nodiscard]] ByteView leaf_secrets() const noexcept { return m_leaf_secrets.view(); }

private:
    AccountChainStatefulHashTree() = default;

    std::string m_public_identity;
    Secret<> m_leaf_secrets;  // one allocation, never copied
    std::array<Bytes32, kTreeLeavesPerEpoch> m_leaf_public_keys{};
    std::array<Bytes32, 2 * kTreeLeavesPerEpoch - 1> m_tree_nodes{};  // levels back to back
    Secret<kTreeMasterSeedSize> m_master_seed;
    Secret<64> m_epoch_seed;
    std::uint64_t m_epoch = 0;
    std::uint64_t m_next_leaf_index = 0;
    std::uint64_t m_leaves_per_epoch = kTreeLeavesPerEpoch;
    Bytes32 m_root{};
};

}  // namespace bnv

#include "bnv/stateful_hash_tree.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "common/chain_step.hpp"
#include "common/chain_tags.hpp"
#include "common/text_rules.hpp"
#include "crypto/keccak/lane_hashes.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto/secure_wipe.hpp"
#include "lib/hex.hpp"

namespace bnv {

namespace {

using LeafValues = std::array<std::uint8_t, AccountChainStatefulHashTree::kLeafSecretsSize>;

// Where each level starts in the node array: 16 + 8 + 4 + 2 + 1 = 31 nodes.
constexpr std::array<std::size_t, kTreeLevelCount + 1> kLevelStart{0, 16, 24, 28, 30, 31};

// A short ASCII label built without allocation: "bnv_epoch_<e>" needs at most
// 10 + 20 characters, "leaf_<q>_chain_<i>" at most 5 + 2 + 7 + 2.
class Label {
public:
    Label& text(std::string_view part) noexcept {
        std::copy(part.begin(), part.end(), m_chars.data() + m_size);
        m_size += part.size();
        return *this;
    }
    Label& number(std::uint64_t value) noexcept {
        const auto result =
            std::to_chars(m_chars.data() + m_size, m_chars.data() + m_chars.size(), value);
        m_size = static_cast<std::size_t>(result.ptr - m_chars.data());
        return *this;
    }
    [[nodiscard]] ByteView bytes() const noexcept {
        return crypto::as_bytes(std::string_view(m_chars.data(), m_size));
    }

private:
    std::array<char, 48> m_chars{};
    std::size_t m_size = 0;
};

}  // namespace

AccountChainStatefulHashTree AccountChainStatefulHashTree::create(
    std::span<const std::uint8_t, kTreeMasterSeedSize> master_seed, std::uint64_t epoch,
    std::uint64_t next_leaf_index) {
    AccountChainStatefulHashTree tree;
    tree.m_master_seed = Secret<kTreeMasterSeedSize>(master_seed);
    tree.m_epoch = epoch;
    tree.m_next_leaf_index = next_leaf_index;

    // Epoch seed: SHAKE256(master seed || "bnv_epoch_<epoch>"), 64 bytes, written
    // straight into the tree so that no copy of it is left behind.
    Label epoch_label;
    epoch_label.text("bnv_epoch_").number(epoch);
    crypto::shake256({tree.m_master_seed.view(), epoch_label.bytes()}, tree.m_epoch_seed.mut());

    // Chain secrets: HMAC-SHA3-256(epoch seed, "leaf_<q>_chain_<i>"), the epoch
    // seed's pads absorbed once and the MACs run in lanes, a leaf at a time.
    const crypto::HmacSha3_256Key chain_key(tree.m_epoch_seed.view());
    tree.m_leaf_secrets = Secret<>(kTreeLeavesPerEpoch * kLeafSecretsSize);
    for (std::uint64_t q = 0; q < kTreeLeavesPerEpoch; ++q) {
        std::array<Label, kChainCount> labels;
        std::array<ByteView, kChainCount> messages;
        for (std::size_t i = 0; i < kChainCount; ++i)
            messages[i] = labels[i].text("leaf_").number(q).text("_chain_").number(i).bytes();
        crypto::hmac_sha3_256_many(
            chain_key, messages,
            tree.m_leaf_secrets.mut().subspan(q * kLeafSecretsSize, kLeafSecretsSize));
    }

    // The leaf public keys hash the 67 chain ends of their leaf (each secret walked
    // through positions 0..14) in chain order; once walked they are public. All
    // 16 x 67 chains go through one scheduler run, and the 16 leaf keys are hashed
    // side by side.
    const ByteView secrets = tree.m_leaf_secrets.view();
    std::vector<std::uint8_t> ends(secrets.begin(), secrets.end());
    crypto::walk_chains(ends, chain_tags::kTree, 0, crypto::kChainSteps);
    std::array<const std::uint8_t*, kTreeLeavesPerEpoch> leaf_inputs;
    std::array<std::uint8_t*, kTreeLeavesPerEpoch> leaf_outputs;
    for (std::size_t q = 0; q < kTreeLeavesPerEpoch; ++q) {
        leaf_inputs[q] = ends.data() + q * kLeafSecretsSize;
        leaf_outputs[q] = tree.m_leaf_public_keys[q].data();
    }
    crypto::sha3_256_many(leaf_inputs, kLeafSecretsSize, leaf_outputs);

    // Level 0 is a copy of the leaf keys; node j of each level above is
    // SHA3-256(node 2j || node 2j + 1) of the level below, the level's nodes side by
    // side (each pair is 64 adjacent bytes of the node array).
    std::copy(tree.m_leaf_public_keys.begin(), tree.m_leaf_public_keys.end(),
              tree.m_tree_nodes.begin());
    for (std::size_t level = 1; level < kTreeLevelCount; ++level) {
        const std::size_t below = kLevelStart[level - 1];
        const std::size_t count = kLevelStart[level + 1] - kLevelStart[level];
        std::array<const std::uint8_t*, kTreeLeavesPerEpoch / 2> pairs;
        std::array<std::uint8_t*, kTreeLeavesPerEpoch / 2> parents;
        for (std::size_t j = 0; j < count; ++j) {
            pairs[j] = tree.m_tree_nodes[below + 2 * j].data();
            parents[j] = tree.m_tree_nodes[kLevelStart[level] + j].data();
        }
        crypto::sha3_256_many(std::span(pairs).first(count), 64, std::span(parents).first(count));
    }
    tree.m_root = tree.m_tree_nodes[kLevelStart[kTreeHeight]];
    tree.m_public_identity = std::string(kAddressPrefix) + crypto::to_hex(tree.m_root);
    return tree;
}

void AccountChainStatefulHashTree::wipe_secrets() noexcept {
    m_master_seed.wipe();
    m_epoch_seed.wipe();
    m_leaf_secrets.wipe();
}

std::span<const Bytes32> AccountChainStatefulHashTree::tree_level(
    std::size_t level) const noexcept {
    if (level >= kTreeLevelCount) return {};
    return std::span<const Bytes32>(m_tree_nodes)
        .subspan(kLevelStart[level], kLevelStart[level + 1] - kLevelStart[level]);
}

std::expected<StatefulSignature, std::string> AccountChainStatefulHashTree::sign_digest(
    Digest32View digest) {
    const std::uint64_t q = m_next_leaf_index;
    if (q >= m_leaves_per_epoch) return std::unexpected(std::string(kEpochCapacityExhaustedError));
    // A wiped tree still has a counter below capacity but no chain starts: refuse
    // rather than sign with zeros.
    if (m_leaf_secrets.empty()) return std::unexpected(std::string(kTreeSecretsWipedError));

    const DigitList digits = lms::to_base_w(digest);
    const ByteView secrets = m_leaf_secrets.view().subspan(q * kLeafSecretsSize, kLeafSecretsSize);

    // Chain i walked digit i steps from its start: a digit of 0 reveals the start
    // itself, a digit of 15 the chain end. Once walked the values are public.
    static constexpr std::array<std::uint64_t, kChainCount> kFromStart{};
    LeafValues walked;
    std::copy(secrets.begin(), secrets.end(), walked.begin());
    crypto::walk_chains(walked, chain_tags::kTree, kFromStart, digits);
    StatefulSignature signature;
    signature.chain_values.reserve(kChainCount);
    for (std::size_t i = 0; i < kChainCount; ++i)
        signature.chain_values.push_back(crypto::to_hex(ByteView(walked).subspan(32 * i, 32)));

    // Siblings from the leaf level up to the level below the root.
    signature.auth_path.reserve(kTreeHeight);
    std::size_t node = static_cast<std::size_t>(q);
    for (std::size_t level = 0; level < kTreeHeight; ++level) {
        signature.auth_path.push_back(crypto::to_hex(tree_level(level)[node ^ 1]));
        node >>= 1;
    }
    signature.leaf_public_key = crypto::to_hex(m_leaf_public_keys[q]);
    signature.root_hex = crypto::to_hex(m_root);
    signature.epoch = m_epoch;
    signature.leaf_index = q;

    // Everything that can fail is done: the leaf is marked used before the
    // signature leaves the tree, and nothing after this point can fail.
    m_next_leaf_index = q + 1;
    return signature;
}

bool AccountChainStatefulHashTree::verify_signature(Digest32View digest,
                                                    const StatefulSignature& signature,
                                                    std::string_view expected_root) noexcept {
    if (signature.chain_values.size() != kChainCount) return false;
    const DigitList digits = lms::to_base_w(digest);

    // Finish every chain from its digit up to position 14 and hash the ends.
    LeafValues ends;
    std::array<std::uint64_t, kChainCount> remaining;
    for (std::size_t i = 0; i < kChainCount; ++i) {
        if (!crypto::from_hex_into(signature.chain_values[i], std::span(ends).subspan(32 * i, 32)))
            return false;
        remaining[i] = crypto::kChainSteps - digits[i];
    }
    crypto::walk_chains(ends, chain_tags::kTree, digits, remaining);
    Bytes32 node = crypto::sha3_256({ends});

    // The signature's own leaf key is compared first; it takes no prefix.
    if (!equal_ignoring_ascii_case(crypto::HexText<32>(node).view(), signature.leaf_public_key))
        return false;

    // Bit k of the leaf index says on which side the level-k sibling goes; this is
    // the parity of RFC 8554's node number 16 + q at each level.
    std::uint64_t bits = signature.leaf_index;
    for (const std::string& entry : signature.auth_path) {
        Bytes32 sibling;
        if (!crypto::from_hex_into(entry, sibling)) return false;
        node =
            (bits & 1) != 0 ? crypto::sha3_256({sibling, node}) : crypto::sha3_256({node, sibling});
        bits >>= 1;
    }
    return hex_text_matches(crypto::HexText<32>(node).view(), expected_root);
}

}  // namespace bnv

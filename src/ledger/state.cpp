// The state tree: a sparse Merkle tree over SHA3-256 with 256-bit keys, in which
// an empty subtree is 32 zero bytes, a subtree holding one leaf is that leaf's
// hash wherever it stands, and a subtree holding two or more is
// SHA3-256(0x01 || left || right). The root depends on the set of leaves alone.
#include <algorithm>
#include <utility>

#include "bnv/codec.hpp"
#include "bnv/hash.hpp"
#include "ledger/state_access.hpp"

namespace bnv {

namespace ledger {

namespace {

constexpr std::string_view kAccountKeyTag = "bnv_state_account";
constexpr std::string_view kValidatorKeyTag = "bnv_state_validator";
constexpr Bytes32 kEmpty{};

struct Leaf {
    Bytes32 key;
    Bytes32 hash;
};

bool key_bit(const Bytes32& key, std::size_t depth) noexcept {
    return ((static_cast<unsigned>(key[depth / 8]) >> (7 - depth % 8)) & 1U) != 0;
}

Bytes32 node_hash(const Bytes32& left, const Bytes32& right) {
    const std::uint8_t tag = 0x01;
    Sha3_256 hash;
    hash.update(ByteView(&tag, 1)).update(left).update(right);
    return hash.finish();
}

// The first leaf of [first, last) whose key has bit `depth` set.
const Leaf* split(const Leaf* first, const Leaf* last, std::size_t depth) {
    return std::partition_point(first, last,
                                [depth](const Leaf& leaf) { return !key_bit(leaf.key, depth); });
}

Bytes32 subtree_root(const Leaf* first, const Leaf* last, std::size_t depth) {
    const auto count = last - first;
    if (count == 0) return kEmpty;
    if (count == 1) return first->hash;
    // Keys are distinct SHA3-256 digests, so two of them part before depth 256.
    if (depth >= 256) return node_hash(first->hash, subtree_root(first + 1, last, depth));
    const Leaf* middle = split(first, last, depth);
    return node_hash(subtree_root(first, middle, depth + 1), subtree_root(middle, last, depth + 1));
}

std::vector<Leaf> sorted_leaves(const LedgerState& state) {
    std::vector<Leaf> leaves;
    leaves.reserve(state.accounts().size() + state.validators().size());
    for (const auto& [address, account] : state.accounts()) {
        const Bytes32 key = account_key(address);
        leaves.push_back({key, leaf_hash(key, account_value(account))});
    }
    for (const auto& [address, validator] : state.validators()) {
        const Bytes32 key = validator_key(address);
        leaves.push_back({key, leaf_hash(key, validator_value(validator))});
    }
    std::sort(leaves.begin(), leaves.end(),
              [](const Leaf& a, const Leaf& b) { return a.key < b.key; });
    return leaves;
}

Bytes32 tagged_key(std::string_view tag, std::string_view address) {
    Sha3_256 hash;
    hash.update(text_bytes(tag)).update(text_bytes(address));
    return hash.finish();
}

}  // namespace

Bytes32 account_key(std::string_view address) { return tagged_key(kAccountKeyTag, address); }
Bytes32 validator_key(std::string_view address) { return tagged_key(kValidatorKeyTag, address); }

Bytes account_value(const Account& account) {
    Writer w;
    w.u64(account.balance).u64(account.nonce);
    return std::move(w).take();
}

Bytes validator_value(const ValidatorInfo& validator) {
    Writer w;
    w.u64(validator.stake).fixed(sha3_256(validator.public_key));
    return std::move(w).take();
}

Bytes32 leaf_hash(const Bytes32& key, ByteView value) {
    const std::uint8_t tag = 0x00;
    Sha3_256 hash;
    hash.update(ByteView(&tag, 1)).update(key).update(value);
    return hash.finish();
}

}  // namespace ledger

Account LedgerState::account(std::string_view address) const {
    const auto it = m_accounts.find(std::string(address));
    return it == m_accounts.end() ? Account{} : it->second;
}

ValidatorStakeMap LedgerState::stake_map() const {
    ValidatorStakeMap stakes;
    for (const auto& [address, validator] : m_validators)
        stakes.emplace(address, units_to_bnv(validator.stake));
    return stakes;
}

const Bytes* LedgerState::validator_key(std::string_view address) const {
    const auto it = m_validators.find(std::string(address));
    return it == m_validators.end() ? nullptr : &it->second.public_key;
}

Bytes32 LedgerState::state_root() const {
    const std::vector<ledger::Leaf> leaves = ledger::sorted_leaves(*this);
    return ledger::subtree_root(leaves.data(), leaves.data() + leaves.size(), 0);
}

AccountProof LedgerState::prove_account(std::string_view address) const {
    AccountProof proof;
    proof.address = std::string(address);
    const Bytes32 key = ledger::account_key(address);
    const std::vector<ledger::Leaf> leaves = ledger::sorted_leaves(*this);
    const ledger::Leaf* first = leaves.data();
    const ledger::Leaf* last = leaves.data() + leaves.size();
    for (std::size_t depth = 0; last - first > 1 && depth < 256; ++depth) {
        const ledger::Leaf* middle = ledger::split(first, last, depth);
        if (ledger::key_bit(key, depth)) {
            proof.siblings.push_back(ledger::subtree_root(first, middle, depth + 1));
            first = middle;
        } else {
            proof.siblings.push_back(ledger::subtree_root(middle, last, depth + 1));
            last = middle;
        }
    }
    if (last - first == 1) {
        if (first->key == key) {
            proof.account = account(address);
        } else {
            // Another entry holds the path: name it by its key and value.
            for (const auto& [other, acct] : m_accounts)
                if (ledger::account_key(other) == first->key)
                    proof.other_leaf = {first->key, ledger::account_value(acct)};
            for (const auto& [other, validator] : m_validators)
                if (ledger::validator_key(other) == first->key)
                    proof.other_leaf = {first->key, ledger::validator_value(validator)};
        }
    }
    return proof;
}

bool AccountProof::verify(const Bytes32& root) const {
    if (siblings.size() > 256) return false;
    const Bytes32 key = ledger::account_key(address);
    const std::size_t depth = siblings.size();
    Bytes32 node{};
    if (account) {
        if (other_leaf) return false;
        node = ledger::leaf_hash(key, ledger::account_value(*account));
    } else if (other_leaf) {
        const Bytes32& other = other_leaf->first;
        if (other == key) return false;
        for (std::size_t d = 0; d < depth; ++d)
            if (ledger::key_bit(other, d) != ledger::key_bit(key, d)) return false;
        node = ledger::leaf_hash(other, other_leaf->second);
    }
    for (std::size_t d = depth; d-- > 0;) {
        node = ledger::key_bit(key, d) ? ledger::node_hash(siblings[d], node)
                                       : ledger::node_hash(node, siblings[d]);
    }
    return node == root;
}

}  // namespace bnv

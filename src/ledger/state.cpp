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

// Neither tag is a prefix of the other, so tag and address can be joined without a separator and
// an account's input never equals a validator's.
constexpr std::string_view kAccountKeyTag = "bnv_state_account";
constexpr std::string_view kValidatorKeyTag = "bnv_state_validator";
constexpr Bytes32 kEmpty{};

struct Leaf {
    Bytes32 key;
    Bytes32 hash;
};

// Bit 0 is the top bit of byte 0, so reading bits by rising depth follows the byte order of the
// keys. Depth 10 reads byte 1 shifted right by 5. The depth must stay below 256.
bool key_bit(const Bytes32& key, std::size_t depth) noexcept {
    return ((static_cast<unsigned>(key[depth / 8]) >> (7 - depth % 8)) & 1U) != 0;
}

// The leading 0x01 differs from the 0x00 of leaf_hash, so the bytes hashed for an inner node are
// never also those of a leaf.
Bytes32 node_hash(const Bytes32& left, const Bytes32& right) {
    const std::uint8_t tag = 0x01;
    Sha3_256 hash;
    hash.update(ByteView(&tag, 1)).update(left).update(right);
    return hash.finish();
}

// The first leaf of [first, last) whose key has bit `depth` set.
const Leaf* split(const Leaf* first, const Leaf* last, std::size_t depth) {
    // The binary search needs leaves sorted by key that agree on their first `depth` bits: then
    // those with a 0 bit all come before those with a 1 bit. If no leaf has the bit set, the
    // result is `last`.
    return std::partition_point(first, last,
                                [depth](const Leaf& leaf) { return !key_bit(leaf.key, depth); });
}

// The range must be sorted and its keys must share their first `depth` bits. Take two leaves a and
// b whose keys start with bits 00 and 01: depth 0 puts both on the left, depth 1 parts them, and
// the root is node_hash(node_hash(a, b), kEmpty).
Bytes32 subtree_root(const Leaf* first, const Leaf* last, std::size_t depth) {
    const auto count = last - first;
    if (count == 0) return kEmpty;
    // A lone leaf ends the descent at once, so the recursion goes only as deep as keys share bits.
    if (count == 1) return first->hash;
    // Keys are distinct SHA3-256 digests, so two of them part before depth 256.
    if (depth >= 256) return node_hash(first->hash, subtree_root(first + 1, last, depth));
    const Leaf* middle = split(first, last, depth);
    return node_hash(subtree_root(first, middle, depth + 1), subtree_root(middle, last, depth + 1));
}

// Accounts and validators go into one list, since they share one tree. The maps are ordered by
// address, not by hashed key, so the list has to be sorted before split can search it. It is built
// anew on each call.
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

// Hashing the public key gives the value a fixed 40 bytes, 8 for the stake and 32 for the digest,
// whatever the key's length.
Bytes validator_value(const ValidatorInfo& validator) {
    Writer w;
    w.u64(validator.stake).fixed(sha3_256(validator.public_key));
    return std::move(w).take();
}

// The key is part of the hash because a leaf may stand at any depth, where its position alone does
// not fix the whole key.
Bytes32 leaf_hash(const Bytes32& key, ByteView value) {
    const std::uint8_t tag = 0x00;
    Sha3_256 hash;
    hash.update(ByteView(&tag, 1)).update(key).update(value);
    return hash.finish();
}

}  // namespace ledger

// An unknown address gives a default Account, which the caller cannot tell from a stored entry
// with the same contents.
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

// Returns the validator's public key, unlike ledger::validator_key, which computes a tree key. The
// pointer leads into the map, so it is good only while that entry exists; it is null for an
// unknown address.
const Bytes* LedgerState::validator_key(std::string_view address) const {
    const auto it = m_validators.find(std::string(address));
    return it == m_validators.end() ? nullptr : &it->second.public_key;
}

// With no entries the root is 32 zero bytes, and with one it is that entry's leaf hash.
Bytes32 LedgerState::state_root() const {
    const std::vector<ledger::Leaf> leaves = ledger::sorted_leaves(*this);
    return ledger::subtree_root(leaves.data(), leaves.data() + leaves.size(), 0);
}

// Follows the splits of subtree_root down the path of the account's key and records the root of
// the other half at each depth. The path ends at the account's own leaf, at another entry's leaf,
// or at an empty subtree; the last two prove absence.
AccountProof LedgerState::prove_account(std::string_view address) const {
    AccountProof proof;
    proof.address = std::string(address);
    const Bytes32 key = ledger::account_key(address);
    const std::vector<ledger::Leaf> leaves = ledger::sorted_leaves(*this);
    const ledger::Leaf* first = leaves.data();
    const ledger::Leaf* last = leaves.data() + leaves.size();
    // With keys starting 00 and 01 and a wanted key starting 1, depth 0 records the root of the
    // left pair and leaves an empty range, so the proof has one sibling.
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
    // An empty range sets neither account nor other_leaf, which verify reads as an empty subtree.
    if (last - first == 1) {
        if (first->key == key) {
            proof.account = account(address);
        } else {
            // Another entry holds the path: name it by its key and value.
            for (const auto& [other, acct] : m_accounts)
                if (ledger::account_key(other) == first->key)
                    proof.other_leaf = {first->key, ledger::account_value(acct)};
            // The leaf in the way may be a validator's, as both kinds share the tree.
            for (const auto& [other, validator] : m_validators)
                if (ledger::validator_key(other) == first->key)
                    proof.other_leaf = {first->key, ledger::validator_value(validator)};
        }
    }
    return proof;
}

// Rebuilds the root from the address and the proof alone, starting from the claimed end of the
// path: the account's leaf, another leaf, or the empty node.
bool AccountProof::verify(const Bytes32& root) const {
    // Keys have 256 bits, so a longer path would make key_bit read past the key.
    if (siblings.size() > 256) return false;
    const Bytes32 key = ledger::account_key(address);
    const std::size_t depth = siblings.size();
    Bytes32 node{};
    if (account) {
        if (other_leaf) return false;
        node = ledger::leaf_hash(key, ledger::account_value(*account));
    } else if (other_leaf) {
        const Bytes32& other = other_leaf->first;
        // A leaf under the wanted key would show that the account exists, so it cannot prove
        // absence.
        if (other == key) return false;
        // The other leaf must share the path's bits, or it would not stand where the wanted key
        // leads.
        for (std::size_t d = 0; d < depth; ++d)
            if (ledger::key_bit(other, d) != ledger::key_bit(key, d)) return false;
        node = ledger::leaf_hash(other, other_leaf->second);
    }
    // siblings[0] belongs just below the root, so hashing runs from the last sibling back. A 1 bit
    // means the path went right and the sibling is on the left.
    for (std::size_t d = depth; d-- > 0;) {
        node = ledger::key_bit(key, d) ? ledger::node_hash(siblings[d], node)
                                       : ledger::node_hash(node, siblings[d]);
    }
    return node == root;
}

// ---------------------------------------------------------------------------
// Encoding

namespace {

// The fewest bytes an entry takes: a length-prefixed canonical address then two
// BE64 (an account), or a BE64 and a length (a validator).
constexpr std::size_t kMinAccountEntry = 4 + 46 + 8 + 8;
// Reader::count divides the bytes left by this minimum of 62: with 130 left, a claim of three
// validators is refused before any is read.
constexpr std::size_t kMinValidatorEntry = 4 + 46 + 8 + 4;

// The next address of a map: canonical and above the one before it (`previous`
// is empty before the first).
std::expected<std::string, std::string> read_address(Reader& r, const std::string& previous,
                                                     std::string_view what) {
    auto address = r.text(kMaxAddressSize, what);
    if (!address) return std::unexpected(std::move(address.error()));
    if (!is_canonical_address(*address))
        return std::unexpected(std::string(what) + ": address is not canonical");
    // Strictly rising order refuses duplicates and leaves a set of addresses only one accepted
    // order.
    if (!previous.empty() && !(previous < *address))
        return std::unexpected(std::string(what) + ": addresses out of order or repeated");
    return address;
}

}  // namespace

// The maps iterate in ascending address order, which is the order decode demands.
Bytes LedgerState::encode() const {
    Writer w;
    w.u8(kLedgerStateVersion).u32(static_cast<std::uint32_t>(m_accounts.size()));
    for (const auto& [address, account] : m_accounts)
        w.text(address).u64(account.balance).u64(account.nonce);
    w.u32(static_cast<std::uint32_t>(m_validators.size()));
    for (const auto& [address, validator] : m_validators)
        w.text(address).u64(validator.stake).bytes(validator.public_key);
    return std::move(w).take();
}

std::expected<LedgerState, std::string> LedgerState::decode(ByteView bytes) {
    Reader r(bytes);
    auto version = r.u8("state version");
    if (!version) return std::unexpected(std::move(version.error()));
    if (*version != kLedgerStateVersion) return std::unexpected("state version: unknown version");
    LedgerState state;
    auto accounts = r.count(kMaxStateEntries, kMinAccountEntry, "accounts");
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    std::string previous;
    for (std::size_t i = 0; i < *accounts; ++i) {
        auto address = read_address(r, previous, "account address");
        if (!address) return std::unexpected(std::move(address.error()));
        auto balance = r.u64("account balance");
        if (!balance) return std::unexpected(std::move(balance.error()));
        auto nonce = r.u64("account nonce");
        if (!nonce) return std::unexpected(std::move(nonce.error()));
        // Copied before the address is moved into the map below, as the next entry is compared
        // with it.
        previous = *address;
        // Addresses arrive in rising order, so the end is the right hint and spares a search.
        state.m_accounts.emplace_hint(state.m_accounts.end(), std::move(*address),
                                      Account{*balance, *nonce});
    }
    auto validators = r.count(kMaxStateEntries, kMinValidatorEntry, "validators");
    if (!validators) return std::unexpected(std::move(validators.error()));
    // The validators have an order of their own, and an address may appear in both maps.
    previous.clear();
    for (std::size_t i = 0; i < *validators; ++i) {
        auto address = read_address(r, previous, "validator address");
        if (!address) return std::unexpected(std::move(address.error()));
        auto stake = r.u64("validator stake");
        if (!stake) return std::unexpected(std::move(stake.error()));
        auto key = r.bytes(kMaxPublicKeySize, "validator key");
        if (!key) return std::unexpected(std::move(key.error()));
        previous = *address;
        state.m_validators.emplace_hint(state.m_validators.end(), std::move(*address),
                                        ValidatorInfo{*stake, std::move(*key)});
    }
    if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
    return state;
}

}  // namespace bnv

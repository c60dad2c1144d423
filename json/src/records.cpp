// The records' JSON forms: one reader and one writer per record, fields in the
// order the library declares them.

#include <string>

#include "bnv/json.hpp"

namespace bnv::json {

namespace {

// Ties a suite to its JSON name. One table serves reading and writing, so the two directions
// cannot drift apart.
struct SuiteName {
    QuantumSignatureSuite suite;
    std::string_view name;
};

// A suite added here is at once readable and writable, but the names listed in the "unknown suite"
// message are separate text and need the same edit.
constexpr SuiteName kSuiteNames[] = {
    {QuantumSignatureSuite::Winternitz, "Winternitz"},
    {QuantumSignatureSuite::SlhDsa, "SlhDsa"},
    {QuantumSignatureSuite::MlDsa, "MlDsa"},
    {QuantumSignatureSuite::Lms, "Lms"},
};

// Ends the read by throwing, so the code after a failed check can rely on what was checked.
[[noreturn]] void fail(const std::string& path, std::string_view problem) {
    throw InputError(path + ": " + std::string(problem));
}

// The root of a tree of height 4 over `leaves`, as the account tree builds it.
Bytes32 merkle_root(const std::array<Bytes32, kTreeLeavesPerEpoch>& leaves) {
    // Works on a copy, because the rounds below overwrite the nodes in place and the caller's
    // leaves must stay as they are.
    std::array<Bytes32, kTreeLeavesPerEpoch> level = leaves;
    // Each round halves the row: 16 leaves become 8 nodes, then 4, 2 and 1, which takes 15 hashes.
    // The leaf count must be a power of two, since an odd width would drop its last node.
    for (std::size_t width = kTreeLeavesPerEpoch; width > 1; width /= 2) {
        for (std::size_t i = 0; i < width / 2; ++i) {
            // Left child in bytes 0 to 31, right child in bytes 32 to 63. Swapping them would give
            // a different root.
            std::array<std::uint8_t, 64> pair;
            std::copy(level[2 * i].begin(), level[2 * i].end(), pair.begin());
            std::copy(level[2 * i + 1].begin(), level[2 * i + 1].end(), pair.begin() + 32);
            // Overwriting is harmless: parent i replaces slot i, while later parents read from
            // slot 2i + 2 onwards. For i = 1, slots 2 and 3 are read and slot 1 is written.
            level[i] = lms::sha3_256(pair);
        }
    }
    return level[0];
}

}  // namespace

// Takes just the address and the public key out of the pair, so the secret part never reaches a
// writer.
KeyPairPublic public_parts(const QuantumKeyPair& key_pair) {
    return {key_pair.address(), key_pair.public_key()};
}

TreePublic public_parts(const AccountChainStatefulHashTree& tree) {
    // The values are matched by position, so their order must follow the fields of TreePublic.
    // Epoch, next leaf index and leaf count are all numbers, and swapping two of them could go
    // unnoticed by the compiler.
    return {tree.public_identity(),
            tree.root(),
            tree.epoch(),
            tree.next_leaf_index(),
            tree.leaves_per_epoch(),
            tree.leaf_public_keys()};
}

QuantumSignatureSuite Codec<QuantumSignatureSuite>::read(const Document& value,
                                                         const std::string& path) {
    const std::string name = json::read<std::string>(value, path);
    for (const auto& entry : kSuiteNames) {
        // An exact match, including case. An unknown name is echoed through quoted_excerpt, which
        // cuts it after at most 40 bytes.
        if (entry.name == name) return entry.suite;
    }
    fail(path, "unknown suite " + quoted_excerpt(name) + " (Winternitz, SlhDsa, MlDsa or Lms)");
}

Json Codec<QuantumSignatureSuite>::write(QuantumSignatureSuite value) {
    // A suite missing from the table is written as a bare number, which read will not turn back
    // into a suite because it looks for a name.
    for (const auto& entry : kSuiteNames) {
        if (entry.suite == value) return std::string(entry.name);
    }
    // Only a value cast from outside 1..4 gets here; its number is all there is.
    return static_cast<unsigned>(value);
}

// The roots are kept as plain texts and not decoded as digests, so a text that is not hex is still
// readable. Codec<Block>::read puts a length limit on them; this reader does not.
StarkProof Codec<StarkProof>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    StarkProof proof;
    proof.proof_version = in.get<std::string>("proof_version");
    proof.prev_state_root = in.get<std::string>("prev_state_root");
    proof.new_state_root = in.get<std::string>("new_state_root");
    proof.trace_root = in.get<std::string>("trace_root");
    proof.recursive_root = in.get<std::string>("recursive_root");
    proof.block_height = in.get<std::uint64_t>("block_height");
    proof.tx_count = in.get<std::uint64_t>("tx_count");
    in.finish();
    return proof;
}

Json Codec<StarkProof>::write(const StarkProof& proof) {
    Json out = Json::object();
    out["proof_version"] = proof.proof_version;
    out["prev_state_root"] = proof.prev_state_root;
    out["new_state_root"] = proof.new_state_root;
    out["trace_root"] = proof.trace_root;
    out["recursive_root"] = proof.recursive_root;
    out["block_height"] = proof.block_height;
    out["tx_count"] = proof.tx_count;
    return out;
}

AggregatedBatchProof Codec<AggregatedBatchProof>::read(const Document& value,
                                                       const std::string& path) {
    ObjectReader in(value, path);
    AggregatedBatchProof proof;
    proof.batch_signature_hash = in.get<std::string>("batch_signature_hash");
    // The nested proof has a block_height and tx_count of its own. Both pairs are kept as read and
    // are not compared.
    proof.stark_proof = in.get<StarkProof>("stark_proof");
    proof.block_height = in.get<std::uint64_t>("block_height");
    proof.tx_count = in.get<std::uint64_t>("tx_count");
    proof.compression_ratio = in.get<double>("compression_ratio");
    in.finish();
    return proof;
}

Json Codec<AggregatedBatchProof>::write(const AggregatedBatchProof& proof) {
    Json out = Json::object();
    out["batch_signature_hash"] = proof.batch_signature_hash;
    out["stark_proof"] = json::write(proof.stark_proof);
    out["block_height"] = proof.block_height;
    out["tx_count"] = proof.tx_count;
    // Doubles in these records go through json::write, so one function settles their form, while
    // integers are assigned directly.
    out["compression_ratio"] = json::write(proof.compression_ratio);
    return out;
}

AgileSignatureEnvelope Codec<AgileSignatureEnvelope>::read(const Document& value,
                                                           const std::string& path) {
    ObjectReader in(value, path);
    AgileSignatureEnvelope envelope;
    // Lengths are left to the caller: Codec<Transaction>::read applies the ledger's limits to both
    // byte strings once this returns.
    envelope.public_key = in.get<Bytes>("public_key");
    envelope.signature = in.get<Bytes>("signature");
    envelope.suite = in.get<QuantumSignatureSuite>("suite");
    in.finish();
    return envelope;
}

Json Codec<AgileSignatureEnvelope>::write(const AgileSignatureEnvelope& envelope) {
    Json out = Json::object();
    out["public_key"] = to_hex(envelope.public_key);
    out["signature"] = to_hex(envelope.signature);
    out["suite"] = json::write(envelope.suite);
    return out;
}

BatchedTransaction Codec<BatchedTransaction>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    BatchedTransaction tx;
    tx.tx_hash = in.get<std::string>("tx_hash");
    tx.sender = in.get<std::string>("sender");
    tx.recipient = in.get<std::string>("recipient");
    // A floating-point amount, unlike the integer base units of a ledger Transaction, so the two
    // records are not interchangeable.
    tx.amount = in.get<double>("amount");
    tx.envelope = in.get<AgileSignatureEnvelope>("envelope");
    in.finish();
    return tx;
}

Json Codec<BatchedTransaction>::write(const BatchedTransaction& tx) {
    Json out = Json::object();
    out["tx_hash"] = tx.tx_hash;
    out["sender"] = tx.sender;
    out["recipient"] = tx.recipient;
    out["amount"] = json::write(tx.amount);
    out["envelope"] = json::write(tx.envelope);
    return out;
}

QuorumResult Codec<QuorumResult>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    QuorumResult result;
    result.signers = in.get<std::vector<std::string>>("signers");
    result.certificate_hash = in.get<std::string>("certificate_hash");
    // Null means that no reason was recorded and leaves the optional empty.
    result.failure_reason = in.get<std::optional<std::string>>("failure_reason");
    result.stake_ratio = in.get<double>("stake_ratio");
    result.threshold_ratio = in.get<double>("threshold_ratio");
    result.attested_stake = in.get<double>("attested_stake");
    result.active_stake = in.get<double>("active_stake");
    result.block_height = in.get<std::uint64_t>("block_height");
    // The flag is taken as read. It is not recomputed from the ratios and stakes above, so a
    // caller that needs them to agree must compare them.
    result.quorum_reached = in.get<bool>("quorum_reached");
    in.finish();
    return result;
}

Json Codec<QuorumResult>::write(const QuorumResult& result) {
    Json out = Json::object();
    out["signers"] = json::write(result.signers);
    out["certificate_hash"] = result.certificate_hash;
    out["failure_reason"] = json::write(result.failure_reason);
    out["stake_ratio"] = json::write(result.stake_ratio);
    out["threshold_ratio"] = json::write(result.threshold_ratio);
    out["attested_stake"] = json::write(result.attested_stake);
    out["active_stake"] = json::write(result.active_stake);
    out["block_height"] = result.block_height;
    out["quorum_reached"] = result.quorum_reached;
    return out;
}

KemPublicKey Codec<KemPublicKey>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    // The struct is built around its single member. The length of the key is not examined here.
    KemPublicKey key{in.get<Bytes>("bytes")};
    in.finish();
    return key;
}

Json Codec<KemPublicKey>::write(const KemPublicKey& key) {
    Json out = Json::object();
    out["bytes"] = to_hex(key.bytes);
    return out;
}

KemCiphertext Codec<KemCiphertext>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    // Has the same one-member form as KemPublicKey, so the JSON alone does not tell a ciphertext
    // from a key; the caller's choice of codec does.
    KemCiphertext ciphertext{in.get<Bytes>("bytes")};
    in.finish();
    return ciphertext;
}

Json Codec<KemCiphertext>::write(const KemCiphertext& ciphertext) {
    Json out = Json::object();
    out["bytes"] = to_hex(ciphertext.bytes);
    return out;
}

StatefulSignature Codec<StatefulSignature>::read(const Document& value, const std::string& path) {
    // The hex texts stay texts: verification reads them as the library defines,
    // and a malformed one is a false signature, not unreadable input.
    ObjectReader in(value, path);
    StatefulSignature signature;
    // The number of chain values and path entries is not checked either, in line with leaving a
    // bad signature to verification.
    signature.chain_values = in.get<std::vector<std::string>>("chain_values");
    signature.auth_path = in.get<std::vector<std::string>>("auth_path");
    signature.leaf_public_key = in.get<std::string>("leaf_public_key");
    signature.root_hex = in.get<std::string>("root_hex");
    signature.epoch = in.get<std::uint64_t>("epoch");
    signature.leaf_index = in.get<std::uint64_t>("leaf_index");
    in.finish();
    return signature;
}

Json Codec<StatefulSignature>::write(const StatefulSignature& signature) {
    Json out = Json::object();
    out["chain_values"] = json::write(signature.chain_values);
    out["auth_path"] = json::write(signature.auth_path);
    out["leaf_public_key"] = signature.leaf_public_key;
    out["root_hex"] = signature.root_hex;
    out["epoch"] = signature.epoch;
    out["leaf_index"] = signature.leaf_index;
    return out;
}

VdfOutput Codec<VdfOutput>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    VdfOutput output;
    // Read as fixed 64-byte values, unlike the hex texts of StatefulSignature, so malformed hex is
    // refused at this point.
    output.output = in.get<Bytes64>("output");
    output.checkpoints = in.get<std::vector<Bytes64>>("checkpoints");
    in.finish();
    return output;
}

Json Codec<VdfOutput>::write(const VdfOutput& output) {
    Json out = Json::object();
    out["output"] = to_hex(output.output);
    out["checkpoints"] = json::write(output.checkpoints);
    return out;
}

KeyPairPublic Codec<KeyPairPublic>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    KeyPairPublic key;
    key.address = in.get<std::string>("address");
    key.public_key = in.get<Bytes32>("public_key");
    in.finish();
    // The address follows from the key, so it is derived again and compared. Without this a file
    // could pair one key with the address of another. It comes after finish, so faults of form are
    // reported before faults of content.
    if (key.address != address_of_public_key(key.public_key))
        fail(in.path_of("address"), "is not the address of public_key");
    return key;
}

Json Codec<KeyPairPublic>::write(const KeyPairPublic& key) {
    Json out = Json::object();
    out["address"] = key.address;
    out["public_key"] = to_hex(key.public_key);
    return out;
}

TreePublic Codec<TreePublic>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    TreePublic tree;
    tree.public_identity = in.get<std::string>("public_identity");
    tree.root = in.get<Bytes32>("root");
    tree.epoch = in.get<std::uint64_t>("epoch");
    tree.next_leaf_index = in.get<std::uint64_t>("next_leaf_index");
    tree.leaves_per_epoch = in.get<std::uint64_t>("leaves_per_epoch");
    const auto leaves = in.get<std::vector<Bytes32>>("leaf_public_keys");
    in.finish();
    // Must come before the copy: the target is a fixed array, so 17 keys would write past its end
    // and 15 would leave the last slot without a key from the file.
    if (leaves.size() != kTreeLeavesPerEpoch)
        fail(in.path_of("leaf_public_keys"),
             "expected 16 leaf keys, got " + std::to_string(leaves.size()));
    std::copy(leaves.begin(), leaves.end(), tree.leaf_public_keys.begin());
    // The 16 in this message and the one above is literal text and has to change along with
    // kTreeLeavesPerEpoch.
    if (tree.leaves_per_epoch != kTreeLeavesPerEpoch)
        fail(in.path_of("leaves_per_epoch"),
             "expected 16, got " + std::to_string(tree.leaves_per_epoch));
    // Compared as text, so the identity must be spelled just as to_hex spells the root, letter
    // case included.
    if (tree.public_identity != std::string(kAddressPrefix) + to_hex(tree.root))
        fail(in.path_of("public_identity"), "is not \"0xBNV_\" followed by the root's hex");
    // Left until last because it costs 15 hashes. With the check before it, the leaves fix the
    // root and the root fixes the identity, so changing one leaf alone is refused.
    if (merkle_root(tree.leaf_public_keys) != tree.root)
        fail(in.path_of("root"), "is not the root of leaf_public_keys");
    return tree;
}

Json Codec<TreePublic>::write(const TreePublic& tree) {
    Json out = Json::object();
    out["public_identity"] = tree.public_identity;
    out["root"] = to_hex(tree.root);
    out["epoch"] = tree.epoch;
    out["next_leaf_index"] = tree.next_leaf_index;
    out["leaves_per_epoch"] = tree.leaves_per_epoch;
    Json leaves = Json::array();
    // Leaves go out in index order, which has to be kept because the root depends on the position
    // of each leaf.
    for (const Bytes32& leaf : tree.leaf_public_keys) leaves.push_back(to_hex(leaf));
    out["leaf_public_keys"] = std::move(leaves);
    return out;
}

// Builds a snapshot from the accessors of a const engine, so writing it cannot alter the engine
// through this reference.
Json write_engine(const ConsensusEngine& engine) {
    Json out = Json::object();
    out["validators"] = json::write(engine.validators());
    out["licenses"] = json::write(engine.licenses());  // address -> licence id, in address order
    out["total_stake"] = json::write(engine.total_stake());
    out["base_fee"] = json::write(engine.base_fee());
    return out;
}

}  // namespace bnv::json

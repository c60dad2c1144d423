/*
 * Turns parsed JSON into the ledger's structs and back. A record's read wraps the value in an
 * ObjectReader that knows its path, pulls the fields by name, checks sizes and calls finish; a
 * breach is thrown as InputError with the path of the offending value. Records nest through their
 * own codecs: a genesis file pulls its params, validators and accounts, and a block pulls its
 * header and transactions. The writers use the same member names but check no limits, so a record
 * over a limit can be written and is then refused on reading.
 */
#include <utility>

#include "bnv/json_ledger.hpp"

namespace bnv::json {

namespace {

// Declared noreturn, which lets Codec<TransactionKind>::read end in a call to it without a return
// value.
[[noreturn]] void refuse(const std::string& path, std::string_view why) {
    throw InputError(path + ": " + std::string(why));
}

// Measures the text in bytes once it has been read. A text of exactly `max` bytes passes, and the
// error names the member, not the enclosing object.
std::string bounded_text(ObjectReader& in, std::string_view key, std::size_t max) {
    std::string text = in.get<std::string>(key);
    if (text.size() > max) refuse(in.path_of(key), "longer than its maximum");
    return text;
}

// `max` applies to the decoded bytes: with a limit of 32, a text of 64 hex digits still fits.
Bytes bounded_bytes(ObjectReader& in, std::string_view key, std::size_t max) {
    Bytes bytes = in.get<Bytes>(key);
    if (bytes.size() > max) refuse(in.path_of(key), "longer than its maximum");
    return bytes;
}

}  // namespace

TransactionKind Codec<TransactionKind>::read(const Document& value, const std::string& path) {
    const std::string name = json::read<std::string>(value, path);
    // The names are matched exactly, so "transfer" is refused as unknown.
    if (name == "Transfer") return TransactionKind::Transfer;
    if (name == "Stake") return TransactionKind::Stake;
    refuse(path, "unknown transaction kind");
}

Json Codec<TransactionKind>::write(const TransactionKind& value) {
    // Whatever is not Stake is written as "Transfer". A new kind must be added here as well as in
    // read, or it would come back as a transfer.
    return value == TransactionKind::Stake ? "Stake" : "Transfer";
}

Transaction Codec<Transaction>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    Transaction tx;
    tx.kind = in.get<TransactionKind>("kind");
    tx.sender = bounded_text(in, "sender", kMaxAddressSize);
    tx.recipient = bounded_text(in, "recipient", kMaxAddressSize);
    tx.amount = in.get<std::uint64_t>("amount");
    tx.fee = in.get<std::uint64_t>("fee");
    tx.nonce = in.get<std::uint64_t>("nonce");
    // Read and bounded the same way for both kinds. The reader does not tie the key's content to
    // `kind`.
    tx.validator_key = bounded_bytes(in, "validator_key", kMaxPublicKeySize);
    tx.envelope = in.get<AgileSignatureEnvelope>("envelope");
    // The envelope's codec sets no length limits, because it also serves records outside the
    // ledger, so the ledger's limits are applied here after it returns. The path is put together
    // by hand, giving for example "$.envelope.public_key", since the reader that knew the inner
    // members is gone by now.
    if (tx.envelope.public_key.size() > kMaxPublicKeySize)
        refuse(in.path_of("envelope") + ".public_key", "longer than its maximum");
    if (tx.envelope.signature.size() > kMaxSignatureSize)
        refuse(in.path_of("envelope") + ".signature", "longer than its maximum");
    in.finish();
    return tx;
}

Json Codec<Transaction>::write(const Transaction& tx) {
    Json out = Json::object();
    out["kind"] = json::write(tx.kind);
    out["sender"] = tx.sender;
    out["recipient"] = tx.recipient;
    out["amount"] = tx.amount;
    out["fee"] = tx.fee;
    out["nonce"] = tx.nonce;
    out["validator_key"] = to_hex(tx.validator_key);
    out["envelope"] = json::write(tx.envelope);
    return out;
}

BlockHeader Codec<BlockHeader>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    BlockHeader h;
    h.chain_id = bounded_text(in, "chain_id", kMaxChainIdSize);
    h.height = in.get<std::uint64_t>("height");
    const std::uint64_t round = in.get<std::uint64_t>("round");
    // Checked while still 64 bits wide: 4294967295 is accepted, and 4294967296 is refused instead
    // of wrapping to 0 in the cast below.
    if (round > 0xffffffffULL) refuse(in.path_of("round"), "above 2^32 - 1");
    h.round = static_cast<std::uint32_t>(round);
    h.parent_hash = in.get<Bytes32>("parent_hash");
    h.proposer = bounded_text(in, "proposer", kMaxAddressSize);
    h.beacon = in.get<Bytes64>("beacon");
    h.beacon_checkpoints = in.get<std::vector<Bytes64>>("beacon_checkpoints");
    // The list is converted first and counted afterwards; exactly kMaxBeaconCheckpoints entries
    // pass.
    if (h.beacon_checkpoints.size() > kMaxBeaconCheckpoints)
        refuse(in.path_of("beacon_checkpoints"), "more entries than allowed");
    h.base_fee = in.get<std::uint64_t>("base_fee");
    h.gas_used = in.get<std::uint64_t>("gas_used");
    h.tx_count = in.get<std::uint64_t>("tx_count");
    h.tx_root = in.get<Bytes32>("tx_root");
    h.state_root = in.get<Bytes32>("state_root");
    in.finish();
    return h;
}

Json Codec<BlockHeader>::write(const BlockHeader& h) {
    Json out = Json::object();
    out["chain_id"] = h.chain_id;
    out["height"] = h.height;
    // Braces widen the 32-bit round to 64 bits and would not compile if the conversion could lose
    // a value.
    out["round"] = std::uint64_t{h.round};
    out["parent_hash"] = to_hex(h.parent_hash);
    out["proposer"] = h.proposer;
    out["beacon"] = to_hex(h.beacon);
    out["beacon_checkpoints"] = json::write(h.beacon_checkpoints);
    out["base_fee"] = h.base_fee;
    out["gas_used"] = h.gas_used;
    out["tx_count"] = h.tx_count;
    out["tx_root"] = to_hex(h.tx_root);
    out["state_root"] = to_hex(h.state_root);
    return out;
}

Block Codec<Block>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    Block block;
    // The header is taken as given: tx_count and tx_root are not compared with the transactions
    // read next. Code that relies on their agreement has to establish it separately.
    block.header = in.get<BlockHeader>("header");
    block.transactions = in.get<std::vector<Transaction>>("transactions");
    if (block.transactions.size() > kMaxBlockTransactions)
        refuse(in.path_of("transactions"), "more entries than allowed");
    // Null stands for a block without a batch proof and leaves the optional empty, which the size
    // checks below must allow for.
    block.batch_proof = in.get<std::optional<AggregatedBatchProof>>("batch_proof");
    if (block.batch_proof) {
        const StarkProof& s = block.batch_proof->stark_proof;
        const std::string& batch_hash = block.batch_proof->batch_signature_hash;
        // The proof's own codec accepts texts of any length, so the block's reader bounds all six
        // here. The loop runs over pointers to avoid copying them. 256 bytes pass and 257 do not,
        // and the error names batch_proof as a whole, not the text at fault.
        for (const std::string* text : {&batch_hash, &s.proof_version, &s.prev_state_root,
                                        &s.new_state_root, &s.trace_root, &s.recursive_root})
            if (text->size() > 256)
                refuse(in.path_of("batch_proof"), "a text is longer than 256 bytes");
    }
    in.finish();
    return block;
}

Json Codec<Block>::write(const Block& block) {
    Json out = Json::object();
    out["header"] = json::write(block.header);
    out["transactions"] = json::write(block.transactions);
    out["batch_proof"] = json::write(block.batch_proof);
    return out;
}

Account Codec<Account>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    Account account;
    account.balance = in.get<std::uint64_t>("balance");
    account.nonce = in.get<std::uint64_t>("nonce");
    in.finish();
    return account;
}

Json Codec<Account>::write(const Account& account) {
    Json out = Json::object();
    out["balance"] = account.balance;
    out["nonce"] = account.nonce;
    return out;
}

AccountProof Codec<AccountProof>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    AccountProof proof;
    proof.address = bounded_text(in, "address", kMaxAddressSize);
    // Null gives an empty optional, which is distinct from an account whose balance and nonce are
    // both 0.
    proof.account = in.get<std::optional<Account>>("account");
    // The leaf is a plain pair with no codec of its own, so it is taken apart by hand. Null leaves
    // the optional empty; an object gets its own reader, so that errors point inside it, as in
    // "$.other_leaf.value".
    const Document& other = in.member("other_leaf");
    if (!other.is_null()) {
        ObjectReader leaf(other, in.path_of("other_leaf"));
        Bytes32 key = leaf.get<Bytes32>("key");
        Bytes leaf_value = leaf.get<Bytes>("value");
        // Counted in decoded bytes, so up to 128 hex digits fit.
        if (leaf_value.size() > 64) refuse(leaf.path_of("value"), "longer than its maximum");
        leaf.finish();
        proof.other_leaf = std::pair{key, std::move(leaf_value)};
    }
    proof.siblings = in.get<std::vector<Bytes32>>("siblings");
    // 256 siblings pass and 257 do not. Reading checks the shape of the proof; whether the
    // siblings lead to a given root is not worked out here.
    if (proof.siblings.size() > 256) refuse(in.path_of("siblings"), "more entries than allowed");
    in.finish();
    return proof;
}

Json Codec<AccountProof>::write(const AccountProof& proof) {
    Json out = Json::object();
    out["address"] = proof.address;
    out["account"] = json::write(proof.account);
    if (proof.other_leaf) {
        Json leaf = Json::object();
        leaf["key"] = to_hex(proof.other_leaf->first);
        leaf["value"] = to_hex(proof.other_leaf->second);
        out["other_leaf"] = std::move(leaf);
    } else {
        // An absent leaf is written as an explicit null, the form that read turns back into an
        // empty optional.
        out["other_leaf"] = nullptr;
    }
    out["siblings"] = json::write(proof.siblings);
    return out;
}

ChainParams Codec<ChainParams>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    ChainParams p;
    p.chain_id = bounded_text(in, "chain_id", kMaxChainIdSize);
    p.beacon_iterations = in.get<std::uint64_t>("beacon_iterations");
    p.beacon_checkpoint_interval = in.get<std::uint64_t>("beacon_checkpoint_interval");
    const std::uint64_t max_round = in.get<std::uint64_t>("max_round");
    if (max_round > 0xffffffffULL) refuse(in.path_of("max_round"), "above 2^32 - 1");
    p.max_round = static_cast<std::uint32_t>(max_round);
    p.max_block_transactions = in.get<std::uint64_t>("max_block_transactions");
    p.max_block_gas = in.get<std::uint64_t>("max_block_gas");
    p.gas_per_transaction = in.get<std::uint64_t>("gas_per_transaction");
    in.finish();
    // Runs last because it judges the parameters together, once every field is set. Its error is
    // therefore reported at the object's own path, such as "$.params" in a genesis file, and not
    // at one member.
    if (auto ok = p.check(); !ok) refuse(path, ok.error());
    return p;
}

Json Codec<ChainParams>::write(const ChainParams& p) {
    Json out = Json::object();
    out["chain_id"] = p.chain_id;
    out["beacon_iterations"] = p.beacon_iterations;
    out["beacon_checkpoint_interval"] = p.beacon_checkpoint_interval;
    out["max_round"] = std::uint64_t{p.max_round};
    out["max_block_transactions"] = p.max_block_transactions;
    out["max_block_gas"] = p.max_block_gas;
    out["gas_per_transaction"] = p.gas_per_transaction;
    return out;
}

GenesisValidator Codec<GenesisValidator>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    GenesisValidator validator{};
    // This is an upper bound alone: a key shorter than kMaxPublicKeySize passes this reader.
    validator.public_key = bounded_bytes(in, "public_key", kMaxPublicKeySize);
    validator.stake = in.get<std::uint64_t>("stake");
    in.finish();
    return validator;
}

Json Codec<GenesisValidator>::write(const GenesisValidator& validator) {
    Json out = Json::object();
    out["public_key"] = json::write(validator.public_key);
    out["stake"] = validator.stake;
    return out;
}

GenesisAccount Codec<GenesisAccount>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    GenesisAccount account{};
    account.address = bounded_text(in, "address", kMaxAddressSize);
    account.balance = in.get<std::uint64_t>("balance");
    in.finish();
    return account;
}

Json Codec<GenesisAccount>::write(const GenesisAccount& account) {
    Json out = Json::object();
    out["address"] = account.address;
    out["balance"] = account.balance;
    return out;
}

GenesisFile Codec<GenesisFile>::read(const Document& value, const std::string& path) {
    ObjectReader in(value, path);
    GenesisFile genesis;
    genesis.params = in.get<ChainParams>("params");
    genesis.validators = in.get<std::vector<GenesisValidator>>("validators");
    // Validators and accounts are each held to kMaxStateEntries on their own; their sum is not
    // limited here.
    if (genesis.validators.size() > kMaxStateEntries)
        refuse(in.path_of("validators"), "more entries than allowed");
    genesis.accounts = in.get<std::vector<GenesisAccount>>("accounts");
    if (genesis.accounts.size() > kMaxStateEntries)
        refuse(in.path_of("accounts"), "more entries than allowed");
    in.finish();
    return genesis;
}

Json Codec<GenesisFile>::write(const GenesisFile& genesis) {
    Json out = Json::object();
    out["params"] = json::write(genesis.params);
    out["validators"] = json::write(genesis.validators);
    out["accounts"] = json::write(genesis.accounts);
    return out;
}

}  // namespace bnv::json

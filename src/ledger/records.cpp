// Amounts, addresses and the canonical encodings of transactions, headers and
// blocks.
#include <bit>
#include <cmath>
#include <limits>

#include "bnv/codec.hpp"
#include "bnv/ledger.hpp"
#include "bnv/lib.hpp"

namespace bnv {

namespace {

// Turns ledger records into bytes and back, and derives the amounts, addresses and hashes that
// depend on those bytes. Each record has a write function and a read function that must list the
// same fields in the same order; blocks reuse the header and transaction pairs, then may add a
// batch proof. Reading stops at the first bad field and passes its error up, and only the public
// decode methods check that the input ends there. Hashes are taken over the written bytes, so
// changing a layout changes the hashes too. The functions share no mutable state.
constexpr std::uint8_t kHeaderVersion = 1;
constexpr std::uint8_t kBlockVersion = 1;
constexpr std::uint8_t kTransactionVersion = 1;
// The two tags go first into their hash inputs, which keeps a transaction body and an address from
// being hashed as the same kind of data. Changing either text changes every hash or address
// derived with it.
constexpr std::string_view kTxBodyTag = "bnv_tx_body_v1";
constexpr std::string_view kAddressTag = "bnv_address_v1";
// Texts of a batch proof: hex roots and digests of at most 128 digits, the
// version, and state roots as the chain writes them.
constexpr std::size_t kMaxProofText = 256;

std::string amount_error(std::string_view why, double amount) {
    return std::string(why) + ", provided " + decimal_text(amount);
}

// Guards the cast from a raw byte to the suite enum, so 0 and 5 are refused while 1 to 4 pass. A
// new suite needs this range widened, or its transactions will not decode.
bool known_suite(std::uint8_t value) noexcept { return value >= 1 && value <= 4; }

// Carries the error of a failed read into a function that returns a different expected type. Call
// it only after testing that the result failed; the message is moved out, so the result should not
// be used afterwards.
template <typename T>
std::unexpected<std::string> fail(std::expected<T, std::string>& result) {
    return std::unexpected(std::move(result.error()));
}

}  // namespace

// Doubles hold whole numbers exactly only up to 2^53, so larger unit counts may be rounded in the
// cast. bnv_to_units compares against this quotient, so a change here also changes which amounts
// it accepts.
double units_to_bnv(std::uint64_t units) noexcept {
    return static_cast<double>(units) / static_cast<double>(kUnitsPerBnv);
}

// Accepts an amount only if it is the exact double that some whole number of units converts back
// to. With the base unit named in the message, 1.5 becomes 150000000 units and returns as 1.5, so
// it passes; 0.000000014 scales to 1.4, rounds to 1 and returns as 0.00000001, so it is refused.
std::expected<std::uint64_t, std::string> bnv_to_units(double amount) {
    if (!std::isfinite(amount))
        return std::unexpected(amount_error("Amount must be finite", amount));
    if (!(amount > 0.0)) return std::unexpected(amount_error("Amount must be positive", amount));
    // This has to come before the cast below, since converting a double beyond the range of the
    // integer type is undefined behaviour.
    if (amount > units_to_bnv(kMaxTransferUnits))
        return std::unexpected(amount_error("Amount is above 10000000 BNV", amount));
    // Rounding rather than truncating absorbs the small error of the multiplication, which could
    // otherwise land just under the intended whole number.
    const double scaled = std::round(amount * static_cast<double>(kUnitsPerBnv));
    const auto units = static_cast<std::uint64_t>(scaled);
    // Catches amounts that rounded to nothing, such as 0.000000004, as well as those that fall
    // between two units.
    if (units == 0 || units > kMaxTransferUnits || units_to_bnv(units) != amount)
        return std::unexpected(
            amount_error("Amount is finer than the base unit of 0.00000001 BNV", amount));
    return units;
}

// Reports the first rule that is broken, so a caller learns of one problem at a time. Later tests
// rely on earlier ones having passed.
std::expected<void, std::string> ChainParams::check() const {
    if (chain_id.empty() || chain_id.size() > kMaxChainIdSize)
        return std::unexpected(std::string("Chain id must have 1 to 64 characters"));
    // Bytes from 0x80 up are refused whether char is signed or not: they are either negative, and
    // so below 0x21, or above 0x7e.
    for (char c : chain_id)
        if (c < 0x21 || c > 0x7e)
            return std::unexpected(std::string("Chain id must be printable ASCII without spaces"));
    // The zero tests stand before the remainder because the short circuit is what prevents a
    // division by zero, here and in the next check.
    if (beacon_iterations == 0 || beacon_checkpoint_interval == 0 ||
        beacon_iterations % beacon_checkpoint_interval != 0 || beacon_iterations > (1ULL << 24))
        return std::unexpected(std::string(
            "Beacon iterations must be positive, at most 2^24 and a multiple of a positive "
            "checkpoint interval"));
    // For example, 2^24 iterations with an interval of 4096 give 4096 checkpoints and pass, while
    // an interval of 2048 gives 8192 and is refused.
    if (beacon_iterations / beacon_checkpoint_interval > kMaxBeaconCheckpoints)
        return std::unexpected(std::string("Beacon has more than 4096 checkpoints"));
    if (max_block_transactions == 0 || max_block_transactions > kMaxBlockTransactions)
        return std::unexpected(std::string("Block transaction limit must be 1 to 10000"));
    // The upper bounds keep gas sums small: 10000 transactions at 2^32 gas each stay below 2^46,
    // well inside 64 bits.
    if (gas_per_transaction == 0 || max_block_gas < gas_per_transaction ||
        gas_per_transaction > (1ULL << 32) || max_block_gas > (1ULL << 48))
        return std::unexpected(std::string("Gas limits must admit at least one transaction"));
    return {};
}

// Picks the derivation by suite and returns nothing for a key of the wrong length or an unlisted
// suite. The two one-time suites share a derivation that is not given the suite, so equal key
// bytes yield equal addresses under both.
std::optional<std::string> address_for_key(QuantumSignatureSuite suite, ByteView public_key) {
    switch (suite) {
        case QuantumSignatureSuite::Winternitz:
        case QuantumSignatureSuite::Lms:
            // The fixed-size view taken next requires at least 32 bytes, and longer keys are
            // refused rather than cut short.
            if (public_key.size() != 32) return std::nullopt;
            return address_of_public_key(public_key.first<32>());
        case QuantumSignatureSuite::SlhDsa:
        case QuantumSignatureSuite::MlDsa:
            // Keys of any length are reduced to a 32-byte digest first, so a holder of the digest
            // alone can derive the same address.
            return address_for_key_digest(suite, sha3_256(public_key));
    }
    return std::nullopt;
}

std::string address_for_key_digest(QuantumSignatureSuite suite, const Bytes32& key_digest) {
    const std::uint8_t suite_byte = static_cast<std::uint8_t>(suite);
    Keccak256 hash;
    // The suite byte is part of the input, so one key digest gives different addresses under
    // different suites.
    hash.update(text_bytes(kAddressTag)).update(ByteView(&suite_byte, 1)).update(key_digest);
    const Bytes32 digest = hash.finish();
    // Dropping the first 12 of 32 bytes leaves 20, which make the 40 hex digits that
    // is_canonical_address expects.
    return to_eip55_address(to_hex(ByteView(digest).subspan(12)));
}

// Accepts just one spelling per address, so text comparison is enough to tell accounts apart. An
// address with the right digits but the wrong letter case fails the final comparison with its
// checksummed form.
bool is_canonical_address(std::string_view address) noexcept {
    if (address.size() != kAddressPrefix.size() + 40 || !address.starts_with(kAddressPrefix))
        return false;
    const std::string_view digits = address.substr(kAddressPrefix.size());
    for (char c : digits) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return to_eip55_address(digits) == address;
}

bool is_one_time_suite(QuantumSignatureSuite suite) noexcept {
    return suite == QuantumSignatureSuite::Winternitz || suite == QuantumSignatureSuite::Lms;
}

// ---------------------------------------------------------------------------
// Transaction

Bytes Transaction::body_bytes(std::string_view chain_id) const {
    Writer w;
    w.fixed(text_bytes(kTxBodyTag))
        .text(chain_id)
        .u8(static_cast<std::uint8_t>(kind))
        .u8(static_cast<std::uint8_t>(envelope.suite))
        .text(sender)
        .u64(nonce)
        .text(recipient)
        .u64(amount)
        .u64(fee)
        .bytes(validator_key);
    return std::move(w).take();
}

// Transactions that differ only in public key or signature share this hash.
std::string Transaction::tx_hash(std::string_view chain_id) const {
    return to_hex(sha3_256(body_bytes(chain_id)));
}

// The kind, fee, nonce, validator key and chain id enter the signed message only through the hash,
// so that argument must not be dropped.
std::string Transaction::message(std::string_view chain_id) const {
    return batch_transaction_message(sender, recipient, units_to_bnv(amount), tx_hash(chain_id));
}

// Has to use the same hash and the same amount conversion as message, or the batch would describe
// something other than what was signed.
BatchedTransaction Transaction::batched(std::string_view chain_id) const {
    BatchedTransaction out;
    out.tx_hash = tx_hash(chain_id);
    out.sender = sender;
    out.recipient = recipient;
    out.amount = units_to_bnv(amount);
    out.envelope = envelope;
    return out;
}

namespace {

void write_transaction(Writer& w, const Transaction& tx) {
    w.u8(kTransactionVersion)
        .u8(static_cast<std::uint8_t>(tx.kind))
        .text(tx.sender)
        .text(tx.recipient)
        .u64(tx.amount)
        .u64(tx.fee)
        .u64(tx.nonce)
        .bytes(tx.validator_key)
        .u8(static_cast<std::uint8_t>(tx.envelope.suite))
        .bytes(tx.envelope.public_key)
        .bytes(tx.envelope.signature);
}

// Checks sizes, versions and enum values but not whether addresses are canonical or the signature
// holds. It leaves the reader just after the signature, so a block can go on to its next
// transaction.
std::expected<Transaction, std::string> read_transaction(Reader& r) {
    Transaction tx;
    auto version = r.u8("transaction version");
    if (!version) return fail(version);
    if (*version != kTransactionVersion)
        return std::unexpected(std::string("transaction version: unknown version"));
    auto kind = r.u8("transaction kind");
    if (!kind) return fail(kind);
    // Tested before the cast so that the enum never holds an unknown kind.
    if (*kind != 1 && *kind != 2)
        return std::unexpected(std::string("transaction kind: unknown kind"));
    tx.kind = static_cast<TransactionKind>(*kind);
    auto sender = r.text(kMaxAddressSize, "sender");
    if (!sender) return fail(sender);
    tx.sender = std::move(*sender);
    auto recipient = r.text(kMaxAddressSize, "recipient");
    if (!recipient) return fail(recipient);
    tx.recipient = std::move(*recipient);
    auto amount = r.u64("amount");
    if (!amount) return fail(amount);
    tx.amount = *amount;
    auto fee = r.u64("fee");
    if (!fee) return fail(fee);
    tx.fee = *fee;
    auto nonce = r.u64("nonce");
    if (!nonce) return fail(nonce);
    tx.nonce = *nonce;
    auto validator_key = r.bytes(kMaxPublicKeySize, "validator key");
    if (!validator_key) return fail(validator_key);
    tx.validator_key = std::move(*validator_key);
    auto suite = r.u8("signature suite");
    if (!suite) return fail(suite);
    if (!known_suite(*suite)) return std::unexpected(std::string("signature suite: unknown suite"));
    tx.envelope.suite = static_cast<QuantumSignatureSuite>(*suite);
    auto public_key = r.bytes(kMaxPublicKeySize, "public key");
    if (!public_key) return fail(public_key);
    tx.envelope.public_key = std::move(*public_key);
    auto signature = r.bytes(kMaxSignatureSize, "signature");
    if (!signature) return fail(signature);
    tx.envelope.signature = std::move(*signature);
    return tx;
}

void write_header(Writer& w, const BlockHeader& h) {
    w.u8(kHeaderVersion)
        .text(h.chain_id)
        .u64(h.height)
        .u32(h.round)
        .fixed(h.parent_hash)
        .text(h.proposer)
        .fixed(h.beacon)
        .u32(static_cast<std::uint32_t>(h.beacon_checkpoints.size()));
    // The checkpoints carry no lengths of their own; the count written before them tells the
    // reader how many 64-byte values follow.
    for (const Bytes64& checkpoint : h.beacon_checkpoints) w.fixed(checkpoint);
    w.u64(h.base_fee).u64(h.gas_used).u64(h.tx_count).fixed(h.tx_root).fixed(h.state_root);
}

std::expected<BlockHeader, std::string> read_header(Reader& r) {
    BlockHeader h;
    auto version = r.u8("header version");
    if (!version) return fail(version);
    if (*version != kHeaderVersion)
        return std::unexpected(std::string("header version: unknown version"));
    auto chain_id = r.text(kMaxChainIdSize, "chain id");
    if (!chain_id) return fail(chain_id);
    h.chain_id = std::move(*chain_id);
    auto height = r.u64("height");
    if (!height) return fail(height);
    h.height = *height;
    auto round = r.u32("round");
    if (!round) return fail(round);
    h.round = *round;
    auto parent = r.array<32>("parent hash");
    if (!parent) return fail(parent);
    h.parent_hash = *parent;
    auto proposer = r.text(kMaxAddressSize, "proposer");
    if (!proposer) return fail(proposer);
    h.proposer = std::move(*proposer);
    auto beacon = r.array<64>("beacon");
    if (!beacon) return fail(beacon);
    h.beacon = *beacon;
    // The count is capped before memory is reserved for it, so a forged number cannot ask for an
    // arbitrary amount.
    auto count = r.count(kMaxBeaconCheckpoints, 64, "beacon checkpoints");
    if (!count) return fail(count);
    h.beacon_checkpoints.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        auto checkpoint = r.array<64>("beacon checkpoint");
        if (!checkpoint) return fail(checkpoint);
        h.beacon_checkpoints.push_back(*checkpoint);
    }
    auto base_fee = r.u64("base fee");
    if (!base_fee) return fail(base_fee);
    h.base_fee = *base_fee;
    auto gas = r.u64("gas used");
    if (!gas) return fail(gas);
    h.gas_used = *gas;
    auto tx_count = r.u64("transaction count");
    if (!tx_count) return fail(tx_count);
    h.tx_count = *tx_count;
    auto tx_root = r.array<32>("transactions root");
    if (!tx_root) return fail(tx_root);
    h.tx_root = *tx_root;
    auto state_root = r.array<32>("state root");
    if (!state_root) return fail(state_root);
    h.state_root = *state_root;
    return h;
}

void write_proof(Writer& w, const AggregatedBatchProof& p) {
    const StarkProof& s = p.stark_proof;
    w.text(p.batch_signature_hash)
        .text(s.proof_version)
        .text(s.prev_state_root)
        .text(s.new_state_root)
        .text(s.trace_root)
        .text(s.recursive_root)
        .u64(s.block_height)
        .u64(s.tx_count)
        .u64(p.block_height)
        .u64(p.tx_count)
        .u64(std::bit_cast<std::uint64_t>(p.compression_ratio));
}

std::expected<AggregatedBatchProof, std::string> read_proof(Reader& r) {
    AggregatedBatchProof p;
    StarkProof& s = p.stark_proof;
    // The pairs point into the proof being built, and their order is the wire order. Moving an
    // entry without moving it in write_proof would put texts into the wrong fields without an
    // error.
    for (auto [field, name] :
         {std::pair{&p.batch_signature_hash, "batch signature hash"},
          std::pair{&s.proof_version, "proof version"},
          std::pair{&s.prev_state_root, "proof previous state root"},
          std::pair{&s.new_state_root, "proof new state root"},
          std::pair{&s.trace_root, "trace root"}, std::pair{&s.recursive_root, "recursive root"}}) {
        auto text = r.text(kMaxProofText, name);
        if (!text) return fail(text);
        *field = std::move(*text);
    }
    // Height and transaction count occur twice, first for the inner proof and then for the batch;
    // they are read separately and not compared here.
    for (auto [field, name] : {std::pair{&s.block_height, "proof block height"},
                               std::pair{&s.tx_count, "proof transaction count"},
                               std::pair{&p.block_height, "batch block height"},
                               std::pair{&p.tx_count, "batch transaction count"}}) {
        auto value = r.u64(name);
        if (!value) return fail(value);
        *field = *value;
    }
    auto ratio = r.u64("compression ratio");
    if (!ratio) return fail(ratio);
    p.compression_ratio = std::bit_cast<double>(*ratio);
    return p;
}

}  // namespace

Bytes Transaction::encode() const {
    Writer w;
    write_transaction(w, *this);
    return std::move(w).take();
}

std::expected<Transaction, std::string> Transaction::decode(ByteView bytes) {
    Reader r(bytes);
    auto tx = read_transaction(r);
    if (!tx) return tx;
    // Requires the input to end with the record, so trailing bytes make decoding fail instead of
    // being ignored.
    if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
    return tx;
}

Bytes BlockHeader::encode() const {
    Writer w;
    write_header(w, *this);
    return std::move(w).take();
}

std::expected<BlockHeader, std::string> BlockHeader::decode(ByteView bytes) {
    Reader r(bytes);
    auto header = read_header(r);
    if (!header) return header;
    if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
    return header;
}

// Transactions enter this hash only through the root and count in the header, not through their
// own bytes.
Bytes32 BlockHeader::hash() const { return sha3_256(encode()); }

Bytes Block::encode() const {
    Writer w;
    w.u8(kBlockVersion);
    write_header(w, header);
    w.u32(static_cast<std::uint32_t>(transactions.size()));
    for (const Transaction& tx : transactions) write_transaction(w, tx);
    // The flag is written even when there is no proof, so the reader knows whether to expect one
    // or the end of the input.
    w.boolean(batch_proof.has_value());
    if (batch_proof) write_proof(w, *batch_proof);
    return std::move(w).take();
}

// Establishes that the bytes are well formed, not that the block is valid: the transaction count
// and root in the header are not compared with the list read here.
std::expected<Block, std::string> Block::decode(ByteView bytes) {
    Reader r(bytes);
    Block block;
    auto version = r.u8("block version");
    if (!version) return fail(version);
    if (*version != kBlockVersion)
        return std::unexpected(std::string("block version: unknown version"));
    auto header = read_header(r);
    if (!header) return fail(header);
    block.header = std::move(*header);
    // The smallest transaction: version, kind, two empty texts, three integers,
    // an empty key, the suite, an empty key and signature.
    constexpr std::size_t kMinTransactionSize = 1 + 1 + 4 + 4 + 24 + 4 + 1 + 4 + 4;
    auto count = r.count(kMaxBlockTransactions, kMinTransactionSize, "transactions");
    if (!count) return fail(count);
    block.transactions.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        auto tx = read_transaction(r);
        if (!tx) return fail(tx);
        block.transactions.push_back(std::move(*tx));
    }
    auto has_proof = r.boolean("batch proof present");
    if (!has_proof) return fail(has_proof);
    if (*has_proof) {
        auto proof = read_proof(r);
        if (!proof) return fail(proof);
        block.batch_proof = std::move(*proof);
    }
    // Runs after the optional proof, so bytes left behind a cleared flag are refused as well.
    if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
    return block;
}

}  // namespace bnv

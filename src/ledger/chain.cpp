// Genesis, the leader of a (parent, round), and the building, validation and
// application of blocks.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "bnv/codec.hpp"
#include "bnv/hex.hpp"
#include "bnv/ledger.hpp"
#include "bnv/lib.hpp"
#include "bnv/ml_dsa.hpp"
#include "bnv/thread_pool.hpp"
#include "crypto_agility/envelope_batch.hpp"
#include "ledger/state_access.hpp"

namespace bnv {

namespace {

// Stake transactions and genesis validators both measure a key against this length, 1952 bytes for
// ML-DSA-65.
constexpr std::size_t kMlDsa65PublicKeySize = ml_dsa_sizes(MlDsaParameterSet::MlDsa65).public_key;

// Takes the text by value and returns the longer text, so calls can be nested: with_number("Fee ",
// 5) gives "Fee 5", to which more words and a second number can be added.
std::string with_number(std::string text, std::uint64_t value) {
    return text + std::to_string(value);
}

bool is_ml_dsa_65_key(ByteView key) { return key.size() == kMlDsa65PublicKeySize; }

// The checks of a transaction that need neither its signature nor the state;
// `key_digest` is SHA3-256 of the envelope's public key.
std::optional<std::string> check_fields(const Transaction& tx, const Bytes32& key_digest) {
    // The two upper bounds here are what let apply_checked add amount and fee without an overflow
    // check: the sum stays at or below 2 * 10^15, far under 2^64.
    if (tx.amount == 0 || tx.amount > kMaxTransferUnits)
        return std::string("Amount must be 1 to 10000000 BNV in whole base units");
    if (tx.fee > kMaxTransferUnits) return std::string("Fee is above 10000000 BNV");
    const QuantumSignatureSuite suite = tx.envelope.suite;
    // For the two standard schemes the address comes from the digest the caller already has, which
    // saves hashing a long key again. The other suites derive it from the key itself, and may
    // yield no address.
    const std::optional<std::string> owner =
        suite == QuantumSignatureSuite::SlhDsa || suite == QuantumSignatureSuite::MlDsa
            ? std::optional(address_for_key_digest(suite, key_digest))
            : address_for_key(suite, tx.envelope.public_key);
    // A valid signature proves only that the holder of the envelope's key signed. This comparison
    // ties that key to the account being debited; without it a key could sign for someone else's
    // sender address.
    if (!owner || *owner != tx.sender)
        return "Sender " + tx.sender + " is not the address of the envelope's key";
    if (!is_canonical_address(tx.recipient))
        return "Recipient " + tx.recipient + " is not a canonical address";
    // This is the half of the one-time rule that can be told from the transaction alone.
    // apply_checked holds the other half, that the account in the state has not spent yet.
    if (is_one_time_suite(tx.envelope.suite) && tx.nonce != 0)
        return "A one-time key's address spends once; " + tx.sender + " has spent";
    switch (tx.kind) {
        case TransactionKind::Transfer:
            if (!tx.validator_key.empty())
                return std::string("A transfer carries no validator key");
            break;
        case TransactionKind::Stake:
            // A stake names the validator as its recipient, and that address must be the one
            // derived from the attached key. The length is tested first, so only an ML-DSA-65 key
            // gets as far as the address comparison.
            if (!is_ml_dsa_65_key(tx.validator_key))
                return std::string("A stake needs the validator's ML-DSA-65 public key");
            if (address_for_key(QuantumSignatureSuite::MlDsa, tx.validator_key) != tx.recipient)
                return "Validator " + tx.recipient + " is not the address of the validator key";
            break;
        // An unknown kind has to stop here. apply_checked runs the key comparison and staking gate
        // only for Stake, yet books whatever is not a Transfer as stake, so another value would be
        // bonded without those checks.
        default:
            return std::string("Unknown transaction kind");
    }
    return std::nullopt;
}

// Verdicts of the stateless checks and signatures of `txs`: the index of the
// first transaction refused and why, or nothing. The work is split into chunks
// run on `pool`; hash-chain signatures of a chunk are checked side by side.
struct TxVerdict {
    // Counts from the start of the whole span given to check_all, not from the start of a chunk.
    std::size_t index;
    std::string reason;
};

// Fills `hashes` and `key_digests` as it goes, so that validate_block can reuse them for the batch
// hash and the transactions root. Both are complete only when nothing is returned; after a
// refusal, entries behind the refused transaction may still be blank.
std::optional<TxVerdict> check_all(const ChainParams& params, std::span<const Transaction> txs,
                                   ThreadPool* pool, const VerifiedTransactions* verified,
                                   std::vector<std::string>& hashes,
                                   std::vector<Bytes32>& key_digests) {
    const std::size_t n = txs.size();
    hashes.assign(n, std::string());
    key_digests.assign(n, Bytes32{});
    if (n == 0) return std::nullopt;
    // Sized once and never resized, because each EnvelopeItem keeps a view of its message until
    // verify_envelopes returns. Chunks write to separate elements, so they need no lock.
    std::vector<std::string> messages(n);
    const std::size_t threads = pool ? pool->threads() : 1;
    // Eight chunks per thread even out the load when some chunks take longer, while one thread
    // gets a single chunk and so the largest signature batch. With n = 1000 and 4 threads there
    // are 32 chunks of 32 transactions, the last one holding the remaining 8.
    const std::size_t chunks = threads == 1 ? 1 : std::min(n, threads * 8);
    const std::size_t per_chunk = (n + chunks - 1) / chunks;
    std::vector<std::optional<TxVerdict>> verdicts(chunks);

    auto run_chunk = [&](std::size_t c) {
        const std::size_t begin = c * per_chunk;
        const std::size_t end = std::min(n, begin + per_chunk);
        // Rounding the chunk size up can leave chunks at the end with no work. With n = 33 and 4
        // threads, 32 chunks of 2 are planned: chunk 16 takes transaction 32, and chunk 17 would
        // begin at 34.
        if (begin >= end) return;
        std::vector<crypto_agility::EnvelopeItem> items;
        std::vector<std::size_t> item_tx;  // the transaction of each item
        items.reserve(end - begin);
        item_tx.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            const Transaction& tx = txs[i];
            key_digests[i] = sha3_256(tx.envelope.public_key);
            if (std::optional<std::string> error = check_fields(tx, key_digests[i])) {
                verdicts[c] = TxVerdict{i, std::move(*error)};
                // Only the collecting ends here. The items gathered before this transaction still
                // go through verify_envelopes below, since one of them may fail at a lower index.
                break;
            }
            hashes[i] = tx.tx_hash(params.chain_id);
            // A known transaction skips only the signature check. Its fields were checked above
            // and its hash is stored already, as the caller needs the hashes of all transactions.
            // With a pool, `contains` is called from several threads at once.
            if (verified && verified->contains(tx, hashes[i])) continue;
            messages[i] = batch_transaction_message(tx.sender, tx.recipient,
                                                    units_to_bnv(tx.amount), hashes[i]);
            items.push_back({&tx.envelope, text_bytes(messages[i])});
            item_tx.push_back(i);
        }
        const crypto_agility::BatchVerdict verdict =
            crypto_agility::verify_envelopes(items, crypto_agility::standard_verifiers());
        // A signature failure replaces a field error found in the same chunk, because the loop
        // stopped at the field error and each item lies before it. If transaction 5 has a bad
        // field and transaction 3 a bad signature, the verdict is 3, as when checking one by one.
        if (verdict.first_failure) {
            // Item and transaction numbers differ once a verified transaction was skipped. In a
            // chunk starting at 32 where 33 is skipped, item 1 is transaction 34.
            const std::size_t i = item_tx[*verdict.first_failure];
            verdicts[c] = TxVerdict{i, invalid_batch_signature_error(hashes[i])};
        }
    };
    if (pool && chunks > 1) {
        pool->parallel_for(chunks, run_chunk);
    } else {
        for (std::size_t c = 0; c < chunks; ++c) run_chunk(c);
    }
    // Chunks cover rising index ranges, so the first one with a verdict holds the lowest refused
    // index. The reported error therefore does not depend on which thread finished first.
    for (std::optional<TxVerdict>& verdict : verdicts)
        if (verdict) return std::move(verdict);
    return std::nullopt;
}

// The staking gate of ConsensusEngine for one more bond to `address`, with the
// validators of `state` registered first, as the registry holds them.
std::expected<void, std::string> staking_gate(const LedgerState& state, const std::string& address,
                                              std::uint64_t amount) {
    // The engine is built afresh for this one question and then dropped; only its answer counts
    // and `state` stays as it is. The cost grows with the number of validators, since each is
    // registered again for each stake transaction.
    ConsensusEngine engine;
    for (const auto& [validator, info] : state.validators())
        if (auto r = engine.register_validator(validator, units_to_bnv(info.stake)); !r) return r;
    return engine.register_validator(address, units_to_bnv(amount));
}

}  // namespace

// Sender, suite and public key are overwritten before the message is built, so the text signed
// belongs to the transaction as returned. The signature covers SHA3-256 of that text, the same
// digest BatchFeed::begin splits into chain digits. Fields such as amount and nonce are not
// checked here; check_transaction does that.
std::expected<Transaction, std::string> sign_transaction(Transaction tx, std::string_view chain_id,
                                                         const QuantumKeyPair& key) {
    tx.sender = key.address();
    tx.envelope.suite = QuantumSignatureSuite::Winternitz;
    tx.envelope.public_key.assign(key.public_key().begin(), key.public_key().end());
    const std::string message = tx.message(chain_id);
    auto signature = key.sign(sha3_256(text_bytes(message)));
    if (!signature) return std::unexpected(std::move(signature.error()));
    tx.envelope.signature.assign(signature->begin(), signature->end());
    return tx;
}

// Differs from the Winternitz overload in what is signed: envelope_digest takes the suite and
// public key along with the message, so both must be in the envelope first. The address is
// dereferenced untested, which relies on address_for_key accepting the key that MlDsaSecretKey
// supplies.
std::expected<Transaction, std::string> sign_transaction(Transaction tx, std::string_view chain_id,
                                                         const MlDsaSecretKey& key) {
    tx.envelope.suite = QuantumSignatureSuite::MlDsa;
    tx.envelope.public_key.assign(key.public_key().begin(), key.public_key().end());
    tx.sender = *address_for_key(QuantumSignatureSuite::MlDsa, tx.envelope.public_key);
    const std::string message = tx.message(chain_id);
    const Bytes32 digest =
        envelope_digest(QuantumSignatureSuite::MlDsa, tx.envelope.public_key, text_bytes(message));
    // Deterministic signing uses no fresh randomness, so the same key and transaction give the
    // same signature bytes again.
    auto signature = ml_dsa_sign_deterministic(key, digest);
    if (!signature) return std::unexpected(std::move(signature.error()));
    tx.envelope.signature = std::move(*signature);
    return tx;
}

// The single-transaction counterpart of check_all, with the same field checks and the same
// signature error text. It reads no ledger state, so nonce and balance remain open until the
// transaction is applied.
std::expected<void, std::string> check_transaction(const ChainParams& params,
                                                   const Transaction& tx) {
    if (auto error = check_fields(tx, sha3_256(tx.envelope.public_key)))
        return std::unexpected(std::move(*error));
    const std::string hash = tx.tx_hash(params.chain_id);
    // This text must equal what tx.message gave in sign_transaction, or honest signatures would be
    // refused. It is put together from the hash already computed, which the error below needs too.
    const std::string message =
        batch_transaction_message(tx.sender, tx.recipient, units_to_bnv(tx.amount), hash);
    if (!tx.envelope.verify(text_bytes(message)))
        return std::unexpected(invalid_batch_signature_error(hash));
    return {};
}

namespace {

// apply_transaction for a transaction whose fields were checked.
std::expected<void, std::string> apply_checked(const ChainParams& params, LedgerState& state,
                                               const Transaction& tx, std::uint64_t base_fee,
                                               const std::string& proposer) {
    // An unsigned product wraps silently, so dividing it back reveals an overflow: a base fee of
    // 2^63 with 2 gas wraps to 0, and 0 / 2^63 is not 2. A zero base fee skips the division and
    // requires no fee.
    const std::uint64_t required = base_fee * params.gas_per_transaction;
    if (base_fee != 0 && required / base_fee != params.gas_per_transaction)
        return std::unexpected(std::string("Base fee overflows"));
    if (tx.fee < required)
        return std::unexpected(
            with_number(with_number("Fee ", tx.fee) + " is below the minimum ", required));
    const Account sender = state.account(tx.sender);
    // Since check_fields already demands nonce 0 from a one-time suite, the nonce comparison below
    // would refuse this case as well. Testing it first gives the sender the real reason.
    if (is_one_time_suite(tx.envelope.suite) && sender.nonce != 0)
        return std::unexpected("A one-time key's address spends once; " + tx.sender + " has spent");
    // The nonce must match exactly, neither lower nor higher. Applying a transaction raises the
    // sender's nonce by one, so the same transaction cannot be applied twice, and those of one
    // sender take effect in nonce order.
    if (tx.nonce != sender.nonce)
        return std::unexpected(with_number(
            with_number("Nonce ", tx.nonce) + " does not match the sender's next nonce ",
            sender.nonce));
    const std::uint64_t debit = tx.amount + tx.fee;  // each at most 10^15
    if (sender.balance < debit) return std::unexpected("Insufficient balance in " + tx.sender);

    if (tx.kind == TransactionKind::Stake) {
        // Null means the address has no validator entry yet, and the stake will create one. The
        // gate, too, is asked before anything is written, so a refused stake leaves the state
        // untouched.
        const Bytes* key = state.validator_key(tx.recipient);
        if (key && *key != tx.validator_key)
            return std::unexpected("Validator " + tx.recipient + " has another key");
        if (auto gate = staking_gate(state, tx.recipient, tx.amount); !gate)
            return std::unexpected(std::move(gate.error()));
    }

    // Every check is done: nothing below can fail. Balances and stakes move and
    // are never made, and genesis holds their sum under 2^63, so no sum overflows.
    auto& accounts = LedgerAccess::accounts(state);
    // The entry is changed in place instead of writing back the `sender` copy, which keeps a
    // transfer to oneself right. With balance 100, amount 30 and fee 5, the debit leaves 65 and
    // the credit below makes 95: only the fee is gone.
    Account& from = accounts[tx.sender];
    from.balance -= debit;
    from.nonce += 1;
    if (tx.kind == TransactionKind::Transfer) {
        accounts[tx.recipient].balance += tx.amount;
    } else {
        // The staked amount has left the sender's balance and now counts towards the validator,
        // whose entry is created if it was absent. For an existing validator the key assignment
        // changes nothing, as the keys were compared above.
        ValidatorInfo& validator = LedgerAccess::validators(state)[tx.recipient];
        validator.public_key = tx.validator_key;
        validator.stake += tx.amount;
    }
    // The proposer receives the whole fee, including what exceeds the required minimum. A zero fee
    // is skipped so that the lookup does not create an empty account for a proposer that has none.
    if (tx.fee != 0) accounts[proposer].balance += tx.fee;
    return {};
}

}  // namespace

// Checks the fields and then the state rules, but not the envelope's signature; a caller that has
// not verified it must run check_transaction first. On an error the state is unchanged.
std::expected<void, std::string> apply_transaction(const ChainParams& params, LedgerState& state,
                                                   const Transaction& tx, std::uint64_t base_fee,
                                                   const std::string& proposer) {
    if (auto error = check_fields(tx, sha3_256(tx.envelope.public_key)))
        return std::unexpected(std::move(*error));
    return apply_checked(params, state, tx, base_fee, proposer);
}

// Stakes and balances count towards one common total, as later transactions move units between the
// two. The staking engine sees the validators in list order, each judged with the earlier ones
// already registered.
std::expected<Genesis, std::string> make_genesis(const ChainParams& params,
                                                 std::span<const GenesisValidator> validators,
                                                 std::span<const GenesisAccount> accounts) {
    if (auto ok = params.check(); !ok) return std::unexpected(std::move(ok.error()));
    if (validators.empty()) return std::unexpected(std::string("Genesis needs a validator"));
    Genesis genesis;
    ConsensusEngine engine;
    std::uint64_t total = 0;
    constexpr std::uint64_t kMaxTotal = 1ULL << 63;
    auto add_total = [&](std::uint64_t units) {
        // Comparing with the room left avoids an addition that could wrap. With a total of 2^63 -
        // 5, adding 6 is refused and adding 5 is accepted, so `total` never passes the limit and
        // the subtraction cannot go below zero.
        if (units > kMaxTotal - total) return false;
        total += units;
        return true;
    };
    auto& state_validators = LedgerAccess::validators(genesis.state);
    for (const GenesisValidator& v : validators) {
        if (!is_ml_dsa_65_key(v.public_key))
            return std::unexpected(std::string("Genesis validator key is no ML-DSA-65 public key"));
        const std::string address = *address_for_key(QuantumSignatureSuite::MlDsa, v.public_key);
        if (state_validators.contains(address))
            return std::unexpected("Genesis validator " + address + " is listed twice");
        if (auto r = engine.register_validator(address, units_to_bnv(v.stake)); !r)
            return std::unexpected(std::move(r.error()));
        if (!add_total(v.stake))
            return std::unexpected(std::string("Genesis total is above 2^63 units"));
        state_validators[address] = ValidatorInfo{v.stake, v.public_key};
    }
    auto& state_accounts = LedgerAccess::accounts(genesis.state);
    for (const GenesisAccount& a : accounts) {
        if (!is_canonical_address(a.address))
            return std::unexpected("Genesis account " + a.address + " is not a canonical address");
        if (state_accounts.contains(a.address))
            return std::unexpected("Genesis account " + a.address + " is listed twice");
        if (!add_total(a.balance))
            return std::unexpected(std::string("Genesis total is above 2^63 units"));
        state_accounts[a.address] = Account{a.balance, 0};
    }
    BlockHeader& h = genesis.header;
    h.chain_id = params.chain_id;
    // Genesis has no parent, so its base fee is computed as if a parent had used exactly the
    // target gas.
    h.base_fee = base_fee_after(static_cast<std::uint64_t>(TARGET_BLOCK_GAS));
    h.tx_root = transactions_root(params.chain_id, {});
    // Taken only now that both maps are filled. validate_block compares the parent state with this
    // root when it checks the first block.
    h.state_root = genesis.state.state_root();
    return genesis;
}

// The seed is the 32 hash bytes followed by the round as four bytes, highest first: round 258
// appends 00 00 01 02. A new round on the same parent thus gives a new seed, and with it a fresh
// draw.
Bytes beacon_seed(const Bytes32& parent_hash, std::uint32_t round) {
    Bytes seed(parent_hash.begin(), parent_hash.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        seed.push_back(static_cast<std::uint8_t>(round >> shift));
    return seed;
}

// Evaluates the beacon in full, then draws the leader from its output and the stakes in the parent
// state. The returned beacon, checkpoints included, is what build_block expects; check_beacon must
// use the same interval and iteration count to accept it.
std::expected<LeaderDraw, std::string> leader_for(const ChainParams& params,
                                                  const LedgerState& parent_state,
                                                  const Bytes32& parent_hash, std::uint32_t round) {
    if (auto ok = params.check(); !ok) return std::unexpected(std::move(ok.error()));
    if (round > params.max_round)
        return std::unexpected(with_number("Round is above ", params.max_round));
    PostQuantumVDF vdf;
    vdf.checkpoint_interval = params.beacon_checkpoint_interval;
    LeaderDraw draw;
    draw.beacon = vdf.evaluate(beacon_seed(parent_hash, round), params.beacon_iterations);
    std::optional<std::string> leader =
        PostQuantumVDF::select_leader(draw.beacon.output, parent_state.stake_map());
    if (!leader) return std::unexpected(std::string("The parent state has no validator"));
    draw.proposer = std::move(*leader);
    return draw;
}

// Parameters and round are tested before the division and the beacon work below. A false result
// does not say which test failed.
bool check_beacon(const ChainParams& params, const Bytes32& parent_hash, std::uint32_t round,
                  const Bytes64& beacon, std::span<const Bytes64> checkpoints) {
    if (!params.check() || round > params.max_round) return false;
    // One checkpoint is due per full interval, so 1000 iterations at an interval of 100 need
    // exactly 10. A wrong count is refused before the list is copied and verified.
    if (checkpoints.size() != params.beacon_iterations / params.beacon_checkpoint_interval)
        return false;
    PostQuantumVDF vdf;
    vdf.checkpoint_interval = params.beacon_checkpoint_interval;
    return vdf.verify(beacon_seed(parent_hash, round), params.beacon_iterations, beacon,
                      std::vector<Bytes64>(checkpoints.begin(), checkpoints.end()));
}

std::uint64_t base_fee_after(std::uint64_t parent_gas) noexcept {
    const ConsensusEngine engine;
    // The engine takes signed gas, so a larger count is capped at the int64 maximum; a plain cast
    // would turn it negative.
    const auto gas = static_cast<std::int64_t>(
        std::min<std::uint64_t>(parent_gas, std::numeric_limits<std::int64_t>::max()));
    const double fee = engine.calculate_next_base_fee(gas);
    // Rounds to the nearest base unit, because a floating-point product can land just below a
    // whole number: 2.9999999 becomes 3, where a cast alone would give 2. Builder and validator
    // must get the same integer, so both go through this function.
    return static_cast<std::uint64_t>(std::llround(fee * static_cast<double>(kUnitsPerBnv)));
}

// Highest fee first, then sender, nonce and hash, so the result does not depend on the order of
// arrival. Fee outranks nonce, so a sender's nonce 1 with fee 9 comes before its nonce 0 with fee
// 1; build_block makes repeated passes to cope with that.
std::vector<Transaction> order_candidates(const ChainParams& params,
                                          std::span<const Transaction> candidates) {
    struct Entry {
        const Transaction* tx;
        std::string hash;
    };
    std::vector<Entry> entries;
    entries.reserve(candidates.size());
    for (const Transaction& tx : candidates) entries.push_back({&tx, tx.tx_hash(params.chain_id)});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.tx->fee != b.tx->fee) return a.tx->fee > b.tx->fee;
        if (a.tx->sender != b.tx->sender) return a.tx->sender < b.tx->sender;
        if (a.tx->nonce != b.tx->nonce) return a.tx->nonce < b.tx->nonce;
        return a.hash < b.hash;
    });
    std::vector<Transaction> out;
    out.reserve(entries.size());
    // Copies of one transaction agree in all four sort keys and so stand side by side, which makes
    // comparing with the previous entry enough to keep just one.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (i == 0 || entries[i].hash != entries[i - 1].hash) out.push_back(*entries[i].tx);
    return out;
}

namespace {

// The header fields every child of `parent` must carry, and the leader check.
std::expected<void, std::string> check_position(const ChainParams& params,
                                                const LedgerState& parent_state,
                                                const BlockHeader& parent, std::uint32_t round,
                                                const std::string& proposer, const Bytes64& beacon,
                                                std::span<const Bytes64> checkpoints) {
    if (parent.chain_id != params.chain_id)
        return std::unexpected(std::string("Parent belongs to another chain"));
    // build_block adds one to this height right after the check, and at the maximum it would wrap
    // to 0.
    if (parent.height == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(std::string("Height overflows"));
    if (round > params.max_round)
        return std::unexpected(with_number("Round is above ", params.max_round));
    // Verifying the beacon comes after the plain comparisons, so a wrong chain or round is refused
    // without that work.
    if (!check_beacon(params, parent.hash(), round, beacon, checkpoints))
        return std::unexpected(std::string("Beacon is not the beacon of the parent and round"));
    // The draw uses the stakes of the parent state, so stake transactions inside a block cannot
    // change who may propose that block.
    const std::optional<std::string> leader =
        PostQuantumVDF::select_leader(beacon, parent_state.stake_map());
    if (!leader || *leader != proposer)
        return std::unexpected("Proposer " + proposer +
                               " is not the leader of the parent and round");
    return {};
}

std::string hex_root(const Bytes32& root) { return to_hex(root); }

constexpr std::string_view kTxRootTag = "bnv_tx_root_v1";

// The batch signature hash of aggregate_batch: SHA3-256 over each tx_hash text
// and signature, in block order; the empty text for no transactions.
std::string batch_hash_of(std::span<const Transaction> txs, std::span<const std::string> hashes) {
    if (txs.empty()) return {};
    Sha3_256 hash;
    for (std::size_t i = 0; i < txs.size(); ++i)
        hash.update(text_bytes(hashes[i])).update(txs[i].envelope.signature);
    return to_hex(hash.finish());
}

Bytes32 tx_root_of(std::span<const Transaction> txs, std::span<const std::string> hashes,
                   std::span<const Bytes32> key_digests, std::string_view batch_hash) {
    Writer prefix;
    // The fixed tag sets this hash apart from other uses of SHA3-256, and the count comes ahead of
    // the entries. The three spans must have the same length, since they are indexed together.
    prefix.fixed(text_bytes(kTxRootTag)).u64(txs.size());
    Sha3_256 hash;
    hash.update(prefix.data());
    for (std::size_t i = 0; i < txs.size(); ++i) {
        std::array<std::uint8_t, 4> length{};
        const auto size = static_cast<std::uint32_t>(txs[i].envelope.signature.size());
        for (std::size_t b = 0; b < 4; ++b)
            length[b] = static_cast<std::uint8_t>(size >> (24 - 8 * b));
        hash.update(text_bytes(hashes[i])).update(key_digests[i]).update(length);
    }
    // The signature bytes enter the root only through this batch hash, which is why it must be
    // computed from the same transactions.
    hash.update(text_bytes(batch_hash));
    return hash.finish();
}

// The proof aggregate_batch gives for signatures that were verified already.
AggregatedBatchProof proof_of(std::uint64_t height, const std::string& prev_root,
                              const std::string& new_root, std::span<const Transaction> txs,
                              std::span<const std::string> hashes, std::string batch_hash) {
    AggregatedBatchProof proof;
    proof.batch_signature_hash = std::move(batch_hash);
    proof.stark_proof =
        PostQuantumSTARKVerifier::generate_state_stark_proof(prev_root, new_root, hashes, height);
    proof.block_height = height;
    proof.tx_count = txs.size();
    std::uint64_t signature_bytes = 0;
    for (const Transaction& tx : txs) signature_bytes += tx.envelope.signature.size();
    // The factor is 1/64, so 6400 signature bytes give 100. validate_block compares whole proofs,
    // this floating-point value included, so builder and validator must both compute it here.
    proof.compression_ratio =
        signature_bytes == 0 ? 1.0 : static_cast<double>(signature_bytes) * 0.015625;
    return proof;
}

}  // namespace

// Derives everything from the transactions themselves. build_block and validate_block call
// tx_root_of directly with hashes they already hold, and get the same root.
Bytes32 transactions_root(std::string_view chain_id, std::span<const Transaction> txs) {
    std::vector<std::string> hashes;
    std::vector<Bytes32> key_digests;
    for (const Transaction& tx : txs) {
        hashes.push_back(tx.tx_hash(chain_id));
        key_digests.push_back(sha3_256(tx.envelope.public_key));
    }
    return tx_root_of(txs, hashes, key_digests, batch_hash_of(txs, hashes));
}

// Picks transactions by applying them to a copy of the parent state and keeping those that
// succeed, then fills the header from the result. The caller must pass the state belonging to
// `parent_header`: validate_block compares its root, while this function does not.
std::expected<Block, std::string> build_block(const ChainParams& params,
                                              const LedgerState& parent_state,
                                              const BlockHeader& parent_header, std::uint32_t round,
                                              const std::string& proposer, const VdfOutput& beacon,
                                              std::span<const Transaction> candidates,
                                              ThreadPool* pool,
                                              const VerifiedTransactions* verified) {
    if (auto ok = params.check(); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = check_position(params, parent_state, parent_header, round, proposer,
                                 beacon.output, beacon.checkpoints);
        !ok)
        return std::unexpected(std::move(ok.error()));

    Block block;
    BlockHeader& h = block.header;
    h.chain_id = params.chain_id;
    h.height = parent_header.height + 1;
    h.round = round;
    h.parent_hash = parent_header.hash();
    h.proposer = proposer;
    h.beacon = beacon.output;
    h.beacon_checkpoints = beacon.checkpoints;
    h.base_fee = base_fee_after(parent_header.gas_used);

    // Candidates whose signatures and fields pass, in the selection order.
    std::vector<Transaction> ordered = order_candidates(params, candidates);
    // One char per candidate, not vector<bool>, whose packed bits would make threads that mark
    // neighbouring candidates write to the same byte.
    std::vector<char> sound(ordered.size(), 0);
    auto check_one = [&](std::size_t i) {
        const Transaction& tx = ordered[i];
        // A hit in `verified` skips the field checks as well as the signature, unlike in
        // check_all. It must therefore hold only transactions that passed both, because
        // apply_checked relies on checked fields.
        sound[i] = (verified && verified->contains(tx, tx.tx_hash(params.chain_id))) ||
                           check_transaction(params, tx)
                       ? 1
                       : 0;
    };
    if (pool) {
        pool->parallel_for(ordered.size(), check_one);
    } else {
        for (std::size_t i = 0; i < ordered.size(); ++i) check_one(i);
    }

    LedgerState state = parent_state;
    std::vector<char> taken(ordered.size(), 0);
    // Whichever bound is lower wins, and the division rounds down: with 1000000 block gas and
    // 21000 per transaction, at most 47 fit.
    const std::uint64_t limit =
        std::min(params.max_block_transactions, params.max_block_gas / params.gas_per_transaction);
    // Passes repeat while the last one took something, because one transaction can make another
    // applicable. If nonce 1 sorts before nonce 0, the first pass takes nonce 0 and the second
    // nonce 1. Each further pass requires a transaction taken, so the loop ends.
    for (bool progress = true; progress && block.transactions.size() < limit;) {
        progress = false;
        for (std::size_t i = 0; i < ordered.size() && block.transactions.size() < limit; ++i) {
            if (!sound[i] || taken[i]) continue;
            // Trying a transaction is harmless, as apply_checked writes nothing when it refuses.
            // One that fails now stays a candidate for the next pass.
            if (apply_checked(params, state, ordered[i], h.base_fee, proposer)) {
                taken[i] = 1;
                progress = true;
                block.transactions.push_back(ordered[i]);
            }
        }
    }
    h.tx_count = block.transactions.size();
    h.gas_used = h.tx_count * params.gas_per_transaction;
    h.state_root = state.state_root();
    std::vector<std::string> hashes;
    std::vector<Bytes32> key_digests;
    for (const Transaction& tx : block.transactions) {
        hashes.push_back(tx.tx_hash(params.chain_id));
        key_digests.push_back(sha3_256(tx.envelope.public_key));
    }
    // Every signature was checked above (or before, when `verified` holds it), so
    // the batch proof is made as validate_block rebuilds it, without verifying the
    // signatures again as aggregate_batch would; it is the same proof.
    std::string batch_hash;
    if (!block.transactions.empty()) {
        batch_hash = batch_hash_of(block.transactions, hashes);
        // The proof gets its own copy of the batch hash, which is still needed for the
        // transactions root below.
        block.batch_proof =
            proof_of(h.height, hex_root(parent_header.state_root), hex_root(h.state_root),
                     block.transactions, hashes, batch_hash);
    }
    h.tx_root = tx_root_of(block.transactions, hashes, key_digests, batch_hash);
    return block;
}

// Rebuilds what the header claims and compares, with the header checks ahead of the signatures and
// the state changes. On success it returns the state after the block, which serves as the parent
// state for the next one.
std::expected<LedgerState, std::string> validate_block(const ChainParams& params,
                                                       const LedgerState& parent_state,
                                                       const BlockHeader& parent_header,
                                                       const Block& block, ThreadPool* pool,
                                                       const VerifiedTransactions* verified) {
    if (auto ok = params.check(); !ok) return std::unexpected(std::move(ok.error()));
    const BlockHeader& h = block.header;
    if (h.chain_id != params.chain_id)
        return std::unexpected(std::string("Block belongs to another chain"));
    // The maximum is tested separately because adding one to it wraps to 0, and a block of height
    // 0 would then pass as its child.
    if (parent_header.height == std::numeric_limits<std::uint64_t>::max() ||
        h.height != parent_header.height + 1)
        return std::unexpected(std::string("Block height is not its parent's plus one"));
    if (h.parent_hash != parent_header.hash())
        return std::unexpected(std::string("Block's parent hash is not the parent's hash"));
    // Leader, nonces and balances are all read from `parent_state`, so it has to be the very state
    // the parent header commits to before they mean anything.
    if (parent_state.state_root() != parent_header.state_root)
        return std::unexpected(std::string("Parent state does not match the parent's state root"));
    if (auto ok = check_position(params, parent_state, parent_header, h.round, h.proposer, h.beacon,
                                 h.beacon_checkpoints);
        !ok)
        return std::unexpected(std::move(ok.error()));
    if (h.base_fee != base_fee_after(parent_header.gas_used))
        return std::unexpected(std::string("Base fee does not follow the parent's gas"));
    const std::size_t n = block.transactions.size();
    if (h.tx_count != n) return std::unexpected(std::string("Transaction count does not match"));
    if (n > params.max_block_transactions)
        return std::unexpected(std::string("Block holds more transactions than allowed"));
    if (h.gas_used != n * params.gas_per_transaction)
        return std::unexpected(std::string("Gas used does not match the transactions"));
    if (h.gas_used > params.max_block_gas)
        return std::unexpected(std::string("Block uses more gas than allowed"));

    std::vector<std::string> hashes;
    std::vector<Bytes32> key_digests;
    // Runs on the pool and before the state is copied, since these checks need no state. It also
    // fills the hashes and key digests used further down.
    if (auto verdict = check_all(params, block.transactions, pool, verified, hashes, key_digests))
        return std::unexpected(with_number("Transaction ", verdict->index) + ": " +
                               verdict->reason);

    // Changes go to a copy, so a block refused halfway leaves the caller's state as it was.
    LedgerState state = parent_state;
    // Strictly one after another in block order, with no second pass as in build_block: a sender's
    // nonce 1 listed before its nonce 0 makes the block invalid.
    for (std::size_t i = 0; i < n; ++i)
        if (auto r = apply_checked(params, state, block.transactions[i], h.base_fee, h.proposer);
            !r)
            return std::unexpected(with_number("Transaction ", i) + ": " + r.error());
    if (state.state_root() != h.state_root)
        return std::unexpected(std::string("State root does not match the transactions"));

    std::string batch_hash = batch_hash_of(block.transactions, hashes);
    if (n == 0) {
        if (block.batch_proof)
            return std::unexpected(std::string("An empty block carries no batch proof"));
    } else {
        if (!block.batch_proof) return std::unexpected(std::string("Block lacks its batch proof"));
        // The signatures were verified above; the proof is rebuilt without
        // verifying them a second time.
        if (proof_of(h.height, hex_root(parent_header.state_root), hex_root(h.state_root),
                     block.transactions, hashes, batch_hash) != *block.batch_proof)
            return std::unexpected(std::string("Batch proof does not match the block"));
    }
    // Ties the transaction hashes, key digests, signature lengths and batch hash to the header, so
    // the block's contents cannot be exchanged while its header stays the same.
    if (h.tx_root != tx_root_of(block.transactions, hashes, key_digests, batch_hash))
        return std::unexpected(std::string("Transactions root does not match"));
    return state;
}

}  // namespace bnv

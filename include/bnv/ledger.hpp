#pragma once
// The chain's records and its state transition: transactions, block headers and
// blocks with one canonical binary encoding each; accounts and validators in exact
// integer base units under an authenticated state root; the proposer of a height
// and round drawn from the beacon; and the building, validation and application
// of blocks.
//
// Everything here is deterministic: no clock, no randomness, no I/O. The same
// parent and the same block give the same answer on every node, bit for bit.
// Refusals are values (std::expected with a reason) and change no state: every
// operation returns a new state and leaves its inputs as they were.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bnv/batch_aggregator.hpp"
#include "bnv/bytes.hpp"
#include "bnv/consensus.hpp"
#include "bnv/crypto_agility.hpp"
#include "bnv/export.hpp"
#include "bnv/pq_vdf.hpp"

namespace bnv {

class ThreadPool;
class QuantumKeyPair;
class MlDsaSecretKey;

// ---------------------------------------------------------------------------
// Amounts

// One BNV is 10^8 base units. Balances, stakes, amounts and fees are whole base
// units in 64-bit integers; the amount enters the signed message as the decimal
// text of units / 10^8 (a double), which names one unit count exactly up to
// kMaxTransferUnits.
inline constexpr std::uint64_t kUnitsPerBnv = 100'000'000;
// The largest amount or fee of one transaction: 10,000,000 BNV. Every unit count
// up to it survives the trip through its double and back.
inline constexpr std::uint64_t kMaxTransferUnits = 10'000'000ULL * kUnitsPerBnv;

// The BNV amount of a unit count, as the signed message writes it.
[[nodiscard]] BNV_API double units_to_bnv(std::uint64_t units) noexcept;
// The unit count of a BNV amount. Refused: NaN and the infinities, zero and
// negative amounts, amounts above kMaxTransferUnits, and amounts that are no
// whole number of base units (finer than 10^-8 BNV).
[[nodiscard]] BNV_API std::expected<std::uint64_t, std::string> bnv_to_units(double amount);

// ---------------------------------------------------------------------------
// Chain parameters

// Size limits of the decoders; they hold whatever the chain parameters say.
inline constexpr std::size_t kMaxChainIdSize = 64;
inline constexpr std::size_t kMaxAddressSize = 64;
inline constexpr std::size_t kMaxPublicKeySize = 4096;   // ML-DSA-87: 2592
inline constexpr std::size_t kMaxSignatureSize = 65536;  // SLH-DSA-256f: 49856
inline constexpr std::size_t kMaxBlockTransactions = 10'000;
inline constexpr std::size_t kMaxBeaconCheckpoints = 4096;
// Accounts, and validators, that a decoded LedgerState holds at most (each).
inline constexpr std::size_t kMaxStateEntries = 1u << 24;
// The version byte that opens LedgerState::encode's record.
inline constexpr std::uint8_t kLedgerStateVersion = 1;

struct BNV_API ChainParams {
    std::string chain_id = "brennovale-local";
    // The beacon of every (parent, round): iterations and checkpoint interval of
    // PostQuantumVDF. Iterations must be positive and a multiple of the interval.
    std::uint64_t beacon_iterations = 1000;
    std::uint64_t beacon_checkpoint_interval = 100;
    // Rounds of one height run from 0 to max_round.
    std::uint32_t max_round = 1'000'000;
    std::uint64_t max_block_transactions = 2'000;
    std::uint64_t max_block_gas = 2 * static_cast<std::uint64_t>(TARGET_BLOCK_GAS);
    // Gas of one transaction of either kind; the fee must be at least gas times
    // the block's base fee.
    std::uint64_t gas_per_transaction = 7'500;

    // Success when the parameters are usable: a chain id of 1..64 printable
    // ASCII characters, iterations positive, a multiple of a positive interval and
    // at most 2^24, at most kMaxBeaconCheckpoints checkpoints, limits positive and
    // within the decoders' bounds.
    [[nodiscard]] std::expected<void, std::string> check() const;

    friend bool operator==(const ChainParams&, const ChainParams&) = default;
};

// ---------------------------------------------------------------------------
// Addresses

// The address that owns an envelope's key, "0xBNV_" and 40 EIP-55 digits:
// - Winternitz and Lms (one-time keys of 32 bytes): address_of_public_key(key),
//   the address of the key pair itself (a QuantumKeyPair's address()).
// - SlhDsa and MlDsa: to_eip55_address of the hex of the last 20 bytes of
//   Keccak-256("bnv_address_v1" || suite byte || SHA3-256(public key)).
// Nothing for an unknown suite or a hash-chain key that is not 32 bytes.
[[nodiscard]] BNV_API std::optional<std::string> address_for_key(QuantumSignatureSuite suite,
                                                                 ByteView public_key);
// The SlhDsa / MlDsa address from SHA3-256 of the key, for callers that hold it.
[[nodiscard]] BNV_API std::string address_for_key_digest(QuantumSignatureSuite suite,
                                                         const Bytes32& key_digest);
// True for "0xBNV_" followed by 40 hex digits written in their EIP-55 case.
[[nodiscard]] BNV_API bool is_canonical_address(std::string_view address) noexcept;
// A one-time suite's key signs one transaction: its address spends once.
[[nodiscard]] BNV_API bool is_one_time_suite(QuantumSignatureSuite suite) noexcept;

// ---------------------------------------------------------------------------
// Records

enum class TransactionKind : std::uint8_t {
    Transfer = 1,  // amount from sender to recipient
    Stake = 2,     // amount from sender bonded to the validator `recipient`
};

// A signed transaction. Its envelope signs the batch message
// sender ":" recipient ":" decimal_text(units_to_bnv(amount)) ":" tx_hash(),
// where tx_hash() is the hex SHA3-256 of body_bytes(): the chain id, the kind,
// the envelope's suite, sender, nonce, recipient, amount, fee and validator key.
// The chain id stops replay on another chain, the nonce replay on this one.
struct BNV_API Transaction {
    TransactionKind kind = TransactionKind::Transfer;
    std::string sender;        // must be address_for_key(envelope)
    std::string recipient;     // a canonical address
    std::uint64_t amount = 0;  // base units, 1..kMaxTransferUnits
    std::uint64_t fee = 0;     // base units, 0..kMaxTransferUnits
    std::uint64_t nonce = 0;   // the sender's count of earlier transactions
    Bytes validator_key;       // Stake only: the validator's ML-DSA-65 public key
    AgileSignatureEnvelope envelope;

    // The canonical body that tx_hash() hashes (without the envelope).
    [[nodiscard]] Bytes body_bytes(std::string_view chain_id) const;
    // 64 lower-case hex digits.
    [[nodiscard]] std::string tx_hash(std::string_view chain_id) const;
    // The text the envelope signs.
    [[nodiscard]] std::string message(std::string_view chain_id) const;
    // The transaction as a batch member, the form aggregate_batch takes.
    [[nodiscard]] BatchedTransaction batched(std::string_view chain_id) const;

    [[nodiscard]] Bytes encode() const;
    [[nodiscard]] static std::expected<Transaction, std::string> decode(ByteView bytes);

    friend bool operator==(const Transaction&, const Transaction&) = default;
};

// Signs `tx` for `chain_id`: fills its sender with the key's address and its
// envelope with a signature over message(chain_id). A QuantumKeyPair makes a
// Winternitz envelope and must sign nothing else; an ML-DSA key signs with the
// deterministic variant of FIPS 204, so the same transaction gives the same bytes.
[[nodiscard]] BNV_API std::expected<Transaction, std::string> sign_transaction(
    Transaction tx, std::string_view chain_id, const QuantumKeyPair& key);
[[nodiscard]] BNV_API std::expected<Transaction, std::string> sign_transaction(
    Transaction tx, std::string_view chain_id, const MlDsaSecretKey& key);

struct BNV_API BlockHeader {
    std::string chain_id;
    std::uint64_t height = 0;  // genesis 0
    std::uint32_t round = 0;   // consensus round in which the block was proposed
    Bytes32 parent_hash{};     // block_hash of the parent; zeros at genesis
    std::string proposer;      // leader of (parent, round); empty at genesis
    Bytes64 beacon{};          // the beacon of (parent, round); zeros at genesis
    std::vector<Bytes64> beacon_checkpoints;
    std::uint64_t base_fee = 0;  // base units per gas
    std::uint64_t gas_used = 0;
    std::uint64_t tx_count = 0;
    Bytes32 tx_root{};     // transactions_root of the block's transactions
    Bytes32 state_root{};  // state root after the block

    [[nodiscard]] Bytes encode() const;
    [[nodiscard]] static std::expected<BlockHeader, std::string> decode(ByteView bytes);
    // SHA3-256 of encode().
    [[nodiscard]] Bytes32 hash() const;

    friend bool operator==(const BlockHeader&, const BlockHeader&) = default;
};

// The commitment of a header to its transactions: SHA3-256 of the tag
// "bnv_tx_root_v1", the count (BE64), per transaction in block order its
// tx_hash text, SHA3-256 of its envelope's public key and its signature's length
// (BE32), and last the text of the batch signature hash, which covers every
// tx_hash and signature byte (the empty text for no transactions). Everything
// else a transaction holds is in its tx_hash.
[[nodiscard]] BNV_API Bytes32 transactions_root(std::string_view chain_id,
                                                std::span<const Transaction> txs);

struct BNV_API Block {
    BlockHeader header;
    std::vector<Transaction> transactions;
    // aggregate_batch(height, hex parent state root, hex new state root, the
    // transactions as batch members); absent exactly when there are none.
    std::optional<AggregatedBatchProof> batch_proof;

    [[nodiscard]] Bytes encode() const;
    [[nodiscard]] static std::expected<Block, std::string> decode(ByteView bytes);
    [[nodiscard]] Bytes32 hash() const { return header.hash(); }

    friend bool operator==(const Block&, const Block&) = default;
};

// ---------------------------------------------------------------------------
// State

struct Account {
    std::uint64_t balance = 0;  // base units
    std::uint64_t nonce = 0;    // transactions sent

    friend bool operator==(const Account&, const Account&) = default;
};

struct ValidatorInfo {
    std::uint64_t stake = 0;  // base units bonded
    Bytes public_key;         // ML-DSA-65, signs the validator's votes

    friend bool operator==(const ValidatorInfo&, const ValidatorInfo&) = default;
};

// A proof that an address holds (or does not hold) an account under a state root.
struct BNV_API AccountProof {
    std::string address;
    std::optional<Account> account;  // nothing: no such account
    // For an absent account whose path ends at another entry: that entry's key
    // and the value bytes its leaf hashes.
    std::optional<std::pair<Bytes32, Bytes>> other_leaf;
    // Sibling hashes from the root down to the account's leaf.
    std::vector<Bytes32> siblings;

    // True when the proof leads from its account (or its absence) to `root`.
    [[nodiscard]] bool verify(const Bytes32& root) const;

    friend bool operator==(const AccountProof&, const AccountProof&) = default;
};

// The state after a block: plain values, copied freely. The root commits to every
// account and validator (see state_root()).
class BNV_API LedgerState {
public:
    LedgerState() = default;

    [[nodiscard]] const std::map<std::string, Account>& accounts() const noexcept {
        return m_accounts;
    }
    [[nodiscard]] const std::map<std::string, ValidatorInfo>& validators() const noexcept {
        return m_validators;
    }
    // The account of `address`, or an empty one.
    [[nodiscard]] Account account(std::string_view address) const;
    // Validator address -> stake in BNV, the map select_leader and
    // ThresholdHashQuorum take.
    [[nodiscard]] ValidatorStakeMap stake_map() const;
    // The ML-DSA-65 key of a validator, or nothing.
    [[nodiscard]] const Bytes* validator_key(std::string_view address) const;

    // Root of the sparse Merkle tree over SHA3-256 of every account and validator.
    [[nodiscard]] Bytes32 state_root() const;
    [[nodiscard]] AccountProof prove_account(std::string_view address) const;

    // The canonical encoding, for a node's own storage: a version byte, then the
    // accounts and then the validators, each a count and its entries in ascending
    // address order (address, balance and nonce; address, stake and public key).
    // decode refuses any byte string that is not the encoding of a state: entries
    // out of order or repeated, an address that is not canonical, a key over
    // kMaxPublicKeySize bytes, more than kMaxStateEntries entries in a map.
    [[nodiscard]] Bytes encode() const;
    [[nodiscard]] static std::expected<LedgerState, std::string> decode(ByteView bytes);

    friend bool operator==(const LedgerState&, const LedgerState&) = default;

private:
    friend struct LedgerAccess;
    std::map<std::string, Account> m_accounts;
    std::map<std::string, ValidatorInfo> m_validators;
};

// ---------------------------------------------------------------------------
// Genesis

struct GenesisValidator {
    Bytes public_key;     // ML-DSA-65; the address is address_for_key(MlDsa, key)
    std::uint64_t stake;  // base units; must pass the staking gate
};

struct GenesisAccount {
    std::string address;  // canonical
    std::uint64_t balance;
};

struct BNV_API Genesis {
    LedgerState state;
    BlockHeader header;  // height 0; its hash is the first block's parent
};

// Refused: unusable parameters, no validator, a key that is no ML-DSA-65 key, a
// stake the staking gate refuses, a duplicate validator or account, a
// non-canonical address, a total above 2^63 base units.
[[nodiscard]] BNV_API std::expected<Genesis, std::string> make_genesis(
    const ChainParams& params, std::span<const GenesisValidator> validators,
    std::span<const GenesisAccount> accounts);

// ---------------------------------------------------------------------------
// Leader election

struct BNV_API LeaderDraw {
    std::string proposer;
    VdfOutput beacon;
};

// The seed of the beacon of (parent, round): the 32 parent-hash bytes then the
// round as BE32.
[[nodiscard]] BNV_API Bytes beacon_seed(const Bytes32& parent_hash, std::uint32_t round);

// The beacon evaluated from beacon_seed(parent_hash, round) with the chain's
// iterations and interval, and select_leader over parent_state's stakes. Refused
// for a round above max_round or a state without validators.
[[nodiscard]] BNV_API std::expected<LeaderDraw, std::string> leader_for(
    const ChainParams& params, const LedgerState& parent_state, const Bytes32& parent_hash,
    std::uint32_t round);

// True when `beacon` and `checkpoints` are the beacon of (parent_hash, round):
// exactly iterations / interval checkpoints, checked with the segmented verify.
[[nodiscard]] BNV_API bool check_beacon(const ChainParams& params, const Bytes32& parent_hash,
                                        std::uint32_t round, const Bytes64& beacon,
                                        std::span<const Bytes64> checkpoints);

// ---------------------------------------------------------------------------
// Blocks

// The base fee (base units per gas) of a block whose parent used `parent_gas`:
// ConsensusEngine::calculate_next_base_fee in BNV, rounded to whole units.
[[nodiscard]] BNV_API std::uint64_t base_fee_after(std::uint64_t parent_gas) noexcept;

// Transactions that passed check_transaction for these parameters before (a
// validator's pool, which checks each transaction as it arrives). build_block and
// validate_block do not check again a transaction equal, envelope and all, to one
// of these, so that a block of pooled transactions costs no signature
// verification; every other check is made as always. contains() is called from
// the pool's threads at once while a block is built or validated.
class BNV_API VerifiedTransactions {
public:
    virtual ~VerifiedTransactions() = default;
    // Whether `tx`, whose tx_hash() is `tx_hash`, is one of these.
    [[nodiscard]] virtual bool contains(const Transaction& tx, std::string_view tx_hash) const = 0;
};

// The order in which build_block considers candidates: fee descending, then
// sender, then nonce, then tx hash; passes repeat while one adds a transaction,
// so a sender's later nonces follow its earlier ones.
[[nodiscard]] BNV_API std::vector<Transaction> order_candidates(
    const ChainParams& params, std::span<const Transaction> candidates);

// The block of (parent, round) by `proposer` with the beacon that elected it:
// the candidates, in order_candidates order, that apply to the parent state
// (others are left out), up to the block limits, and the batch proof over them.
// Refused when the proposer is not the leader that the beacon elects.
[[nodiscard]] BNV_API std::expected<Block, std::string> build_block(
    const ChainParams& params, const LedgerState& parent_state, const BlockHeader& parent_header,
    std::uint32_t round, const std::string& proposer, const VdfOutput& beacon,
    std::span<const Transaction> candidates, ThreadPool* pool = nullptr,
    const VerifiedTransactions* verified = nullptr);

// Full validation of `block` as the child of `parent_header` (whose state is
// parent_state): chain id, height, parent hash, round, beacon and leader, base
// fee, limits, every signature and address binding (on `pool` when given),
// nonces and balances, gas, transactions root, state root and batch proof. Gives
// the state after the block, or the first reason to refuse it.
[[nodiscard]] BNV_API std::expected<LedgerState, std::string> validate_block(
    const ChainParams& params, const LedgerState& parent_state, const BlockHeader& parent_header,
    const Block& block, ThreadPool* pool = nullptr, const VerifiedTransactions* verified = nullptr);

// Applies one transaction to `state` (nonce, balances, stake) without checking
// its signature; the checks of validate_block but the signature's. On refusal
// `state` is unchanged.
[[nodiscard]] BNV_API std::expected<void, std::string> apply_transaction(
    const ChainParams& params, LedgerState& state, const Transaction& tx, std::uint64_t base_fee,
    const std::string& proposer);

// The checks of one transaction that need no state: limits, canonical addresses,
// the sender's address bound to the envelope's key, the stake's validator key,
// and the signature over message(chain_id).
[[nodiscard]] BNV_API std::expected<void, std::string> check_transaction(const ChainParams& params,
                                                                         const Transaction& tx);

}  // namespace bnv

#pragma once
// Byzantine-fault-tolerant consensus: the Tendermint protocol (Buchman, Kwon and
// Milosevic, "The latest gossip on BFT consensus", 2018) as a deterministic state
// machine, with the records it signs and sends.
//
// Records. A Vote is a validator's prevote or precommit for one block (or for
// nothing, nil) at a height and round; it signs the block's hash attestation
// (ThresholdHashQuorum::hash_attestation of the validator, the block hash, the
// state root after the block and the height) together with the chain id, the
// round and the kind, with the validator's ML-DSA-65 key. A Proposal carries a
// block, the round of the polka it re-proposes (valid_round), the beacon output
// and checkpoints that elected its proposer, and the proposer's signature. A
// QuorumCertificate is the set of precommit signatures that decided a block; it
// is kept beside the block, never inside it. Every record has one canonical
// binary encoding: decode refuses any byte string that is not the encoding of
// its value.
//
// Machine. TendermintMachine holds the protocol's variables and the chain (through
// a ConsensusApp). Events go in (a message from a peer, a timer that fired, a
// transaction submitted); actions come out (send, broadcast, set a timer,
// persist, commit). It has no clock, thread, randomness or I/O of its own: the
// same events give the same actions, bit for bit. An event that is malformed or
// invalid is refused with a reason and changes no state.
//
// Durability. Before the machine sends a vote or a proposal it emits a Persist
// action holding its SafetyRecord (height, round, step, lock, valid value and every
// message it signed at this height); the driver must store it durably before it
// performs any Send or Broadcast that follows it in the same action list. A
// machine restarted from that record never signs a vote that conflicts with one it
// signed before the crash.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bnv/bytes.hpp"
#include "bnv/consensus.hpp"
#include "bnv/export.hpp"
#include "bnv/ml_dsa.hpp"

namespace bnv::bft {

enum class VoteKind : std::uint8_t { Prevote = 1, Precommit = 2 };

// Limits that decoders enforce, so that no length in a message can make a peer
// allocate without bound.
inline constexpr std::size_t kMaxAddressLength = 64;
inline constexpr std::size_t kMaxSignatureLength = 4096;
inline constexpr std::size_t kMaxBlockLength = 8u << 20;
inline constexpr std::size_t kMaxCheckpoints = 4096;
inline constexpr std::size_t kMaxCertificateEntries = 4096;
inline constexpr std::size_t kMaxChainIdLength = 64;

// A validator's vote. A nil vote has no block hash and no state root.
struct Vote {
    VoteKind kind = VoteKind::Prevote;
    std::uint64_t height = 0;
    std::uint32_t round = 0;
    std::optional<Bytes32> block_hash;  // nothing: a vote for nil
    Bytes32 state_root{};               // zero for nil
    std::string validator;              // account address text
    Bytes signature;                    // ML-DSA-65 over vote_signing_bytes

    friend bool operator==(const Vote&, const Vote&) = default;
};

struct Proposal {
    std::uint64_t height = 0;
    std::uint32_t round = 0;
    std::int32_t valid_round = -1;  // -1, or the earlier round whose polka this block had
    Bytes block;                    // the ledger's canonical block encoding
    Bytes64 beacon{};               // beacon output that elected the proposer of this round
    std::vector<Bytes64> checkpoints;
    std::string proposer;
    Bytes signature;  // ML-DSA-65 over proposal_signing_bytes

    friend bool operator==(const Proposal&, const Proposal&) = default;
};

struct CertificateEntry {
    std::string validator;
    Bytes signature;
    friend bool operator==(const CertificateEntry&, const CertificateEntry&) = default;
};

// Precommits of one round for one block: entries in strictly ascending address
// order (no validator twice).
struct QuorumCertificate {
    std::uint64_t height = 0;
    std::uint32_t round = 0;
    Bytes32 block_hash{};
    Bytes32 state_root{};
    std::vector<CertificateEntry> entries;

    friend bool operator==(const QuorumCertificate&, const QuorumCertificate&) = default;
};

// Canonical encodings.
[[nodiscard]] BNV_API Bytes encode_vote(const Vote& vote);
[[nodiscard]] BNV_API std::expected<Vote, std::string> decode_vote(ByteView bytes);
[[nodiscard]] BNV_API Bytes encode_proposal(const Proposal& proposal);
[[nodiscard]] BNV_API std::expected<Proposal, std::string> decode_proposal(ByteView bytes);
[[nodiscard]] BNV_API Bytes encode_certificate(const QuorumCertificate& certificate);
[[nodiscard]] BNV_API std::expected<QuorumCertificate, std::string> decode_certificate(
    ByteView bytes);

// The attestation a vote signs: hash_attestation(validator, hex block hash, hex
// state root, height) as 32 bytes; for nil the block hash and root are empty texts.
[[nodiscard]] BNV_API Bytes32 vote_attestation(const Vote& vote);
// "bnv_bft_vote" || chain id length (1 byte) || chain id || kind || BE32 round ||
// attestation.
[[nodiscard]] BNV_API Bytes vote_signing_bytes(std::string_view chain_id, const Vote& vote);
// "bnv_bft_proposal" || chain id length || chain id || SHA3-256 of the proposal's
// encoding with an empty signature.
[[nodiscard]] BNV_API Bytes proposal_signing_bytes(std::string_view chain_id,
                                                   const Proposal& proposal);

// The ML-DSA context string of every consensus signature.
inline constexpr std::string_view kSignatureContext = "bnv-bft";

// Verified (public key, message, signature) triples, keyed by SHA3-256 of all
// three, so that simulated validators sharing one cache never verify the same
// signature twice and never accept one that was not verified. Not thread-safe.
class BNV_API SignatureCache {
public:
    [[nodiscard]] bool verify(ByteView public_key, ByteView message, ByteView signature);
    [[nodiscard]] std::size_t size() const noexcept { return m_verified.size(); }

private:
    std::set<Bytes32> m_verified;
};

// ML-DSA-65 verification of a consensus signature, through `cache` when given.
[[nodiscard]] BNV_API bool verify_consensus_signature(ByteView public_key, ByteView message,
                                                      ByteView signature, SignatureCache* cache);

// The validator set of one height: stakes (for ThresholdHashQuorum and leader
// election) and ML-DSA-65 public keys, both keyed by address.
struct ValidatorSet {
    ValidatorStakeMap stakes;
    std::map<std::string, Bytes> public_keys;
};

// Whether `stake_of_signers` (a set of addresses) holds more than two thirds of the
// set's stake, counted by ThresholdHashQuorum over their attestations; see
// quorum_threshold.
inline constexpr double kQuorumThreshold = 0.66666666666666674;  // next double above 2/3

// Checks a certificate: every entry a validator of `validators` with a precommit
// signature that verifies, in ascending order, and the signers' stake above two
// thirds. Returns a reason on failure.
[[nodiscard]] BNV_API std::expected<void, std::string> verify_certificate(
    const QuorumCertificate& certificate, std::string_view chain_id, const ValidatorSet& validators,
    SignatureCache* cache);

// ---- What the machine needs from the chain ----------------------------------

struct LeaderDraw {
    std::string proposer;
    Bytes64 beacon{};
    std::vector<Bytes64> checkpoints;
};

struct CheckedBlock {
    Bytes32 hash{};
    Bytes32 state_root{};  // after the block
    std::uint64_t height = 0;
};

// The chain under consensus: the state after the last committed block, the next
// height's validators, and block building and validation. Implementations are
// deterministic and keep the candidates they validated until commit() or
// reset_candidates().
class BNV_API ConsensusApp {
public:
    virtual ~ConsensusApp() = default;
    [[nodiscard]] virtual std::string_view chain_id() const = 0;
    // Height of the next block (the last committed height + 1).
    [[nodiscard]] virtual std::uint64_t next_height() const = 0;
    [[nodiscard]] virtual const ValidatorSet& validators() const = 0;
    // The leader of `round` at the next height, with the beacon that elected it.
    [[nodiscard]] virtual std::expected<LeaderDraw, std::string> leader(std::uint32_t round) = 0;
    // Checks a claimed draw for `round` (segmented beacon verify, then election).
    [[nodiscard]] virtual bool check_leader(std::uint32_t round, const LeaderDraw& draw) = 0;
    // A new block for `round` from the pending transactions.
    [[nodiscard]] virtual std::expected<Bytes, std::string> build_block(std::uint32_t round,
                                                                        const LeaderDraw& draw) = 0;
    // Full validation of a block for the next height.
    [[nodiscard]] virtual std::expected<CheckedBlock, std::string> validate_block(
        ByteView block) = 0;
    // Applies a block that validate_block accepted (by hash).
    [[nodiscard]] virtual std::expected<void, std::string> commit(const Bytes32& block_hash) = 0;
    virtual void reset_candidates() = 0;
    // A transaction for the pool; refused with a reason.
    [[nodiscard]] virtual std::expected<void, std::string> submit_transaction(ByteView tx) = 0;
};

// ---- Events and actions -------------------------------------------------------

enum class TimerKind : std::uint8_t {
    Propose = 1,
    Prevote = 2,
    Precommit = 3,
    Rebroadcast = 4,
    Commit = 5,  // the pause after a decision before the next height's round 0 starts
};

struct Timer {
    TimerKind kind = TimerKind::Propose;
    std::uint64_t height = 0;
    std::uint32_t round = 0;
    friend bool operator==(const Timer&, const Timer&) = default;
};

struct SendAction {
    std::uint32_t to = 0;  // the peer index the message came from
    Bytes message;
};
struct BroadcastAction {
    Bytes message;
};
struct SetTimerAction {
    Timer timer;
    std::uint64_t delay_ms = 0;
};
struct PersistAction {
    Bytes record;  // encode_safety_record
};
struct CommitAction {
    std::uint64_t height = 0;
    Bytes block;
    Bytes certificate;  // encode_certificate
};
using Action =
    std::variant<SendAction, BroadcastAction, SetTimerAction, PersistAction, CommitAction>;

// Wire messages between validators: one tag byte, then the record.
enum class MessageTag : std::uint8_t {
    Proposal = 1,
    Vote = 2,
    Decided = 3,      // a committed block with its certificate
    SyncRequest = 4,  // BE64 height: "send me the decided blocks from this height"
    Transaction = 5,
};

struct Decided {
    Bytes block;
    QuorumCertificate certificate;
};
[[nodiscard]] BNV_API Bytes encode_decided(const Decided& decided);
[[nodiscard]] BNV_API std::expected<Decided, std::string> decode_decided(ByteView bytes);

enum class Step : std::uint8_t { Propose = 0, Prevote = 1, Precommit = 2 };

// What a validator must keep durably to never sign conflicting messages.
struct SafetyRecord {
    std::uint64_t height = 0;
    std::uint32_t round = 0;
    Step step = Step::Propose;
    std::int32_t locked_round = -1;
    Bytes32 locked_hash{};
    std::int32_t valid_round = -1;
    Bytes valid_block;             // empty when valid_round is -1
    std::vector<Bytes> votes;      // encode_vote of every vote signed at this height
    std::vector<Bytes> proposals;  // encode_proposal of every proposal signed at this height

    friend bool operator==(const SafetyRecord&, const SafetyRecord&) = default;
};
[[nodiscard]] BNV_API Bytes encode_safety_record(const SafetyRecord& record);
[[nodiscard]] BNV_API std::expected<SafetyRecord, std::string> decode_safety_record(ByteView bytes);

// Timeouts grow linearly with the round, as the protocol needs for liveness after
// the network stabilises.
struct Timeouts {
    std::uint64_t propose_ms = 300;
    std::uint64_t prevote_ms = 200;
    std::uint64_t precommit_ms = 200;
    std::uint64_t per_round_ms = 150;
    std::uint64_t rebroadcast_ms = 500;
    // After deciding a height, round 0 of the next one starts this much later
    // (its proposer gathers transactions meanwhile); 0 starts it at once. Messages
    // of the new height are handled during the pause as at any other time.
    std::uint64_t commit_ms = 0;
};

// Blocks a Decided reply carries at most.
inline constexpr std::uint64_t kMaxSyncBlocks = 8;

// The decided blocks a driver keeps durably (its store). A machine given them
// answers peers that fall behind from there instead of holding every block it
// decided in memory.
class BNV_API DecidedBlocks {
public:
    virtual ~DecidedBlocks() = default;
    // The block decided at `height` and its certificate, both encoded, or nullopt
    // when none is stored there.
    [[nodiscard]] virtual std::optional<std::pair<Bytes, Bytes>> decided(
        std::uint64_t height) const = 0;
};

class BNV_API TendermintMachine {
public:
    // A validator signing with `key` (its address is `address`), over `app`; the
    // last SafetyRecord persisted, if any, and the decided blocks with their
    // certificates that the driver stored (to answer peers that fall behind).
    TendermintMachine(std::string address, MlDsaSecretKey key, std::unique_ptr<ConsensusApp> app,
                      Timeouts timeouts, std::optional<SafetyRecord> persisted,
                      SignatureCache* cache);
    TendermintMachine(const TendermintMachine&) = delete;
    TendermintMachine& operator=(const TendermintMachine&) = delete;
    ~TendermintMachine();

    // The first actions: starts round 0 of the next height (or the persisted round).
    [[nodiscard]] std::vector<Action> start();
    // A message from peer `from`. Refused (with no change of state) when it is
    // malformed, badly signed, from a non-validator, conflicting with a message of
    // the same signer, or not valid for the chain.
    [[nodiscard]] std::expected<std::vector<Action>, std::string> on_message(std::uint32_t from,
                                                                             ByteView message);
    [[nodiscard]] std::vector<Action> on_timer(const Timer& timer);
    [[nodiscard]] std::expected<std::vector<Action>, std::string> on_transaction(ByteView tx);

    // Restores a decided block from the driver's store at start-up (before start()).
    void remember_decided(std::uint64_t height, Bytes block, Bytes certificate);
    // Answers peers that fall behind from `blocks`, which must outlive the machine;
    // from then on the machine keeps no decided block in memory.
    void serve_decided_from(const DecidedBlocks& blocks);

    [[nodiscard]] std::uint64_t height() const noexcept;
    [[nodiscard]] std::uint32_t round() const noexcept;
    [[nodiscard]] Step step() const noexcept;
    [[nodiscard]] const std::string& address() const noexcept;
    [[nodiscard]] const ConsensusApp& app() const noexcept;

private:
    struct State;
    std::unique_ptr<State> m;
};

}  // namespace bnv::bft

// The simulation loop: one event queue in simulated time, ordered by time and
// then by the order of insertion, so that a seed fixes the whole run.

#include "simulator.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "bnv/address.hpp"
#include "bnv/bft.hpp"
#include "bnv/bft_ledger.hpp"
#include "bnv/codec.hpp"
#include "bnv/decimal.hpp"
#include "bnv/hash.hpp"
#include "bnv/hex.hpp"
#include "bnv/ledger.hpp"
#include "bnv/quantum_key_pair.hpp"
#include "bnv/secret.hpp"

namespace bnv::sim {
namespace {

using bft::Action;
using bft::TendermintMachine;

// xoshiro256** seeded through splitmix64.
class Rng {
public:
    // Each state word is a separate splitmix64 output, so neighbouring seeds such as 1 and 2 start
    // from unrelated states. The mixing is one-to-one and its four inputs differ, so the words
    // can't all be zero, a state xoshiro would never leave.
    explicit Rng(std::uint64_t seed) {
        for (auto& word : m_state) {
            seed += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            word = z ^ (z >> 31);
        }
    }
    // The result and `t` are taken from the old m_state[1] before the update changes it. The XOR
    // steps feed each other, so their order is part of the algorithm.
    std::uint64_t next() {
        const std::uint64_t result = rotl(m_state[1] * 5, 7) * 9;
        const std::uint64_t t = m_state[1] << 17;
        m_state[2] ^= m_state[0];
        m_state[3] ^= m_state[1];
        m_state[1] ^= m_state[2];
        m_state[0] ^= m_state[3];
        m_state[2] ^= t;
        m_state[3] = rotl(m_state[3], 45);
        return result;
    }
    // Uniform in [0, bound) (bound > 0; the tiny modulo bias does not matter here).
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }
    // True in about per_mille of 1000 calls: chance(20) is 2 percent. It uses up one draw whatever
    // the outcome.
    bool chance(std::uint64_t per_mille) { return below(1000) < per_mille; }

private:
    // k must lie in 1..63, since a shift by 64 bits is undefined.
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t m_state[4]{};
};

// Misbehaviour sits in the network layer: every validator runs the same machine, and
// byzantine_broadcast alters what leaves it. Garbage validators broadcast normally and send random
// bytes on the side.
enum class Behaviour : std::uint8_t {
    Honest,
    EquivocatingProposer,
    DoubleVoter,
    InvalidBlocks,
    Garbage
};

const char* behaviour_name(Behaviour b) {
    switch (b) {
        case Behaviour::Honest:
            return "honest";
        case Behaviour::EquivocatingProposer:
            return "equivocating proposer";
        case Behaviour::DoubleVoter:
            return "double voter";
        case Behaviour::InvalidBlocks:
            return "invalid blocks";
        case Behaviour::Garbage:
            return "garbage bytes";
    }
    return "?";
}

// Split into what a crash destroys (machine) and what it leaves (record and decided); boot
// rebuilds the first from the second. `index` is the node's position in m_nodes and its address in
// every send.
struct Node {
    std::uint32_t index = 0;
    std::string address;
    Bytes32 key_seed{};  // the ML-DSA seed; wiped when the simulation ends
    Behaviour behaviour = Behaviour::Honest;
    std::uint64_t stake = 0;
    std::unique_ptr<TendermintMachine> machine;  // null while crashed
    // Goes up at each crash. Timers carry the value they were set under, so those of a dead
    // machine are ignored after the restart.
    std::uint64_t incarnation = 0;
    // Durable storage: what survives a crash.
    std::optional<Bytes> record;
    std::vector<std::pair<Bytes, Bytes>> decided;  // block, certificate by height 1, 2, ...

    // Nodes are held by pointer, so they are never moved and the seed in this object is the one to
    // wipe.
    ~Node() { secure_wipe(key_seed); }
    [[nodiscard]] bool honest() const { return behaviour == Behaviour::Honest; }
};

// Each transfer moves the funds on to the address of the next key, because a one-time key may sign
// only once. While waiting_for is set the wallet sends nothing.
struct Wallet {
    std::uint64_t next_key = 0;              // index of the one-time key that holds the funds
    std::optional<std::string> waiting_for;  // address that must be funded before the next send
};

struct Deliver {
    std::uint32_t to;
    std::uint32_t from;
    std::shared_ptr<const Bytes> message;  // one copy for every recipient of a broadcast
};
// `incarnation` is the node's count at the time the timer was set, compared again when it fires.
struct FireTimer {
    std::uint32_t node;
    std::uint64_t incarnation;
    bft::Timer timer;
};
struct Crash {
    std::uint32_t node;
};
struct Restart {
    std::uint32_t node;
};
// side[i] is 0 or 1 for node i, and messages cross only between equal sides. heal_at is an
// absolute time, not a duration.
struct Partition {
    std::vector<std::uint8_t> side;
    std::uint64_t heal_at;
};
// Names no partition: it lifts whichever is in force. When two overlap, the first heal also ends
// the later split.
struct Heal {};
struct WalletTick {
    std::uint32_t wallet;
};
struct GarbageTick {
    std::uint32_t node;
};
using Payload =
    std::variant<Deliver, FireTimer, Crash, Restart, Partition, Heal, WalletTick, GarbageTick>;

// `sequence` is unique, so no two events compare equal and the order never depends on the queue's
// internals.
struct Event {
    std::uint64_t time;
    std::uint64_t sequence;
    Payload payload;
};
// priority_queue puts the largest element on top, so the comparison is reversed to bring up the
// earliest. Time 5 with sequence 9 comes before time 7 with sequence 2; at equal times the lower
// sequence wins.
struct Later {
    bool operator()(const Event& a, const Event& b) const {
        return a.time != b.time ? a.time > b.time : a.sequence > b.sequence;
    }
};

// Runs a whole network in one thread. run builds the validators, plans the faults and then handles
// one event at a time; each machine answers an event with actions, which perform turns into stored
// records, new events or commits. Two checks watch the honest validators: check_vote looks for
// conflicting votes as they are sent, and on_commit compares finalized blocks and validates them
// again on the auditor's chain. The first broken rule is kept in m_failure and ends the run.
class Simulation {
public:
    explicit Simulation(const SimConfig& config) : m_config(config), m_rng(config.seed) {}

    SimResult run();

private:
    // Keeps the first failure only, since later ones may just follow from it. A non-empty
    // m_failure also stops perform and the main loop.
    void fail(std::string what) {
        if (m_failure.empty()) m_failure = std::move(what);
    }
    void schedule(std::uint64_t at, Payload payload) {
        m_queue.push(Event{at, m_sequence++, std::move(payload)});
    }
    bool in_fault_window() const { return m_now < m_config.fault_window_ms; }

    std::expected<void, std::string> set_up();
    MlDsaSecretKey key_of(const Node& node) const;
    QuantumKeyPair wallet_key(std::uint32_t wallet, std::uint64_t index) const;
    std::unique_ptr<TendermintMachine> boot(Node& node);
    void perform(Node& node, std::vector<Action> actions);
    void send(std::uint32_t from, std::uint32_t to, const std::shared_ptr<const Bytes>& message);
    void send(std::uint32_t from, std::uint32_t to, const Bytes& message) {
        send(from, to, std::make_shared<const Bytes>(message));
    }
    void broadcast(Node& node, const Bytes& message);
    void byzantine_broadcast(Node& node, const Bytes& message);
    void check_vote(const Node& node, const Bytes& message);
    void on_commit(Node& node, const bft::CommitAction& commit);
    void deliver(const Deliver& d);
    void wallet_tick(std::uint32_t wallet);
    std::uint64_t min_honest_height() const;
    std::string positions() const;

    SimConfig m_config;
    // The one source of randomness for the whole run. Adding, removing or reordering a draw shifts
    // all later ones and so changes what a given seed does.
    Rng m_rng;
    std::uint64_t m_now = 0;
    std::uint64_t m_sequence = 0;
    std::priority_queue<Event, std::vector<Event>, Later> m_queue;
    std::string m_failure;
    SimResult m_result;

    ChainParams m_params;
    std::optional<Genesis> m_genesis;
    std::vector<std::unique_ptr<Node>> m_nodes;
    std::vector<Wallet> m_wallets;
    // Shared by all validators' machines, including those booted after a crash.
    bft::SignatureCache m_cache;
    std::unique_ptr<bft::LedgerApp> m_auditor;     // the chain as finalized, validated again
    std::map<std::uint64_t, Bytes32> m_finalized;  // height -> block hash
    // (validator, height, round, kind) -> the value voted (nothing for nil)
    std::map<std::tuple<std::string, std::uint64_t, std::uint32_t, std::uint8_t>,
             std::optional<Bytes32>>
        m_votes_seen;
    // Empty while the network is whole; otherwise the side of each node, by index.
    std::optional<std::vector<std::uint8_t>> m_partition;
    // The latest time at which a planned fault ends, worked out before the first event. The
    // liveness deadline counts from it.
    std::uint64_t m_last_heal = 0;
    std::uint64_t m_target = 0;
};

// Key generation from a fixed seed is deterministic, so this gives the same key every time and the
// node needs to keep just the seed.
MlDsaSecretKey Simulation::key_of(const Node& node) const {
    auto key = MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, node.key_seed);
    return std::move(*key);
}

// Derives the key from the simulation seed, the wallet and the key index, so a wallet stores an
// index and no key. The label keeps these seeds apart from the validators' seeds.
QuantumKeyPair Simulation::wallet_key(std::uint32_t wallet, std::uint64_t index) const {
    Writer seed;
    seed.fixed(text_bytes("bnv_sim_wallet")).u64(m_config.seed).u32(wallet).u64(index);
    auto digest = sha3_256(seed.data());
    auto pair = QuantumKeyPair::from_seed(digest);
    secure_wipe(digest);
    return pair;
}

std::expected<void, std::string> Simulation::set_up() {
    m_params.chain_id = "bnv-sim";
    m_params.beacon_iterations = 64;
    m_params.beacon_checkpoint_interval = 16;
    m_params.max_round = 10'000;

    std::vector<GenesisValidator> validators;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < m_config.validators; ++i) {
        auto node = std::make_unique<Node>();
        node->index = i;
        Writer seed;
        seed.fixed(text_bytes("bnv_sim_validator")).u64(m_config.seed).u32(i);
        node->key_seed = sha3_256(seed.data());
        // Uneven stakes: 10,000 to 100,000 BNV.
        node->stake = (10'000 + m_rng.below(90'001)) * kUnitsPerBnv;
        total += node->stake;
        const auto key = key_of(*node);
        const Bytes public_key(key.public_key().begin(), key.public_key().end());
        auto address = address_for_key(QuantumSignatureSuite::MlDsa, public_key);
        if (!address) return std::unexpected("no address for a validator key");
        node->address = *address;
        validators.push_back({public_key, node->stake});
        // Appended in index order, so m_nodes[i]->index == i; events and sends rely on this.
        m_nodes.push_back(std::move(node));
    }
    // Byzantine validators: the smallest stakes, while together under a third.
    std::vector<std::uint32_t> by_stake(m_nodes.size());
    for (std::uint32_t i = 0; i < by_stake.size(); ++i) by_stake[i] = i;
    // Equal stakes are ordered by index. std::sort is not stable, so without this the choice of
    // Byzantine validators could differ between standard libraries.
    std::sort(by_stake.begin(), by_stake.end(), [&](auto a, auto b) {
        return m_nodes[a]->stake != m_nodes[b]->stake ? m_nodes[a]->stake < m_nodes[b]->stake
                                                      : a < b;
    });
    std::uint64_t byzantine_stake = 0;
    std::uint32_t byzantine = 0;
    constexpr Behaviour kinds[] = {Behaviour::EquivocatingProposer, Behaviour::DoubleVoter,
                                   Behaviour::InvalidBlocks, Behaviour::Garbage};
    for (auto index : by_stake) {
        if (byzantine == m_config.byzantine) break;
        // Keeps the Byzantine stake strictly below a third, the limit of Byzantine fault
        // tolerance. With stakes 10, 20, 30 and 40, the first two fit (30 * 3 = 90 < 100) but a
        // third does not (60 * 3 = 180). Stakes ascend, so once one fails no later one can fit. A
        // lone validator always stays honest.
        if ((byzantine_stake + m_nodes[index]->stake) * 3 >= total) break;
        byzantine_stake += m_nodes[index]->stake;
        // Rotates with the seed, so a range of seeds covers all four kinds. Seed 6 makes the first
        // one InvalidBlocks and the second Garbage.
        m_nodes[index]->behaviour = kinds[(m_config.seed + byzantine) % 4];
        if (!m_result.behaviours.empty()) m_result.behaviours += ", ";
        m_result.behaviours += behaviour_name(m_nodes[index]->behaviour);
        ++byzantine;
    }
    // May be lower than the number asked for, because of the stake limit above.
    m_result.byzantine = byzantine;

    std::vector<GenesisAccount> accounts;
    m_wallets.resize(m_config.wallets);
    // Funds the key at index 0, where a new Wallet's next_key starts.
    for (std::uint32_t w = 0; w < m_config.wallets; ++w)
        accounts.push_back({wallet_key(w, 0).address(), 1'000 * kUnitsPerBnv});
    auto genesis = make_genesis(m_params, validators, accounts);
    if (!genesis) return std::unexpected("genesis: " + genesis.error());
    m_genesis = std::move(*genesis);
    m_auditor = std::make_unique<bft::LedgerApp>(m_params, *m_genesis);
    return {};
}

// Serves both the first start, when nothing is stored yet, and restarts. Returns null after
// recording a failure, so callers must test the result.
std::unique_ptr<TendermintMachine> Simulation::boot(Node& node) {
    auto app = std::make_unique<bft::LedgerApp>(m_params, *m_genesis);
    for (const auto& [block, certificate] : node.decided) {
        // Each block is validated on the state its predecessor left, then committed by the hash
        // that validation returned, so the stored blocks must be replayed in height order.
        auto checked = app->validate_block(block);
        if (!checked || !app->commit(checked->hash)) {
            fail("restart: validator " + node.address + " cannot replay its stored blocks");
            return nullptr;
        }
    }
    std::optional<bft::SafetyRecord> record;
    // Hands the machine its stored voting state. Without it, a restarted validator could sign a
    // different vote for a round it had already voted in, which check_vote would report.
    if (node.record) {
        auto decoded = bft::decode_safety_record(*node.record);
        if (!decoded) {
            fail("restart: validator " + node.address +
                 " cannot read its safety record: " + decoded.error());
            return nullptr;
        }
        record = std::move(*decoded);
    }
    auto machine = std::make_unique<TendermintMachine>(
        node.address, key_of(node), std::move(app), bft::Timeouts{}, std::move(record), &m_cache);
    // The app now belongs to the machine, so the stored blocks are walked a second time to pass on
    // their certificates. Heights start at 1, matching the order of `decided`.
    std::uint64_t height = 1;
    for (const auto& [block, certificate] : node.decided)
        machine->remember_decided(height++, block, certificate);
    return machine;
}

void Simulation::send(std::uint32_t from, std::uint32_t to,
                      const std::shared_ptr<const Bytes>& message) {
    if (from == to) return;
    // Checked when the message is sent, not when it arrives: one already under way still gets
    // through after a split begins.
    if (m_partition && (*m_partition)[from] != (*m_partition)[to]) return;
    const bool faulty = in_fault_window();
    // The draw is made only if loss is on and the window is open, so changing these options also
    // changes the random stream. Loses 2 percent.
    if (faulty && m_config.loss && m_rng.chance(20)) return;
    // 5 to 124 ms within the fault window and 5 to 44 ms after it. Each recipient gets its own
    // draw, so messages can overtake one another.
    const std::uint64_t latency = 5 + m_rng.below(faulty ? 120 : 40);
    schedule(m_now + latency, Deliver{to, from, message});
    // Counts messages put on the way; lost ones and the extra copies below are left out.
    ++m_result.messages;
    // The copy arrives 0 to 199 ms after the first.
    if (faulty && m_config.duplication && m_rng.chance(20))
        schedule(m_now + latency + m_rng.below(200), Deliver{to, from, message});
}

// The loop includes the sender itself, which send skips. The bytes are copied once and then
// shared.
void Simulation::broadcast(Node& node, const Bytes& message) {
    const auto shared = std::make_shared<const Bytes>(message);
    for (std::uint32_t to = 0; to < m_nodes.size(); ++to) send(node.index, to, shared);
}

// Remembers what each honest validator voted for a given height, round and kind. Sending the same
// vote again is fine; a different value breaks the rule, and nil against a block counts as
// different.
void Simulation::check_vote(const Node& node, const Bytes& message) {
    if (!node.honest() || message.empty() ||
        message[0] != static_cast<std::uint8_t>(bft::MessageTag::Vote))
        return;
    // The first byte is the message tag, which the decoder does not expect.
    auto vote = bft::decode_vote(ByteView(message).subspan(1));
    if (!vote) {
        fail("honest validator " + node.address + " sent a malformed vote");
        return;
    }
    // A vote by somebody else that this node passes on says nothing about its own conduct.
    if (vote->validator != node.address) return;
    const auto key = std::make_tuple(vote->validator, vote->height, vote->round,
                                     static_cast<std::uint8_t>(vote->kind));
    // emplace leaves an existing entry alone, so the comparison is always with the first vote
    // seen.
    const auto [it, inserted] = m_votes_seen.emplace(key, vote->block_hash);
    if (!inserted && it->second != vote->block_hash)
        fail("no-equivocation: honest validator " + node.address + " signed conflicting " +
             (vote->kind == bft::VoteKind::Prevote ? "prevotes" : "precommits") + " at height " +
             std::to_string(vote->height) + " round " + std::to_string(vote->round));
}

// A Byzantine validator's outgoing message, twisted by its behaviour.
void Simulation::byzantine_broadcast(Node& node, const Bytes& message) {
    const auto tag = message.empty() ? 0 : message[0];
    // Splits the recipients by parity: at an even time, nodes 0, 2, 4 get the second message and
    // the others the first. m_now is fixed within an event, so nobody gets both, but the halves
    // swap between even and odd times.
    const auto half = [&](std::uint32_t to) { return (to + m_now) % 2 == 0; };
    // A changed block no longer matches the old signature, so the proposal is signed afresh with
    // the node's own key. Deterministic signing keeps the run reproducible.
    const auto sign_proposal = [&](bft::Proposal p) {
        const auto key = key_of(node);
        auto signature =
            ml_dsa_sign_deterministic(key, bft::proposal_signing_bytes(m_params.chain_id, p),
                                      text_bytes(bft::kSignatureContext));
        p.signature = std::move(*signature);
        Writer out;
        out.u8(static_cast<std::uint8_t>(bft::MessageTag::Proposal)).fixed(bft::encode_proposal(p));
        return std::move(out).take();
    };
    if (tag == static_cast<std::uint8_t>(bft::MessageTag::Proposal) &&
        (node.behaviour == Behaviour::EquivocatingProposer ||
         node.behaviour == Behaviour::InvalidBlocks)) {
        auto proposal = bft::decode_proposal(ByteView(message).subspan(1));
        auto block =
            proposal ? Block::decode(proposal->block) : std::unexpected(std::string("bad"));
        if (proposal && block) {
            Block other = *block;
            // The ledger state is needed to build a second block that is valid. The cast gives
            // null if the machine runs on another kind of app, and the state root is then altered
            // instead.
            const auto* app = dynamic_cast<const bft::LedgerApp*>(&node.machine->app());
            std::optional<Block> alternative;
            if (node.behaviour == Behaviour::EquivocatingProposer && app != nullptr &&
                !other.transactions.empty()) {
                // A second valid block of the same round: one transaction fewer.
                std::vector<Transaction> fewer(other.transactions.begin(),
                                               other.transactions.end() - 1);
                // Uses the same head, round, proposer and beacon as the original, so the two
                // blocks differ through their transactions and not through the leader draw.
                auto built = bnv::build_block(
                    app->params(), app->state(), app->head(), other.header.round,
                    other.header.proposer,
                    VdfOutput{other.header.beacon, other.header.beacon_checkpoints}, fewer);
                if (built) alternative = std::move(*built);
            }
            if (alternative) {
                other = std::move(*alternative);
            } else {
                other.header.state_root[0] ^= 1;  // a block no honest validator accepts
            }
            auto twisted = *proposal;
            twisted.block = other.encode();
            const auto second = std::make_shared<const Bytes>(sign_proposal(std::move(twisted)));
            const auto first = std::make_shared<const Bytes>(message);
            // An InvalidBlocks validator sends the altered block to everyone; an equivocating one
            // splits the network between the two.
            for (std::uint32_t to = 0; to < m_nodes.size(); ++to)
                send(node.index, to,
                     node.behaviour == Behaviour::InvalidBlocks || half(to) ? second : first);
            return;
        }
    }
    if (tag == static_cast<std::uint8_t>(bft::MessageTag::Vote) &&
        node.behaviour == Behaviour::DoubleVoter) {
        auto vote = bft::decode_vote(ByteView(message).subspan(1));
        // Only the node's own votes are doubled, since it has no key to sign for others.
        if (vote && vote->validator == node.address) {
            auto other = *vote;
            // A vote for a block becomes nil, with its state root cleared. A nil vote becomes one
            // for a made-up hash taken from the message, so the pair always conflicts.
            if (other.block_hash) {
                other.block_hash.reset();
                other.state_root = {};
            } else {
                other.block_hash = sha3_256(message);
                other.state_root = sha3_256(*other.block_hash);
            }
            const auto key = key_of(node);
            other.signature = std::move(
                *ml_dsa_sign_deterministic(key, bft::vote_signing_bytes(m_params.chain_id, other),
                                           text_bytes(bft::kSignatureContext)));
            Writer wire;
            wire.u8(static_cast<std::uint8_t>(bft::MessageTag::Vote))
                .fixed(bft::encode_vote(other));
            const auto second = std::make_shared<const Bytes>(std::move(wire).take());
            const auto first = std::make_shared<const Bytes>(message);
            for (std::uint32_t to = 0; to < m_nodes.size(); ++to)
                send(node.index, to, half(to) ? second : first);
            return;
        }
    }
    // Reached by Garbage validators, by messages the node's behaviour does not concern, and by
    // those that could not be decoded.
    broadcast(node, message);
}

// Stores the decision first and then compares the count with the height, so the third commit must
// be for height 3. Byzantine nodes store theirs too, because boot replays them after a restart.
void Simulation::on_commit(Node& node, const bft::CommitAction& commit) {
    node.decided.emplace_back(commit.block, commit.certificate);
    if (node.decided.size() != commit.height) {
        fail("validator " + node.address + " committed height " + std::to_string(commit.height) +
             " out of order");
        return;
    }
    // What a Byzantine validator claims to have finalized proves nothing about the network.
    if (!node.honest()) return;
    auto block = Block::decode(commit.block);
    if (!block) {
        fail("validity: finalized block at height " + std::to_string(commit.height) +
             " does not decode");
        return;
    }
    const auto hash = block->hash();
    const auto known = m_finalized.find(commit.height);
    // Later validators reaching this height need only match the recorded hash; the full validation
    // below runs once per height.
    if (known != m_finalized.end()) {
        if (known->second != hash)
            fail("agreement: validator " + node.address + " finalized " + to_hex(hash) +
                 " at height " + std::to_string(commit.height) + " where another finalized " +
                 to_hex(known->second));
        return;
    }
    // The first finalization of this height: validate it again on the auditor's chain.
    if (m_auditor->next_height() != commit.height) {
        fail("validity: height " + std::to_string(commit.height) + " finalized before its parent");
        return;
    }
    auto certificate = bft::decode_certificate(commit.certificate);
    if (!certificate) {
        fail("validity: certificate at height " + std::to_string(commit.height) + ": " +
             certificate.error());
        return;
    }
    // Runs before the block is applied, so the certificate is judged by the validators in force
    // after the parent block.
    if (auto valid = bft::verify_certificate(*certificate, m_params.chain_id,
                                             m_auditor->validators(), nullptr);
        !valid) {
        fail("validity: certificate at height " + std::to_string(commit.height) + ": " +
             valid.error());
        return;
    }
    auto checked = m_auditor->validate_block(commit.block);
    if (!checked) {
        fail("validity: finalized block at height " + std::to_string(commit.height) +
             " fails validation: " + checked.error());
        return;
    }
    // A certificate may be valid in itself and still belong to a different block, so both the hash
    // and the state root have to match.
    if (checked->hash != certificate->block_hash ||
        checked->state_root != certificate->state_root) {
        fail("validity: certificate at height " + std::to_string(commit.height) +
             " is for another block");
        return;
    }
    if (!m_auditor->commit(checked->hash))
        fail("validity: the auditor cannot apply height " + std::to_string(commit.height));
    m_finalized.emplace(commit.height, hash);
    // Counted at the first finalization only, so the total does not grow with the number of
    // validators.
    m_result.transactions += block->transactions.size();
}

// Carries out the actions strictly in the machine's order. Messages and timers are only queued, so
// no machine is called from within this loop.
void Simulation::perform(Node& node, std::vector<Action> actions) {
    for (auto& action : actions) {
        if (!m_failure.empty()) return;
        if (auto* persist = std::get_if<bft::PersistAction>(&action)) {
            node.record = std::move(persist->record);  // durable before anything that follows
        } else if (auto* out = std::get_if<bft::BroadcastAction>(&action)) {
            check_vote(node, out->message);
            if (node.honest())
                broadcast(node, out->message);
            else
                byzantine_broadcast(node, out->message);
        } else if (auto* direct = std::get_if<bft::SendAction>(&action)) {
            check_vote(node, direct->message);
            // Messages to a single peer go out unaltered, even from a Byzantine node.
            send(node.index, direct->to, direct->message);
        } else if (auto* timer = std::get_if<bft::SetTimerAction>(&action)) {
            schedule(m_now + timer->delay_ms,
                     FireTimer{node.index, node.incarnation, timer->timer});
        } else if (auto* commit = std::get_if<bft::CommitAction>(&action)) {
            on_commit(node, *commit);
        }
    }
}

void Simulation::deliver(const Deliver& d) {
    Node& node = *m_nodes[d.to];
    // A crashed node loses whatever arrives while it is down.
    if (!node.machine) return;
    auto actions = node.machine->on_message(d.from, *d.message);
    if (!actions) {
        // A refusal is counted but is no failure, as Byzantine nodes send messages that deserve
        // one. The verbose output is limited to refusals between honest nodes.
        ++m_result.refused;
        if (m_config.verbose && m_nodes[d.to]->honest() && m_nodes[d.from]->honest())
            std::fprintf(stderr, "t=%llu %u refused from %u: %s\n",
                         static_cast<unsigned long long>(m_now), d.to, d.from,
                         actions.error().c_str());
        return;
    }
    perform(node, std::move(*actions));
}

void Simulation::wallet_tick(std::uint32_t w) {
    Wallet& wallet = m_wallets[w];
    // The next tick is scheduled before any early return, so a wallet that has nothing to do now
    // still gets another turn. Ticks are 700 to 1599 ms apart and no new ones are added from 20
    // seconds after the fault window on.
    if (in_fault_window() || m_now < m_config.fault_window_ms + 20'000)
        schedule(m_now + 700 + m_rng.below(900), WalletTick{w});
    // Reads the auditor's chain, so a transfer counts as done once an honest validator has
    // finalized it.
    const auto& state = m_auditor->state();
    if (wallet.waiting_for) {
        // Until the new address holds funds, the key index stays put and nothing is sent. A wallet
        // therefore has at most one transfer open.
        if (state.account(*wallet.waiting_for).balance == 0) return;
        wallet.waiting_for.reset();
        ++wallet.next_key;
    }
    const auto from = wallet_key(w, wallet.next_key);
    const auto to = wallet_key(w, wallet.next_key + 1);
    const Account account = state.account(from.address());
    // The fee is a tenth of a BNV, and the check below ensures that at least one whole BNV can
    // move. From 1000 BNV, 999.9 remain after the fee and 999 are sent; 0.9 stays behind at the
    // old address.
    const std::uint64_t fee = kUnitsPerBnv / 10;
    if (account.balance <= fee + kUnitsPerBnv) return;
    Transaction tx;
    tx.kind = TransactionKind::Transfer;
    tx.sender = from.address();
    tx.recipient = to.address();
    // Whole BNV only, so the amount's decimal text is exact.
    tx.amount = (account.balance - fee) / kUnitsPerBnv * kUnitsPerBnv;
    tx.fee = fee;
    tx.nonce = account.nonce;
    // Comes after the other fields are set, because the signed text is made from them. This uses
    // up the one-time key.
    auto envelope =
        AgileSignatureEnvelope::sign_winternitz(from, text_bytes(tx.message(m_params.chain_id)));
    if (!envelope) {
        fail("wallet cannot sign: " + envelope.error());
        return;
    }
    tx.envelope = std::move(*envelope);
    // Set before the hand-over: the key has signed, so it must not sign another transfer whatever
    // happens next.
    wallet.waiting_for = to.address();
    // To a validator that is up, chosen by the seed.
    for (std::uint64_t tries = 0; tries < m_nodes.size(); ++tries) {
        // Drawn with replacement, so the same node can come up twice. Nodes that are down or
        // Byzantine cost a try.
        Node& node = *m_nodes[m_rng.below(m_nodes.size())];
        if (!node.machine || !node.honest()) continue;
        auto actions = node.machine->on_transaction(tx.encode());
        if (!actions) {
            fail("an honest validator refused a wallet's transfer: " + actions.error());
            return;
        }
        perform(node, std::move(*actions));
        return;
    }
}

// Writes " 2*:7/1" for Byzantine node 2 at height 7, round 1, and " 0:down" for a crashed one.
std::string Simulation::positions() const {
    std::string out = "validators at height/round";
    for (const auto& node : m_nodes) {
        out += " " + std::to_string(node->index) + (node->honest() ? "" : "*") + ":";
        out += node->machine ? std::to_string(node->machine->height()) + "/" +
                                   std::to_string(node->machine->round())
                             : std::string("down");
    }
    return out;
}

// Counts stored blocks, so a crashed validator still holds the minimum down. The stake limit in
// set_up leaves at least one honest validator whenever there are any.
std::uint64_t Simulation::min_honest_height() const {
    std::uint64_t lowest = UINT64_MAX;
    for (const auto& node : m_nodes)
        if (node->honest()) lowest = std::min<std::uint64_t>(lowest, node->decided.size());
    return lowest;
}

SimResult Simulation::run() {
    if (auto ready = set_up(); !ready) {
        m_result.failure = ready.error();
        return m_result;
    }
    // All validators start at time 0, before any planned fault takes effect.
    for (auto& node : m_nodes) {
        node->machine = boot(*node);
        if (node->machine) perform(*node, node->machine->start());
    }
    // Faults within the window.
    const std::uint64_t window = m_config.fault_window_ms;
    m_last_heal = 0;
    if (m_config.crashes) {
        for (const auto& node : m_nodes) {
            // Each honest validator crashes at most once, with a chance of 35 percent. No number
            // is drawn for Byzantine ones.
            if (!node->honest() || !m_rng.chance(350)) continue;
            const std::uint64_t at = m_rng.below(window);
            // Down for 300 to 3299 ms, so the restart may fall after the window; m_last_heal
            // accounts for that.
            const std::uint64_t back = at + 300 + m_rng.below(3'000);
            schedule(at, Crash{node->index});
            schedule(back, Restart{node->index});
            m_last_heal = std::max(m_last_heal, back);
        }
    }
    if (m_config.partitions) {
        // Splits start inside the window, at least 1500 ms apart, but may heal after it. With a
        // window of 10000 the first starts at 0 to 5000 and each next one 1500 to 6500 later.
        for (std::uint64_t at = m_rng.below(window / 2 + 1); at < window;
             at += 1'500 + m_rng.below(window / 2 + 1)) {
            std::vector<std::uint8_t> side(m_nodes.size());
            // Each side is drawn independently, so a split may be lopsided or even leave all nodes
            // together.
            for (auto& s : side) s = static_cast<std::uint8_t>(m_rng.below(2));
            const std::uint64_t heal = at + 500 + m_rng.below(2'500);
            schedule(at, Partition{std::move(side), heal});
            m_last_heal = std::max(m_last_heal, heal);
        }
    }
    // Loss and duplication have no end event of their own; they stop with the window.
    if (m_config.loss || m_config.duplication) m_last_heal = std::max(m_last_heal, window);
    for (const auto& node : m_nodes)
        if (node->behaviour == Behaviour::Garbage)
            schedule(m_rng.below(500), GarbageTick{node->index});
    for (std::uint32_t w = 0; w < m_wallets.size(); ++w)
        schedule(200 + m_rng.below(1'000), WalletTick{w});

    const std::uint64_t deadline = m_last_heal + m_config.liveness_bound_ms;
    m_target = m_config.heights;
    bool healed = false;
    while (m_failure.empty()) {
        if (!healed && m_now >= m_last_heal) {
            // After the last fault: two more heights than the highest any honest
            // validator has, so that progress after the heal is what is checked.
            healed = true;
            std::uint64_t highest = 0;
            for (const auto& node : m_nodes)
                if (node->honest())
                    highest = std::max<std::uint64_t>(highest, node->decided.size());
            m_target = std::max(m_target, highest + 2);
        }
        // Tested before the next event is taken, so the run ends as soon as the slowest honest
        // validator gets there. Before the heal, reaching the target is not enough.
        if (healed && min_honest_height() >= m_target) break;
        if (m_queue.empty()) {
            fail("liveness: the network fell silent before every honest validator reached height " +
                 std::to_string(m_target));
            break;
        }
        // Copied out of the queue because the handlers push new events, which may move the queue's
        // storage.
        Event event = m_queue.top();
        m_queue.pop();
        m_now = event.time;
        // The event that passes the deadline is not carried out; it only shows that time ran out.
        if (m_now > deadline) {
            fail("liveness: an honest validator is at height " +
                 std::to_string(min_honest_height()) + ", not " + std::to_string(m_target) + ", " +
                 std::to_string(m_config.liveness_bound_ms) + " ms after the last fault healed (" +
                 positions() + ")");
            break;
        }
        ++m_result.events;
        std::visit(
            [&](auto& payload) {
                using T = std::decay_t<decltype(payload)>;
                if constexpr (std::is_same_v<T, Deliver>) {
                    deliver(payload);
                } else if constexpr (std::is_same_v<T, FireTimer>) {
                    Node& node = *m_nodes[payload.node];
                    // Drops timers set before a crash, even if the node is up again with a new
                    // machine.
                    if (node.machine && node.incarnation == payload.incarnation) {
                        // Sampled before the timer is handled, on any node, so it is the highest
                        // round in which a timer went off.
                        m_result.max_round =
                            std::max<std::uint64_t>(m_result.max_round, node.machine->round());
                        perform(node, node.machine->on_timer(payload.timer));
                    }
                } else if constexpr (std::is_same_v<T, Crash>) {
                    Node& node = *m_nodes[payload.node];
                    if (node.machine) {
                        node.machine.reset();  // everything not persisted is gone
                        // Makes every timer still queued for the old machine stale.
                        ++node.incarnation;
                        ++m_result.crashes;
                    }
                } else if constexpr (std::is_same_v<T, Restart>) {
                    Node& node = *m_nodes[payload.node];
                    if (!node.machine) {
                        node.machine = boot(node);
                        if (node.machine) perform(node, node.machine->start());
                    }
                } else if constexpr (std::is_same_v<T, Partition>) {
                    // Replaces a split that is still in force.
                    m_partition = payload.side;
                    ++m_result.partitions;
                    schedule(payload.heal_at, Heal{});
                } else if constexpr (std::is_same_v<T, Heal>) {
                    m_partition.reset();
                } else if constexpr (std::is_same_v<T, WalletTick>) {
                    wallet_tick(payload.wallet);
                } else if constexpr (std::is_same_v<T, GarbageTick>) {
                    Node& node = *m_nodes[payload.node];
                    // At least one byte long, so junk[0] exists.
                    Bytes junk(1 + m_rng.below(300));
                    for (auto& byte : junk) byte = static_cast<std::uint8_t>(m_rng.next());
                    // In half the cases the first byte, where messages carry their tag, is set to
                    // 1..5, so that not all junk is told apart by an arbitrary tag.
                    if (m_rng.chance(500)) junk[0] = static_cast<std::uint8_t>(1 + m_rng.below(5));
                    send(node.index, static_cast<std::uint32_t>(m_rng.below(m_nodes.size())), junk);
                    // Stops with the window, so that garbage does not keep arriving while liveness
                    // is judged.
                    if (in_fault_window())
                        schedule(m_now + 50 + m_rng.below(300), GarbageTick{node.index});
                }
            },
            event.payload);
    }
    m_result.ok = m_failure.empty();
    m_result.failure = m_failure;
    m_result.finalized_height = min_honest_height();
    m_result.simulated_ms = m_now;
    return m_result;
}

}  // namespace

// The simulation lives only for this call; its nodes are destroyed on return, which wipes their
// key seeds.
SimResult run_simulation(const SimConfig& config) {
    Simulation simulation(config);
    return simulation.run();
}

// `config` must hold the seed of this very run. The line contains simulated time only, so the same
// seed and options print the same text.
std::string describe(const SimConfig& config, const SimResult& result) {
    std::string line = "seed " + std::to_string(config.seed) + ": ";
    if (!result.ok) return line + "FAILED: " + result.failure;
    line += "ok, " + std::to_string(config.validators) + " validators (" +
            std::to_string(result.byzantine) + " Byzantine" +
            (result.behaviours.empty() ? std::string() : ": " + result.behaviours) + "), height " +
            std::to_string(result.finalized_height) + ", " + std::to_string(result.simulated_ms) +
            " ms simulated, " + std::to_string(result.events) + " events, " +
            std::to_string(result.transactions) + " transfers, " + std::to_string(result.messages) +
            " messages (" + std::to_string(result.refused) + " refused), " +
            std::to_string(result.crashes) + " crashes, " + std::to_string(result.partitions) +
            " partitions, highest round " + std::to_string(result.max_round);
    return line;
}

}  // namespace bnv::sim

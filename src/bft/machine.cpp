// The Tendermint state machine. The rules are those of Algorithm 1 of "The latest
// gossip on BFT consensus" (Buchman, Kwon, Milosevic 2018); each rule below names
// the paper's line. After every event the rules are applied until none fires.

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "bnv/bft.hpp"
#include "bnv/codec.hpp"
#include "bnv/hash.hpp"
#include "bnv/hex.hpp"
#include "bnv/threshold_quorum.hpp"

namespace bnv::bft {
namespace {

// A broken protocol invariant is a programming error: stop rather than sign on.
// The library prints nothing; `what` names the invariant for a debugger.
[[noreturn]] void invariant_broken([[maybe_unused]] const char* what) noexcept { std::abort(); }
// Unlike assert, this evaluates its condition in every build, which matters because decide puts
// the certificate check itself inside one. The do-while form makes the macro a single statement,
// so it can stand in an unbraced if.
#define BNV_BFT_INVARIANT(condition, what)        \
    do {                                          \
        if (!(condition)) invariant_broken(what); \
    } while (false)

// Rounds ahead of the current one whose messages are kept; later ones are refused,
// so that no peer can make the machine hold messages without bound.
constexpr std::uint32_t kRoundWindow = 64;

// Puts the one-byte tag in front of the body. on_message relies on this layout: it picks the
// handler by byte 0 and passes on the rest.
Bytes tagged_message(MessageTag tag, ByteView body) {
    Bytes out;
    out.reserve(body.size() + 1);
    out.push_back(static_cast<std::uint8_t>(tag));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes sync_request(std::uint64_t height) {
    Writer out;
    out.u8(static_cast<std::uint8_t>(MessageTag::SyncRequest)).u64(height);
    return std::move(out).take();
}

// What a vote that is not nil stands for. Equality needs both the hash and the state root, so
// votes that agree on the block but not on its resulting state never add up to one quorum.
struct Value {
    Bytes32 hash{};
    Bytes32 root{};
    friend bool operator==(const Value&, const Value&) = default;
};

// A nil vote gives nullopt, which compares equal to an empty `value` in quorum_for. That lets one
// counting path serve blocks and nil alike.
std::optional<Value> value_of(const Vote& vote) {
    if (!vote.block_hash) return std::nullopt;
    return Value{*vote.block_hash, vote.state_root};
}

using QuorumKey = std::tuple<std::uint32_t, VoteKind, bool, Bytes32, Bytes32>;

// Holds the messages of one round and the flags of rules that may fire once in it. Logs are
// created on first use through rounds[...]. Because they are map nodes, a reference to one
// survives the insertion of other rounds, but not reset_height, which a decision calls.
struct RoundLog {
    // By validator: its verified votes of this round, one normally. A Byzantine
    // validator may sign a second, conflicting one; it is kept as well and counts
    // for its own value, as the protocol counts every message received (a quorum
    // needs honest stake either way). A third is refused, which bounds the log.
    std::map<std::string, std::vector<Vote>> prevotes;
    std::map<std::string, std::vector<Vote>> precommits;
    std::optional<Proposal> proposal;  // the first verified one from the round's leader
    std::optional<CheckedBlock> proposal_block;
    bool prevote_timer_set = false;    // line 34's "for the first time"
    bool precommit_timer_set = false;  // line 47's
    bool polka_seen = false;           // line 36's
};

}  // namespace

// All working state of the machine. The public methods feed it a message or a timer; the handlers
// check and record what came in, then progress() applies the rules to the logs. Whatever should
// happen outside is queued in `out`, which the public methods hand back. The fields from round
// down to signed_proposals belong to one height and are reset together after a decision.
struct TendermintMachine::State {
    std::string address;
    MlDsaSecretKey key;
    std::unique_ptr<ConsensusApp> app;
    Timeouts timeouts;
    SignatureCache* cache = nullptr;
    std::optional<SafetyRecord> persisted;

    std::uint64_t height = 0;
    std::uint32_t round = 0;
    bool round_begun = false;  // false during the pause after a decision
    Step step = Step::Propose;
    // A round of -1 means none. The lock names the value this validator last precommitted to and
    // limits its later prevotes. The valid value is the latest one it saw a polka for, so it can
    // move on when the lock does not; it is what propose() offers again.
    std::int32_t locked_round = -1;
    Bytes32 locked_hash{};
    std::int32_t valid_round = -1;
    Bytes valid_block;
    std::map<std::uint32_t, RoundLog> rounds;
    std::map<std::uint32_t, LeaderDraw> leaders;               // drawn by this validator
    // Looked through before signing, and written into each safety record, so that a restart knows
    // what has already been signed.
    std::vector<Vote> signed_votes;                            // this height
    std::vector<Proposal> signed_proposals;                    // this height
    std::map<std::uint64_t, std::pair<Bytes, Bytes>> decided;  // height -> block, certificate
    const DecidedBlocks* stored_decided = nullptr;             // the driver's, replacing `decided`
    // The keys carry no height, so this must be cleared at each new height, or a quorum of the
    // last one would count again.
    std::set<QuorumKey> reached;                               // quorums met at this height
    std::optional<std::uint32_t> ahead_peer;                   // a peer seen at a later height
    std::vector<std::pair<std::uint32_t, Bytes>> next_height_messages;
    ByteView current_message;  // the message being handled
    // The order has meaning: a PersistAction is queued ahead of the broadcast of the newly signed
    // message it covers.
    std::vector<Action> out;

    State(std::string a, MlDsaSecretKey k, std::unique_ptr<ConsensusApp> p, Timeouts t,
          std::optional<SafetyRecord> r, SignatureCache* c)
        : address(std::move(a)),
          key(std::move(k)),
          app(std::move(p)),
          timeouts(t),
          cache(c),
          persisted(std::move(r)) {}

    // ---- helpers ----

    std::string_view chain_id() const { return app->chain_id(); }

    // The stake share of `signers` compared with the quorum threshold, summed in
    // ascending address order (the order every validator uses).
    double share(const std::set<std::string>& signers) const {
        const auto& stakes = app->validators().stakes;
        double total = 0.0;
        double part = 0.0;
        for (const auto& [validator, stake] : stakes) {
            total += stake;
            if (signers.contains(validator)) part += stake;
        }
        // Without stake the share is 0, which meets no threshold, instead of a division by zero.
        // Signers that are missing from the stake table add nothing to `part`.
        return total > 0.0 ? part / total : 0.0;
    }

    // The stake share of the validators in `votes` (a map by address) for which
    // `counts` holds, summed in ascending address order like share().
    template <typename Votes, typename Counts>
    double share_of(const Votes& votes, Counts counts) const {
        const auto& stakes = app->validators().stakes;
        double total = 0.0;
        for (const auto& entry : stakes) total += entry.second;
        // Written as a negation so that a NaN total is caught as well as zero.
        if (!(total > 0.0)) return 0.0;
        double part = 0.0;
        for (const auto& [validator, list] : votes) {
            if (!counts(list)) continue;
            const auto stake = stakes.find(validator);
            if (stake != stakes.end()) part += stake->second;
        }
        return part / total;
    }

    // Over two thirds of the stake voted `kind` in `round` for `value` (nil when
    // nothing): counted by ThresholdHashQuorum over the votes' attestations.
    bool quorum_for(std::uint32_t r, VoteKind kind, const std::optional<Value>& value) {
        const auto found = rounds.find(r);
        if (found == rounds.end()) return false;
        QuorumKey memo_key{r, kind, value.has_value(), value ? value->hash : Bytes32{},
                           value ? value->root : Bytes32{}};
        if (reached.contains(memo_key)) return true;
        const auto& votes =
            kind == VoteKind::Prevote ? found->second.prevotes : found->second.precommits;
        // A validator counts once for a value however many votes it has. One that signed for both
        // A and B counts towards each of them.
        const auto for_value = [&](const std::vector<Vote>& list) {
            return std::any_of(list.begin(), list.end(),
                               [&](const Vote& vote) { return value_of(vote) == value; });
        };
        // The plain stake count first: the attestations are hashed only once it
        // could be met. A quorum, once reached, stays reached (votes are only added).
        if (share_of(votes, for_value) < kQuorumThreshold) return false;
        AttestationMap attestations;
        for (const auto& [validator, list] : votes)
            for (const auto& vote : list)
                if (value_of(vote) == value)
                    attestations.emplace(validator, to_hex(vote_attestation(vote)));
        ThresholdHashQuorum quorum;
        quorum.threshold_ratio = kQuorumThreshold;
        const std::string hash = value ? to_hex(value->hash) : std::string();
        const std::string root = value ? to_hex(value->root) : std::string();
        if (!quorum
                 .aggregate_attestations(hash, root, height, attestations, app->validators().stakes)
                 .quorum_reached)
            return false;
        // Only success is remembered. A failed count must be repeated, since the next vote may
        // complete it.
        reached.insert(memo_key);
        return true;
    }

    // Over two thirds of the stake voted `kind` in `round`, for anything.
    bool quorum_any(std::uint32_t r, VoteKind kind) const {
        const auto found = rounds.find(r);
        if (found == rounds.end()) return false;
        const auto& votes =
            kind == VoteKind::Prevote ? found->second.prevotes : found->second.precommits;
        // Each list has at least one vote, because an entry is made only when a vote is added.
        // Different values are pooled: 40% of the stake for a block and 30% for nil make 70%,
        // which is over two thirds although neither value has a quorum.
        return share_of(votes, [](const std::vector<Vote>&) { return true; }) >= kQuorumThreshold;
    }

    // Takes the fields as they are at the moment of the call, so a caller must update them first
    // if they are to be saved. The step is recorded, but start() does not restore it: the round is
    // entered again at its first step, and the saved votes stop it from signing different ones.
    SafetyRecord record() const {
        SafetyRecord r;
        r.height = height;
        r.round = round;
        r.step = step;
        r.locked_round = locked_round;
        r.locked_hash = locked_hash;
        r.valid_round = valid_round;
        r.valid_block = valid_block;
        for (const auto& vote : signed_votes) r.votes.push_back(encode_vote(vote));
        for (const auto& proposal : signed_proposals)
            r.proposals.push_back(encode_proposal(proposal));
        return r;
    }

    void persist() { out.emplace_back(PersistAction{encode_safety_record(record())}); }

    void set_timer(TimerKind kind, std::uint64_t delay) {
        // The timer carries the height and round of now, by which on_timer recognises one that has
        // become stale.
        out.emplace_back(SetTimerAction{Timer{kind, height, round}, delay});
    }

    // ---- signing ----

    // Signs (or finds already signed) the vote of this validator for `kind` in the
    // current round, persists, and broadcasts it. A vote signed before, for
    // another value, is sent again instead: the validator never signs two.
    void vote(VoteKind kind, const std::optional<Value>& value) {
        for (const auto& earlier : signed_votes) {
            if (earlier.kind == kind && earlier.round == round) {
                out.emplace_back(
                    BroadcastAction{tagged_message(MessageTag::Vote, encode_vote(earlier))});
                return;
            }
        }
        if (kind == VoteKind::Prevote && value && locked_round >= 0 && value->hash != locked_hash) {
            // Prevoting against the lock needs a polka for this value after the lock.
            bool unlocked = false;
            // With a lock from round 2 and the current round 5, this looks at rounds 2, 3 and 4.
            // The locked round itself is included because locks_allow accepts a proposal whose
            // valid round equals it.
            for (auto r = static_cast<std::uint32_t>(locked_round); r < round && !unlocked; ++r)
                unlocked = quorum_for(r, VoteKind::Prevote, value);
            BNV_BFT_INVARIANT(unlocked, "prevote against the lock without a later polka");
        }
        Vote v;
        v.kind = kind;
        v.height = height;
        v.round = round;
        if (value) {
            v.block_hash = value->hash;
            v.state_root = value->root;
        }
        v.validator = address;
        auto signature = ml_dsa_sign_deterministic(key, vote_signing_bytes(chain_id(), v),
                                                   text_bytes(kSignatureContext));
        BNV_BFT_INVARIANT(signature.has_value(), "validator key cannot sign");
        v.signature = std::move(*signature);
        // The vote joins the list before persist(), because the record is built from that list.
        // Saved the other way round, the record would lack the very vote about to be sent.
        signed_votes.push_back(v);
        persist();
        out.emplace_back(BroadcastAction{tagged_message(MessageTag::Vote, encode_vote(v))});
        // The own vote goes straight into the log, so it counts at once without coming back from
        // the network.
        auto& log = rounds[round];
        auto& votes = kind == VoteKind::Prevote ? log.prevotes : log.precommits;
        votes[address].push_back(std::move(v));
    }

    void propose(const LeaderDraw& draw) {
        for (const auto& earlier : signed_proposals) {
            if (earlier.round == round) {
                out.emplace_back(BroadcastAction{
                    tagged_message(MessageTag::Proposal, encode_proposal(earlier))});
                return;
            }
        }
        Proposal p;
        p.height = height;
        p.round = round;
        // A value that already had a polka is offered again in place of a new block. Its round
        // goes along, since peers locked on something else need it to judge whether they may
        // prevote for it.
        if (valid_round >= 0) {
            p.valid_round = valid_round;
            p.block = valid_block;
        } else {
            auto block = app->build_block(round, draw);
            if (!block) return;  // no block this round: the others time out
            p.block = std::move(*block);
        }
        // The own block is validated like any other. This supplies the hash and state root the
        // rules need, and a block that fails is neither signed nor sent.
        auto checked = app->validate_block(p.block);
        if (!checked) return;
        p.beacon = draw.beacon;
        p.checkpoints = draw.checkpoints;
        p.proposer = address;
        auto signature = ml_dsa_sign_deterministic(key, proposal_signing_bytes(chain_id(), p),
                                                   text_bytes(kSignatureContext));
        BNV_BFT_INVARIANT(signature.has_value(), "validator key cannot sign");
        p.signature = std::move(*signature);
        signed_proposals.push_back(p);
        persist();
        out.emplace_back(BroadcastAction{tagged_message(MessageTag::Proposal, encode_proposal(p))});
        auto& log = rounds[round];
        // Recorded as a received proposal would be, so step_once makes this validator prevote on
        // it by the same rule as the others.
        log.proposal = std::move(p);
        log.proposal_block = *checked;
    }

    // Draws the leader once for each round and keeps the result for the height. A failed draw is
    // not kept, so the next call tries again. The pointer stays valid until reset_height clears
    // the map.
    const LeaderDraw* leader(std::uint32_t r) {
        auto found = leaders.find(r);
        if (found == leaders.end()) {
            auto draw = app->leader(r);
            if (!draw) return nullptr;
            found = leaders.emplace(r, std::move(*draw)).first;
        }
        return &found->second;
    }

    // ---- the protocol ----

    void start_round(std::uint32_t r) {  // StartRound, lines 10-21
        round = r;
        step = Step::Propose;
        begin_round();
    }

    // The round's proposal (when this validator is its proposer and has not moved
    // past the propose step) and its timers.
    void begin_round() {
        round_begun = true;
        const LeaderDraw* draw = leader(round);
        if (draw != nullptr && draw->proposer == address && step == Step::Propose) {
            propose(*draw);
        }
        // The wait grows with the round, to let slow networks catch up: 3000 ms with 500 ms per
        // round gives 4000 ms in round 2. It is set even if no leader could be drawn, so the round
        // can still end.
        set_timer(TimerKind::Propose, timeouts.propose_ms + round * timeouts.per_round_ms);
        set_timer(TimerKind::Rebroadcast, timeouts.rebroadcast_ms);
    }

    // Everything here refers to one height. A lock, a vote or a reached quorum that survived would
    // be applied to the wrong block, so any new field of that kind has to be reset here too.
    void reset_height() {
        round_begun = false;
        round = 0;
        step = Step::Propose;
        locked_round = -1;
        locked_hash = {};
        valid_round = -1;
        valid_block.clear();
        rounds.clear();
        reached.clear();
        leaders.clear();
        signed_votes.clear();
        signed_proposals.clear();
        app->reset_candidates();
    }

    // Decides `block` with the certificate of `r`'s precommits (line 49).
    bool decide(const Bytes& block, const Value& value, const QuorumCertificate& certificate) {
        BNV_BFT_INVARIANT(
            verify_certificate(certificate, chain_id(), app->validators(), cache).has_value(),
            "decision without more than two thirds of precommits for one value in one round");
        // A failed commit returns before the height and the logs are touched, so the machine stays
        // where it was.
        if (!app->commit(value.hash)) return false;
        auto cert = encode_certificate(certificate);
        if (stored_decided == nullptr) decided[height] = {block, cert};
        out.emplace_back(CommitAction{height, block, std::move(cert)});
        BNV_BFT_INVARIANT(app->next_height() == height + 1,
                          "a commit did not advance the chain by one block");
        // The app has advanced, so its validators are now those of the new height. The early
        // messages below depend on this order: they are checked against the new height and the new
        // validator set.
        height = app->next_height();
        reset_height();
        if (timeouts.commit_ms == 0)
            start_round(0);
        else
            set_timer(TimerKind::Commit, timeouts.commit_ms);
        // Messages that came early for this height; refusals among them are dropped.
        auto early = std::exchange(next_height_messages, {});
        for (const auto& [from, message] : early) {
            current_message = message;
            const ByteView body = ByteView(message).subspan(1);
            // Only on_proposal and on_vote pass messages through at_height, which fills this list,
            // so what is not a proposal here is a vote.
            if (message[0] == static_cast<std::uint8_t>(MessageTag::Proposal))
                (void)on_proposal(from, body);
            else
                (void)on_vote(from, body);
        }
        current_message = {};
        return true;
    }

    QuorumCertificate certificate_of(std::uint32_t r, const Value& value) const {
        QuorumCertificate c;
        c.height = height;
        c.round = r;
        c.block_hash = value.hash;
        c.state_root = value.root;
        // Entries follow the map's address order. The break takes one signature for each
        // validator, even if two of its votes match. The round must have a log, or at() throws;
        // step_once calls this after a quorum was found in it.
        for (const auto& [validator, list] : rounds.at(r).precommits) {
            for (const auto& vote : list) {
                if (value_of(vote) == value) {
                    c.entries.push_back({validator, vote.signature});
                    break;
                }
            }
        }
        return c;
    }

    // Says whether the lock permits a prevote for `v`, whose polka was in `from_round`. Locked in
    // round 3, a polka of round 4 frees the validator and one of round 2 does not, unless the hash
    // is the locked one. A new proposal passes -1, so it needs no lock or the same hash.
    bool locks_allow(const Value& v, std::int32_t from_round) const {
        return locked_round <= from_round || locked_hash == v.hash;
    }

    // Applies the rules until none fires.
    void progress() {
        // Each rule that fires changes the step, the round, the height or a flag, so the loop
        // comes to rest. The bound turns an endless loop into a stop.
        for (int guard = 0; guard < 1000; ++guard) {
            if (!step_once()) return;
        }
        invariant_broken("the rules did not settle");
    }

    // Fires at most one rule and reports whether one did. Returning right away is needed: a
    // decision or a new round changes the state that the references and conditions further down
    // were read from.
    bool step_once() {
        // Line 49: a proposal of any round with a precommit quorum for its block.
        for (auto& [r, log] : rounds) {
            if (!log.proposal || !log.proposal_block) continue;
            const Value v{log.proposal_block->hash, log.proposal_block->state_root};
            if (quorum_for(r, VoteKind::Precommit, v)) {
                // A copy, because decide clears `rounds`, which owns this proposal, while it still
                // has to use the block.
                const Bytes block = log.proposal->block;
                return decide(block, v, certificate_of(r, v));
            }
        }
        // Line 55: messages of more than one third of the stake from a later round.
        for (auto it = rounds.rbegin(); it != rounds.rend() && it->first > round; ++it) {
            // A set, so that a validator which sent a prevote, a precommit and the proposal is
            // weighed once. Above one third, at least one sender is honest as long as faulty stake
            // stays below a third.
            std::set<std::string> senders;
            for (const auto& entry : it->second.prevotes) senders.insert(entry.first);
            for (const auto& entry : it->second.precommits) senders.insert(entry.first);
            if (it->second.proposal) senders.insert(it->second.proposal->proposer);
            if (share(senders) > 1.0 / 3.0) {
                start_round(it->first);
                return true;
            }
        }
        auto& log = rounds[round];
        if (step == Step::Propose && log.proposal && log.proposal_block) {
            const Value v{log.proposal_block->hash, log.proposal_block->state_root};
            const auto vr = log.proposal->valid_round;
            if (vr == -1) {  // line 22
                vote(VoteKind::Prevote, locks_allow(v, -1) ? std::optional(v) : std::nullopt);
                step = Step::Prevote;
                return true;
            }
            // The polka must come from an earlier round. Until it is known here, nothing happens,
            // and the rule is tried again after later votes or given up when the propose timer
            // fires.
            if (vr >= 0 && static_cast<std::uint32_t>(vr) < round &&
                quorum_for(static_cast<std::uint32_t>(vr), VoteKind::Prevote, v)) {  // line 28
                vote(VoteKind::Prevote, locks_allow(v, vr) ? std::optional(v) : std::nullopt);
                step = Step::Prevote;
                return true;
            }
        }
        // Enough validators have prevoted, though maybe for different things. The timer leaves
        // time for a polka to form before on_timer precommits nil.
        if (step == Step::Prevote && !log.prevote_timer_set &&
            quorum_any(round, VoteKind::Prevote)) {
            log.prevote_timer_set = true;  // line 34
            set_timer(TimerKind::Prevote, timeouts.prevote_ms + round * timeouts.per_round_ms);
            return true;
        }
        if (step != Step::Propose && !log.polka_seen && log.proposal && log.proposal_block) {
            const Value v{log.proposal_block->hash, log.proposal_block->state_root};
            if (quorum_for(round, VoteKind::Prevote, v)) {  // line 36
                log.polka_seen = true;
                if (step == Step::Prevote) {
                    // Lock, step and valid value are set before vote(), which saves the record.
                    // The saved precommit is thus stored together with the lock it implies;
                    // otherwise a restart could know the vote but not the lock.
                    locked_hash = v.hash;
                    locked_round = static_cast<std::int32_t>(round);
                    step = Step::Precommit;
                    valid_round = static_cast<std::int32_t>(round);
                    valid_block = log.proposal->block;
                    vote(VoteKind::Precommit, v);
                } else {
                    // The polka came after this validator had precommitted in the round, so its
                    // lock stays and only the valid value moves. No vote is cast here to save
                    // that, hence the explicit persist().
                    valid_round = static_cast<std::int32_t>(round);
                    valid_block = log.proposal->block;
                    persist();
                }
                return true;
            }
        }
        // A polka for nil ends the wait early. The lock is left as it is, and the new step keeps
        // the rule from firing twice.
        if (step == Step::Prevote &&
            quorum_for(round, VoteKind::Prevote, std::nullopt)) {  // line 44
            step = Step::Precommit;
            vote(VoteKind::Precommit, std::nullopt);
            return true;
        }
        // Not tied to a step: even a validator still waiting for the proposal sets this timer, and
        // so leaves the round with the others.
        if (!log.precommit_timer_set && quorum_any(round, VoteKind::Precommit)) {  // line 47
            log.precommit_timer_set = true;
            set_timer(TimerKind::Precommit, timeouts.precommit_ms + round * timeouts.per_round_ms);
            return true;
        }
        return false;
    }

    // ---- incoming ----

    // Answers a peer at an earlier height with the blocks it misses.
    void send_decided(std::uint32_t to, std::uint64_t from_height) {
        auto send = [&](const Bytes& block, const Bytes& certificate) {
            Writer message;
            message.u8(static_cast<std::uint8_t>(MessageTag::Decided)).bytes(block);
            message.fixed(certificate);
            out.emplace_back(SendAction{to, std::move(message).take()});
        };
        if (stored_decided != nullptr) {
            // Block 0 is the genesis, which no certificate decided.
            const std::uint64_t first = std::max<std::uint64_t>(from_height, 1);
            // For a request from height 0 at height 5, this sends blocks 1 to 4, up to
            // kMaxSyncBlocks. It stops at a gap, because the peer can apply blocks only in
            // sequence.
            for (std::uint64_t h = first; h < height && h - first < kMaxSyncBlocks; ++h) {
                auto found = stored_decided->decided(h);
                if (!found) break;
                send(found->first, found->second);
            }
            return;
        }
        std::uint64_t sent = 0;
        for (auto it = decided.lower_bound(from_height);
             it != decided.end() && sent < kMaxSyncBlocks; ++it, ++sent)
            send(it->second.first, it->second.second);
    }

    // Height triage shared by proposals and votes: true when the message is for
    // this height; otherwise the peer is helped along and false returned.
    bool at_height(std::uint32_t from, std::uint64_t h) {
        if (h < height) {
            send_decided(from, h);
            return false;
        }
        if (h > height) {
            ahead_peer = from;  // asked for the missing blocks at the next rebroadcast
            // The next height's first messages often arrive just before this
            // validator decides: keep a bounded number to handle after the decision.
            if (h == height + 1 &&
                next_height_messages.size() < 4 * app->validators().stakes.size() + 16)
                next_height_messages.emplace_back(
                    from, Bytes(current_message.begin(), current_message.end()));
        }
        return h == height;
    }

    std::expected<void, std::string> on_proposal(std::uint32_t from, ByteView body) {
        auto p = decode_proposal(body);
        if (!p) return std::unexpected("proposal: " + p.error());
        if (!at_height(from, p->height)) return {};
        // The checks run roughly from cheap to costly: round and membership, then the signature,
        // the leader, and last the block. No log is created until all have passed, so refused
        // proposals leave no trace in `rounds`.
        if (p->round > round + kRoundWindow)
            return std::unexpected("proposal round is too far ahead");
        const auto signer = app->validators().public_keys.find(p->proposer);
        if (signer == app->validators().public_keys.end())
            return std::unexpected("proposal from " + p->proposer + ", who is not a validator");
        const auto known = rounds.find(p->round);
        if (known != rounds.end() && known->second.proposal && *known->second.proposal == *p)
            return {};
        if (!verify_consensus_signature(signer->second, proposal_signing_bytes(chain_id(), *p),
                                        p->signature, cache))
            return std::unexpected("proposal signature does not verify");
        if (!app->check_leader(p->round, LeaderDraw{p->proposer, p->beacon, p->checkpoints}))
            return std::unexpected("proposal from " + p->proposer +
                                   ", who is not the round's leader");
        // Tested after the signature and the leader check, so the proposer is accused of
        // equivocation only for a message it really signed.
        if (known != rounds.end() && known->second.proposal)
            return std::unexpected("conflicting proposal: " + p->proposer +
                                   " equivocates in round " + std::to_string(p->round));
        auto checked = app->validate_block(p->block);
        if (!checked) return std::unexpected("proposal block is invalid: " + checked.error());
        if (checked->height != height)
            return std::unexpected("proposal block is for another height");
        auto& log = rounds[p->round];
        log.proposal = std::move(*p);
        log.proposal_block = *checked;
        return {};
    }

    std::expected<void, std::string> on_vote(std::uint32_t from, ByteView body) {
        auto v = decode_vote(body);
        if (!v) return std::unexpected("vote: " + v.error());
        if (!at_height(from, v->height)) return {};
        // In round 3 a vote for round 67 is still taken and one for 68 refused. Votes of past
        // rounds are welcome, as they can complete an older polka or a decision.
        if (v->round > round + kRoundWindow) return std::unexpected("vote round is too far ahead");
        const auto signer = app->validators().public_keys.find(v->validator);
        if (signer == app->validators().public_keys.end())
            return std::unexpected("vote from " + v->validator + ", who is not a validator");
        const auto known = rounds.find(v->round);
        if (known != rounds.end()) {
            const auto& votes =
                v->kind == VoteKind::Prevote ? known->second.prevotes : known->second.precommits;
            const auto earlier = votes.find(v->validator);
            if (earlier != votes.end()) {
                // A repeated vote is normal, because votes are sent again on a timer. It is
                // accepted silently and without another signature check.
                for (const auto& vote : earlier->second)
                    if (vote == *v) return {};
                if (earlier->second.size() >= 2)
                    return std::unexpected("a third vote of one kind in round " +
                                           std::to_string(v->round) + " from " + v->validator);
            }
        }
        if (!verify_consensus_signature(signer->second, vote_signing_bytes(chain_id(), *v),
                                        v->signature, cache))
            return std::unexpected("vote signature does not verify");
        auto& log = rounds[v->round];
        auto& votes = v->kind == VoteKind::Prevote ? log.prevotes : log.precommits;
        const std::string validator = v->validator;
        votes[validator].push_back(std::move(*v));
        return {};
    }

    std::expected<void, std::string> on_decided(std::uint32_t from, ByteView body) {
        auto d = decode_decided(body);
        if (!d) return std::unexpected("decided block: " + d.error());
        if (d->certificate.height < height) return {};
        if (d->certificate.height > height) {
            ahead_peer = from;
            return {};
        }
        // The certificate is checked before the block, so a block without enough stake behind it
        // is never executed.
        auto valid = verify_certificate(d->certificate, chain_id(), app->validators(), cache);
        if (!valid) return std::unexpected("decided block: " + valid.error());
        auto checked = app->validate_block(d->block);
        if (!checked) return std::unexpected("decided block is invalid: " + checked.error());
        // Ties the two halves together. Without this, a valid certificate for one block could
        // arrive with a different valid block, which would then be committed.
        if (checked->hash != d->certificate.block_hash ||
            checked->state_root != d->certificate.state_root || checked->height != height)
            return std::unexpected("decided block does not match its certificate");
        if (!decide(d->block, Value{checked->hash, checked->state_root}, d->certificate))
            return std::unexpected("decided block cannot be applied");
        return {};
    }

    std::expected<void, std::string> on_sync_request(std::uint32_t from, ByteView body) {
        Reader in(body);
        auto h = in.u64("sync height");
        if (!h) return std::unexpected("sync request: " + h.error());
        if (auto end = in.finish(); !end) return std::unexpected("sync request: " + end.error());
        // A peer at this height or beyond gets no answer, since there is no decided block to give
        // it.
        if (*h < height) send_decided(from, *h);
        return {};
    }
};

TendermintMachine::TendermintMachine(std::string address, MlDsaSecretKey key,
                                     std::unique_ptr<ConsensusApp> app, Timeouts timeouts,
                                     std::optional<SafetyRecord> persisted, SignatureCache* cache)
    : m(std::make_unique<State>(std::move(address), std::move(key), std::move(app), timeouts,
                                std::move(persisted), cache)) {
    // The height comes from the chain and not from the safety record. It is read through the
    // member, as the parameter has been moved from.
    m->height = m->app->next_height();
}

TendermintMachine::~TendermintMachine() = default;

void TendermintMachine::serve_decided_from(const DecidedBlocks& blocks) {
    // Only the address is kept, so `blocks` must outlive the machine or its last use of it.
    m->stored_decided = &blocks;
    m->decided.clear();
}

void TendermintMachine::remember_decided(std::uint64_t height, Bytes block, Bytes certificate) {
    m->decided[height] = {std::move(block), std::move(certificate)};
}

std::vector<Action> TendermintMachine::start() {
    m->out.clear();
    std::uint32_t first_round = 0;
    // A record of another height says nothing about the votes of this one and is ignored.
    if (m->persisted && m->persisted->height == m->height) {
        const SafetyRecord& r = *m->persisted;
        first_round = r.round;
        m->locked_round = r.locked_round;
        m->locked_hash = r.locked_hash;
        m->valid_round = r.valid_round;
        m->valid_block = r.valid_block;
        for (const auto& bytes : r.votes) {
            auto vote = decode_vote(bytes);
            if (!vote) continue;
            auto& log = m->rounds[vote->round];
            auto& votes = vote->kind == VoteKind::Prevote ? log.prevotes : log.precommits;
            // Own votes return to both places: to the log so they count, and to signed_votes so
            // they are sent again rather than signed anew.
            votes[vote->validator].push_back(*vote);
            m->signed_votes.push_back(std::move(*vote));
        }
        for (const auto& bytes : r.proposals) {
            auto proposal = decode_proposal(bytes);
            if (!proposal) continue;
            m->signed_proposals.push_back(std::move(*proposal));
        }
        // Validation also makes the block known to the app again after a restart. If it fails, the
        // valid value is given up, but the lock stays, since it protects a precommit already sent.
        if (m->valid_round >= 0 && !m->app->validate_block(m->valid_block)) {
            m->valid_round = -1;
            m->valid_block.clear();
        }
    }
    m->persisted.reset();
    m->start_round(first_round);
    m->progress();
    return std::exchange(m->out, {});
}

std::expected<std::vector<Action>, std::string> TendermintMachine::on_message(std::uint32_t from,
                                                                              ByteView message) {
    m->out.clear();
    if (message.empty()) return std::unexpected("empty message");
    const auto body = message.subspan(1);
    m->current_message = message;
    // Starts out as success, so the transaction case needs to set it only on failure. A peer's
    // transaction is pooled but not passed on; broadcasting is left to on_transaction.
    std::expected<void, std::string> handled;
    switch (message[0]) {
        case static_cast<std::uint8_t>(MessageTag::Proposal):
            handled = m->on_proposal(from, body);
            break;
        case static_cast<std::uint8_t>(MessageTag::Vote):
            handled = m->on_vote(from, body);
            break;
        case static_cast<std::uint8_t>(MessageTag::Decided):
            handled = m->on_decided(from, body);
            break;
        case static_cast<std::uint8_t>(MessageTag::SyncRequest):
            handled = m->on_sync_request(from, body);
            break;
        case static_cast<std::uint8_t>(MessageTag::Transaction): {
            auto added = m->app->submit_transaction(body);
            if (!added) handled = std::unexpected("transaction: " + added.error());
            break;
        }
        default:
            handled = std::unexpected("unknown message tag");
    }
    m->current_message = {};
    if (!handled) {
        // A refused message yields an error and no actions, even if its handler had queued some.
        m->out.clear();
        return std::unexpected(std::move(handled.error()));
    }
    m->progress();
    return std::exchange(m->out, {});
}

std::vector<Action> TendermintMachine::on_timer(const Timer& timer) {
    m->out.clear();
    // Timers are not cancelled, they are outlived: one set in round 2 does nothing once round 3
    // has begun. This covers the rebroadcast timer too, as begin_round sets a new one for its
    // round.
    if (timer.height != m->height || timer.round != m->round) return {};
    switch (timer.kind) {
        case TimerKind::Propose:  // line 57
            if (m->step == Step::Propose) {
                m->vote(VoteKind::Prevote, std::nullopt);
                m->step = Step::Prevote;
            }
            break;
        case TimerKind::Prevote:  // line 61
            if (m->step == Step::Prevote) {
                m->vote(VoteKind::Precommit, std::nullopt);
                m->step = Step::Precommit;
            }
            break;
        case TimerKind::Precommit:  // line 65
            // No decision came in time, so the next round starts. The lock and the valid value
            // carry over.
            m->start_round(m->round + 1);
            break;
        case TimerKind::Commit:
            // Round 0 may have begun already (a later round's messages moved this
            // validator on); the pause only ever delays it.
            if (!m->round_begun) m->begin_round();
            break;
        case TimerKind::Rebroadcast:
            // Gossip that survives loss: send again this round's proposal and every
            // vote this validator signed at this height (a later round's proposal
            // may need the polka of an earlier one), and re-arm.
            for (const auto& p : m->signed_proposals)
                if (p.round == m->round)
                    m->out.emplace_back(
                        BroadcastAction{tagged_message(MessageTag::Proposal, encode_proposal(p))});
            for (const auto& v : m->signed_votes)
                m->out.emplace_back(
                    BroadcastAction{tagged_message(MessageTag::Vote, encode_vote(v))});
            // After a round without decision, the polka behind the valid value too,
            // so that validators that missed it can follow its re-proposal.
            if (m->valid_round >= 0 && static_cast<std::uint32_t>(m->valid_round) < m->round) {
                // Called here for the hash of the valid block, by which the prevotes that formed
                // its polka are picked out.
                const auto checked = m->app->validate_block(m->valid_block);
                const auto log = m->rounds.find(static_cast<std::uint32_t>(m->valid_round));
                if (checked && log != m->rounds.end()) {
                    for (const auto& [validator, list] : log->second.prevotes)
                        for (const auto& vote : list)
                            if (validator != m->address && vote.block_hash == checked->hash)
                                m->out.emplace_back(BroadcastAction{
                                    // Sent with their original signatures, so receivers check them
                                    // as if they came from the voters. This validator's own votes
                                    // are left out because they were sent above.
                                    tagged_message(MessageTag::Vote, encode_vote(vote))});
                }
            }
            if (m->ahead_peer) {
                m->out.emplace_back(SendAction{*m->ahead_peer, sync_request(m->height)});
                // The peer is asked once; another message from a later height names a peer again.
                m->ahead_peer.reset();
            }
            m->set_timer(TimerKind::Rebroadcast, m->timeouts.rebroadcast_ms);
            break;
    }
    m->progress();
    return std::exchange(m->out, {});
}

std::expected<std::vector<Action>, std::string> TendermintMachine::on_transaction(ByteView tx) {
    m->out.clear();
    // Submitted first, so a refused transaction is not broadcast. progress() is not needed,
    // because the rules look at votes and proposals and not at the pool.
    auto added = m->app->submit_transaction(tx);
    if (!added) return std::unexpected("transaction: " + added.error());
    m->out.emplace_back(BroadcastAction{tagged_message(MessageTag::Transaction, tx)});
    return std::exchange(m->out, {});
}

std::uint64_t TendermintMachine::height() const noexcept { return m->height; }
std::uint32_t TendermintMachine::round() const noexcept { return m->round; }
Step TendermintMachine::step() const noexcept { return m->step; }
const std::string& TendermintMachine::address() const noexcept { return m->address; }
const ConsensusApp& TendermintMachine::app() const noexcept { return *m->app; }

}  // namespace bnv::bft

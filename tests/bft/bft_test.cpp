// The consensus records (canonical encodings, signatures, certificates) and the
// Tendermint machine over a small fake chain: agreement of a cluster, the lock
// rules, refusals that change nothing, and safety across a restart.

#include "bnv/bft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <map>

#include "bnv/hash.hpp"
#include "fake_chain.hpp"

namespace bnv::bft {
namespace {

using test::FakeChain;

// With equal stakes of 100, three of the four hold 300 / 400 = 0.75, which is above the two-thirds
// threshold, while two hold just 0.5. The cluster therefore goes on deciding with one validator
// cut off, but not with two.
constexpr std::size_t kValidators = 4;

// Certificate entries must be in ascending name order. For one-digit indices that is index order;
// with more than ten validators "validator-10" would sort before "validator-2", and the tests that
// fill entries by index would break.
std::string name_of(std::size_t i) { return "validator-" + std::to_string(i); }

MlDsaSecretKey key_of(std::size_t i) {
    std::array<std::uint8_t, 32> seed{};
    // Adding 1 gives indices 0 to 3 the seed bytes 1 to 4, so the keys differ from each other and
    // calling this again for one index returns the same key.
    seed[0] = static_cast<std::uint8_t>(i + 1);
    return std::move(*MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, seed));
}

const ValidatorSet& validator_set() {
    // Built on first use and then shared, so key generation for the set happens once. It is
    // returned as const, and tests that need other stakes or members change a copy.
    static const ValidatorSet set = [] {
        ValidatorSet s;
        for (std::size_t i = 0; i < kValidators; ++i) {
            const auto key = key_of(i);
            s.stakes[name_of(i)] = 100.0;
            s.public_keys[name_of(i)] = Bytes(key.public_key().begin(), key.public_key().end());
        }
        return s;
    }();
    return set;
}

Vote signed_vote(std::size_t signer, VoteKind kind, std::uint64_t height, std::uint32_t round,
                 std::optional<CheckedBlock> block) {
    Vote v;
    v.kind = kind;
    v.height = height;
    v.round = round;
    // A nil vote is one without a block hash; its state root then stays at its default value.
    if (block) {
        v.block_hash = block->hash;
        v.state_root = block->state_root;
    }
    v.validator = name_of(signer);
    // Signing comes last because the signed bytes cover the fields set above, the validator name
    // included. Deterministic signing gives equal votes equal bytes, which the comparisons of
    // whole votes and traces depend on.
    v.signature = *ml_dsa_sign_deterministic(key_of(signer), vote_signing_bytes("test-chain", v),
                                             text_bytes(kSignatureContext));
    return v;
}

// A message is one tag byte followed by the body, with no length between them, which is why
// broadcast_votes can decode from the second byte on.
Bytes wire(MessageTag tag, const Bytes& body) {
    Writer out;
    out.u8(static_cast<std::uint8_t>(tag)).fixed(body);
    return std::move(out).take();
}
Bytes wire(const Vote& v) { return wire(MessageTag::Vote, encode_vote(v)); }
Bytes wire(const Proposal& p) { return wire(MessageTag::Proposal, encode_proposal(p)); }

// The block `proposer` builds for height 1 and `round`, and its proposal.
Proposal proposal_of(std::size_t proposer, std::uint32_t round, std::int32_t valid_round,
                     std::optional<Bytes> block = std::nullopt) {
    // A fresh chain stands before height 1, so the block depends on the arguments alone, and
    // calling this twice with the same ones gives the same proposal.
    FakeChain chain(validator_set());
    Proposal p;
    p.height = 1;
    p.round = round;
    p.valid_round = valid_round;
    // A caller passes a block of its own to propose an invalid one, or to propose again a block
    // built for an earlier round; building anew would use this round instead.
    p.block = block ? *block : *chain.build_block(round, {name_of(proposer), {}, {}});
    p.beacon = chain.beacon(round);
    p.proposer = name_of(proposer);
    // Signed after the other fields are set. A test that changes a field of the returned proposal
    // therefore leaves a signature that no longer fits.
    p.signature = *ml_dsa_sign_deterministic(
        key_of(proposer), proposal_signing_bytes("test-chain", p), text_bytes(kSignatureContext));
    return p;
}

// Meant for blocks the fake chain accepts, since the result is dereferenced without a test.
CheckedBlock checked(const Bytes& block) {
    FakeChain chain(validator_set());
    return *chain.validate_block(block);
}

// Each machine gets a chain of its own, so two machines in one test share no chain state. Leaving
// out the record starts the machine with no memory of earlier votes.
std::unique_ptr<TendermintMachine> machine(std::size_t i,
                                           std::optional<SafetyRecord> record = std::nullopt,
                                           SignatureCache* cache = nullptr,
                                           Timeouts timeouts = {}) {
    return std::make_unique<TendermintMachine>(name_of(i), key_of(i),
                                               std::make_unique<FakeChain>(validator_set()),
                                               timeouts, std::move(record), cache);
}

// The votes among `actions` that the machine broadcast.
std::vector<Vote> broadcast_votes(const std::vector<Action>& actions) {
    std::vector<Vote> out;
    for (const auto& action : actions)
        if (const auto* b = std::get_if<BroadcastAction>(&action))
            if (!b->message.empty() && b->message[0] == static_cast<std::uint8_t>(MessageTag::Vote))
                out.push_back(*decode_vote(ByteView(b->message).subspan(1)));
    return out;
}

// A later record replaces an earlier one, so the result is the state a restart would begin from,
// or nothing when the actions persisted nothing.
std::optional<SafetyRecord> last_record(const std::vector<Action>& actions) {
    std::optional<SafetyRecord> out;
    for (const auto& action : actions)
        if (const auto* p = std::get_if<PersistAction>(&action))
            out = *decode_safety_record(p->record);
    return out;
}

// Every action as bytes: variant index, then its content.
Bytes trace_of(const std::vector<Action>& actions) {
    Writer out;
    for (const auto& action : actions) {
        // The index goes first so that two kinds of action with the same content still give
        // different bytes.
        out.u8(static_cast<std::uint8_t>(action.index()));
        std::visit(
            [&](const auto& a) {
                using T = std::decay_t<decltype(a)>;
                // An action type that none of these branches names would leave just its index in
                // the trace, and a change in its content would go unseen. A new action type needs
                // its own branch here.
                if constexpr (std::is_same_v<T, SendAction>) out.u32(a.to).bytes(a.message);
                if constexpr (std::is_same_v<T, BroadcastAction>) out.bytes(a.message);
                if constexpr (std::is_same_v<T, SetTimerAction>)
                    out.u8(static_cast<std::uint8_t>(a.timer.kind))
                        .u64(a.timer.height)
                        .u32(a.timer.round)
                        .u64(a.delay_ms);
                if constexpr (std::is_same_v<T, PersistAction>) out.bytes(a.record);
                if constexpr (std::is_same_v<T, CommitAction>)
                    out.u64(a.height).bytes(a.block).bytes(a.certificate);
            },
            action);
    }
    return std::move(out).take();
}

// ---- records -------------------------------------------------------------------

TEST(BftRecords, EncodingsRoundTripAndRefuseEveryOtherByteString) {
    const auto block = checked(proposal_of(1, 0, -1).block);
    const Vote value_vote = signed_vote(2, VoteKind::Precommit, 1, 3, block);
    const Vote nil_vote = signed_vote(0, VoteKind::Prevote, 1, 0, std::nullopt);
    // The entries are added in index order, which is the ascending name order that
    // decode_certificate insists on.
    QuorumCertificate certificate{1, 0, block.hash, block.state_root, {}};
    for (std::size_t i = 0; i < 3; ++i)
        certificate.entries.push_back(
            {name_of(i), signed_vote(i, VoteKind::Precommit, 1, 0, block).signature});
    // The record holds an encoded block, vote and proposal, so the truncation loop below also cuts
    // inside nested encodings.
    SafetyRecord record{1,
                        2,
                        Step::Precommit,
                        1,
                        block.hash,
                        1,
                        proposal_of(1, 0, -1).block,
                        {encode_vote(nil_vote)},
                        {encode_proposal(proposal_of(1, 0, -1))}};

    struct Case {
        const char* name;
        Bytes bytes;
        // Decodes and encodes again behind one signature, so a single loop can test record types
        // that have nothing in common.
        std::function<std::expected<Bytes, std::string>(ByteView)> reencode;
    };
    const auto via = [](auto decode, auto encode) {
        // The decoder and encoder are captured by copy, because via has returned, and its
        // parameters are gone, by the time the lambda runs.
        return [=](ByteView b) -> std::expected<Bytes, std::string> {
            auto v = decode(b);
            if (!v) return std::unexpected(v.error());
            return encode(*v);
        };
    };
    const std::vector<Case> cases = {
        {"value vote", encode_vote(value_vote), via(decode_vote, encode_vote)},
        {"nil vote", encode_vote(nil_vote), via(decode_vote, encode_vote)},
        {"proposal", encode_proposal(proposal_of(2, 5, 3)), via(decode_proposal, encode_proposal)},
        {"certificate", encode_certificate(certificate),
         via(decode_certificate, encode_certificate)},
        {"decided", encode_decided({proposal_of(1, 0, -1).block, certificate}),
         via(decode_decided, encode_decided)},
        {"safety record", encode_safety_record(record),
         via(decode_safety_record, encode_safety_record)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto again = c.reencode(c.bytes);
        ASSERT_TRUE(again.has_value()) << again.error();
        // Getting the same bytes back shows that nothing was normalised on the way: input that is
        // accepted is already in its one canonical form.
        EXPECT_EQ(*again, c.bytes);
        // Every truncation and one trailing byte are refused.
        for (std::size_t n = 0; n < c.bytes.size(); ++n)
            EXPECT_FALSE(c.reencode(ByteView(c.bytes).first(n)).has_value()) << "length " << n;
        Bytes longer = c.bytes;
        longer.push_back(0);
        EXPECT_FALSE(c.reencode(longer).has_value());
    }
    // Equal bytes alone would not reveal a field that encoder and decoder both leave out, so the
    // values are compared too.
    EXPECT_EQ(*decode_vote(encode_vote(value_vote)), value_vote);
    EXPECT_EQ(*decode_certificate(encode_certificate(certificate)), certificate);
    EXPECT_EQ(*decode_safety_record(encode_safety_record(record)), record);
}

TEST(BftRecords, DecodersRefuseValuesWithNoCanonicalForm) {
    Bytes vote = encode_vote(signed_vote(0, VoteKind::Prevote, 1, 0, std::nullopt));
    Bytes bad_kind = vote;
    bad_kind[0] = 3;
    EXPECT_FALSE(decode_vote(bad_kind).has_value());
    Bytes bad_flag = vote;
    // The offset is 1 byte of kind + 8 of height + 4 of round = 13. Accepting a flag of 2 as
    // "present" would give one vote two encodings.
    bad_flag[13] = 2;  // the block flag after kind, height and round
    EXPECT_FALSE(decode_vote(bad_flag).has_value());

    // A valid round that is not before the round.
    Proposal p = proposal_of(1, 2, -1);
    // The encoder writes the value as it stands, so it is the decoder that has to refuse it. For
    // round 2 the highest valid round is 1, and -1 means none. The old signature no longer fits,
    // but decoding has no key and looks at the form alone.
    p.valid_round = 2;
    EXPECT_EQ(decode_proposal(encode_proposal(p)).error(),
              "proposal valid round is not before its round");
    // Rounds beyond std::int32_t: a valid round of 2^32 - 2 would come back as -2
    // (found by the proposal fuzz target).
    Proposal far = proposal_of(1, 2, -1);
    far.round = 0xffff'ffffu;
    Bytes far_bytes = encode_proposal(far);
    EXPECT_EQ(decode_proposal(far_bytes).error(), "proposal round is out of range");
    Vote far_vote = signed_vote(0, VoteKind::Prevote, 1, 0, std::nullopt);
    // This is 2^31, one more than the largest std::int32_t, so it tests the exact edge of the
    // range.
    far_vote.round = 0x8000'0000u;
    EXPECT_EQ(decode_vote(encode_vote(far_vote)).error(), "vote round is out of range");

    // Names must rise strictly from entry to entry. This list descends, and the next one repeats a
    // name. Strict order leaves one encoding for a set of signers and keeps a signer's stake from
    // being counted twice.
    QuorumCertificate c{1, 0, {}, {}, {{name_of(1), Bytes(8, 1)}, {name_of(0), Bytes(8, 2)}}};
    EXPECT_FALSE(decode_certificate(encode_certificate(c)).has_value());
    c.entries = {{name_of(0), Bytes(8, 1)}, {name_of(0), Bytes(8, 2)}};
    EXPECT_FALSE(decode_certificate(encode_certificate(c)).has_value());
}

TEST(BftRecords, VoteSignatureCoversChainKindRoundAndAttestation) {
    const auto block = checked(proposal_of(1, 0, -1).block);
    const Vote v = signed_vote(1, VoteKind::Prevote, 1, 0, block);
    const Bytes& key = validator_set().public_keys.at(name_of(1));
    EXPECT_TRUE(
        verify_consensus_signature(key, vote_signing_bytes("test-chain", v), v.signature, nullptr));
    std::vector<std::pair<const char*, Vote>> changed;
    // Each variant starts again from v, so it differs from the signed vote in one field, and a
    // refusal shows that this field is covered by the signature.
    auto w = v;
    w.kind = VoteKind::Precommit;
    changed.emplace_back("kind", w);
    w = v;
    w.round = 1;
    changed.emplace_back("round", w);
    w = v;
    w.height = 2;
    changed.emplace_back("height", w);
    w = v;
    // Flipping a single bit is enough to show that the state root is signed along with the block
    // hash.
    w.state_root[5] ^= 1;
    changed.emplace_back("state root", w);
    w = v;
    w.block_hash.reset();
    changed.emplace_back("nil", w);
    w = v;
    w.validator = name_of(2);
    changed.emplace_back("validator", w);
    for (const auto& [what, vote] : changed)
        EXPECT_FALSE(verify_consensus_signature(key, vote_signing_bytes("test-chain", vote),
                                                v.signature, nullptr))
            << what;
    // The chain's name is part of the signed bytes, so a vote from one chain can't be replayed on
    // another that has the same validators.
    EXPECT_FALSE(verify_consensus_signature(key, vote_signing_bytes("other-chain", v), v.signature,
                                            nullptr));
}

TEST(BftCertificate, NeedsMoreThanTwoThirdsOfVerifiedPrecommitStake) {
    // The threshold is the first double above 2/3: exactly two thirds never passes.
    EXPECT_EQ(kQuorumThreshold, std::nextafter(2.0 / 3.0, 1.0));
    const auto block = checked(proposal_of(1, 0, -1).block);
    // Entries carry real signatures, so a certificate below fails for the flaw its case names and
    // not for a made-up signature.
    const auto entry = [&](std::size_t i, VoteKind kind = VoteKind::Precommit) {
        return CertificateEntry{name_of(i), signed_vote(i, kind, 1, 0, block).signature};
    };
    const auto certificate = [&](std::vector<CertificateEntry> entries) {
        return QuorumCertificate{1, 0, block.hash, block.state_root, std::move(entries)};
    };
    // Most checks below share this cache, so the bad certificates are tried after good signatures
    // have passed through it. A success found for one message must not carry over to another
    // signer, kind, round or chain.
    SignatureCache cache;
    EXPECT_TRUE(verify_certificate(certificate({entry(0), entry(1), entry(2)}), "test-chain",
                                   validator_set(), &cache));
    EXPECT_TRUE(verify_certificate(certificate({entry(0), entry(1), entry(2)}), "test-chain",
                                   validator_set(), nullptr));

    // Uneven stakes: exactly two thirds is not enough, just above is.
    ValidatorSet uneven = validator_set();
    // Validator 3 has no stake, so signers 0, 1 and 3 together hold 2 of 3. That ratio is the
    // double 2.0 / 3.0, one step below the threshold, and is refused although three validators
    // signed.
    uneven.stakes = {{name_of(0), 1.0}, {name_of(1), 1.0}, {name_of(2), 1.0}, {name_of(3), 0.0}};
    EXPECT_FALSE(verify_certificate(certificate({entry(0), entry(1), entry(3)}), "test-chain",
                                    uneven, &cache));
    uneven.stakes[name_of(3)] = 1e-9;
    EXPECT_TRUE(verify_certificate(certificate({entry(0), entry(1), entry(2)}), "test-chain",
                                   uneven, &cache));

    struct Bad {
        const char* name;
        QuorumCertificate certificate;
    };
    // The entry names validator 2 but carries validator 1's signature, which is valid for
    // validator 1's own vote.
    auto forged = entry(2);
    forged.signature = entry(1).signature;
    // Without validator 2 its entry names nobody in the set. The other two signers then hold 200
    // of 300, exactly two thirds, which is not enough either.
    auto outsider = validator_set();
    outsider.stakes.erase(name_of(2));
    outsider.public_keys.erase(name_of(2));
    // Two signers hold 200 / 400 = 0.5. Counting one signer twice would lift that to 0.75, so the
    // repeat itself has to be refused. The last case has enough valid stake and fails for its
    // order alone.
    const std::vector<Bad> bad = {
        {"two of four", certificate({entry(0), entry(1)})},
        {"a prevote signature", certificate({entry(0), entry(1), entry(2, VoteKind::Prevote)})},
        {"another signer's signature", certificate({entry(0), entry(1), forged})},
        {"a signer twice", certificate({entry(0), entry(1), entry(1)})},
        {"descending order", certificate({entry(2), entry(1), entry(0)})},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(verify_certificate(b.certificate, "test-chain", validator_set(), &cache));
    }
    EXPECT_FALSE(verify_certificate(certificate({entry(0), entry(1), entry(2)}), "test-chain",
                                    outsider, &cache));
    EXPECT_FALSE(verify_certificate(certificate({entry(0), entry(1), entry(2)}), "other-chain",
                                    validator_set(), &cache));
    // The signatures were made for round 0; claiming round 1 changes the bytes they are checked
    // against.
    auto moved = certificate({entry(0), entry(1), entry(2)});
    moved.round = 1;
    EXPECT_FALSE(verify_certificate(moved, "test-chain", validator_set(), &cache));
}

// ---- the machine ---------------------------------------------------------------

// Four machines over a FIFO network with a virtual clock; `drop` loses messages.
struct Cluster {
    std::vector<std::unique_ptr<TendermintMachine>> nodes;
    // Receiver, sender and message, in sending order. Since delivery is first in, first out, the
    // order of events is the same in each run.
    std::deque<std::tuple<std::uint32_t, std::uint32_t, Bytes>> inbox;
    // Keyed by the time a timer is due. A multimap keeps entries with equal keys in the order they
    // were inserted, so timers due together also fire in a fixed order.
    std::multimap<std::uint64_t, std::pair<std::uint32_t, Timer>> timers;
    // Virtual milliseconds. They move on when a timer is taken, not when a message is delivered,
    // so messages cost no time.
    std::uint64_t now = 0;
    Bytes trace;
    // Block hashes by validator, oldest first: decided[i][0] belongs to height 1.
    std::vector<std::vector<Bytes32>> decided = std::vector<std::vector<Bytes32>>(kValidators);
    // Filled together with decided, so the same indices give the time of that decision.
    std::vector<std::vector<std::uint64_t>> decided_at =
        std::vector<std::vector<std::uint64_t>>(kValidators);
    // Asked at the moment of sending, with the time of sending. A message already in the inbox is
    // delivered even if the rule would drop it by then.
    std::function<bool(std::uint32_t from, std::uint32_t to, std::uint64_t now)> drop =
        [](auto, auto, auto) { return false; };
    // What the driver of validator i does with a block it decided.
    std::function<void(std::uint32_t i, const CommitAction&)> store = [](auto, const auto&) {};

    explicit Cluster(
        std::function<bool(std::uint32_t, std::uint32_t, std::uint64_t)> lose = nullptr,
        Timeouts timeouts = {}) {
        // Has to come before the machines start, because their first actions already send messages
        // through this rule.
        if (lose) drop = std::move(lose);
        for (std::size_t i = 0; i < kValidators; ++i)
            nodes.push_back(machine(i, std::nullopt, nullptr, timeouts));
        // perform only queues messages and timers, so no machine runs inside another's call;
        // delivery begins with run.
        for (std::uint32_t i = 0; i < kValidators; ++i) perform(i, nodes[i]->start());
    }
    void perform(std::uint32_t i, const std::vector<Action>& actions) {
        // Recorded before the drop rule is applied, so the trace also holds messages that are then
        // lost.
        const auto t = trace_of(actions);
        trace.insert(trace.end(), t.begin(), t.end());
        for (const auto& action : actions) {
            if (const auto* b = std::get_if<BroadcastAction>(&action)) {
                // The sender is left out because a machine counts its own votes without hearing
                // them from the network.
                for (std::uint32_t to = 0; to < kValidators; ++to)
                    if (to != i && !drop(i, to, now)) inbox.emplace_back(to, i, b->message);
            } else if (const auto* s = std::get_if<SendAction>(&action)) {
                if (!drop(i, s->to, now)) inbox.emplace_back(s->to, i, s->message);
            } else if (const auto* t2 = std::get_if<SetTimerAction>(&action)) {
                timers.emplace(now + t2->delay_ms, std::make_pair(i, t2->timer));
            } else if (const auto* c = std::get_if<CommitAction>(&action)) {
                decided[i].push_back(sha3_256(c->block));
                decided_at[i].push_back(now);
                store(i, *c);
            }
        }
    }
    // Ends when all machines are past until_height. height() is the height being worked on, so
    // run(5) waits until each one shows at least 6, that is, has decided height 5. The event limit
    // turns endless rounds without progress into a failure.
    void run(std::uint64_t until_height, std::size_t max_events = 200'000) {
        for (std::size_t n = 0; n < max_events; ++n) {
            bool done = true;
            for (const auto& node : nodes) done = done && node->height() > until_height;
            if (done) return;
            // Messages go before timers: a timeout fires once the network is quiet, so a round
            // runs out of time only when nothing on its way could still complete it.
            if (!inbox.empty()) {
                auto [to, from, message] = std::move(inbox.front());
                inbox.pop_front();
                // These machines are all honest, so a refused message counts as a failure. ASSERT
                // leaves run alone and not the test that called it, which then continues.
                auto actions = nodes[to]->on_message(from, message);
                ASSERT_TRUE(actions.has_value()) << actions.error();
                perform(to, *actions);
            } else {
                // With no message and no timer left nothing could ever happen again, so the
                // cluster would be stuck.
                ASSERT_FALSE(timers.empty());
                auto next = timers.begin();
                // Timers are set at now plus a delay, and the earliest is taken first, so the time
                // never goes backwards.
                now = next->first;
                // The pair is copied out before the erase, which invalidates the iterator. The
                // erase comes before perform, which may add new timers.
                auto [i, timer] = next->second;
                timers.erase(next);
                perform(i, nodes[i]->on_timer(timer));
            }
        }
        FAIL() << "the cluster did not reach height " << until_height;
    }
};

TEST(BftMachine, ClusterAgreesOnEveryHeightAndRepeatsItselfBitForBit) {
    Cluster first;
    first.run(5);
    for (std::size_t i = 0; i < kValidators; ++i) {
        // Guards the indexing below. Some machines may have gone further than the slowest one, so
        // the count can exceed 5.
        ASSERT_GE(first.decided[i].size(), 5u);
        for (std::size_t h = 0; h < 5; ++h)
            EXPECT_EQ(first.decided[i][h], first.decided[0][h]) << i << " " << h;
    }
    Cluster second;
    second.run(5);
    // Equal traces mean that nothing outside the inputs, such as real time, randomness or memory
    // addresses, affects what the machines do. The trace covers every action, so it would show a
    // difference that still led to the same blocks.
    EXPECT_EQ(first.trace, second.trace);
}

TEST(BftMachine, ClusterDecidesThroughRoundsWithoutAProposer) {
    // validator-1, the leader of round 0 at height 1, is cut off for the first
    // second: the others time out, go to round 1 and decide there.
    Cluster cluster([](std::uint32_t from, std::uint32_t to, std::uint64_t now) {
        // Validator-1 is cut off in both directions. The other three hold 300 of the 400 stake,
        // which is still a quorum.
        return now < 1000 && (from == 1 || to == 1);
    });
    // run waits for all four machines, so validator-1 also has to get past height 2 once it is
    // connected again.
    cluster.run(2);
    for (std::size_t i = 0; i < kValidators; ++i)
        EXPECT_EQ(cluster.decided[i][0], cluster.decided[0][0]);
    // The decided block is not the round-0 block of validator-1.
    EXPECT_NE(cluster.decided[0][0], sha3_256(proposal_of(1, 0, -1).block));
}

TEST(BftMachine, CommitPauseDelaysOnlyTheNextHeightsStart) {
    // Messages are delivered at once here, so without a pause every height is
    // decided at the same instant; with one, the next height's round 0 starts
    // (and its decision comes) no earlier than the pause after the last decision.
    Timeouts timeouts;
    timeouts.commit_ms = 700;
    Cluster paused(nullptr, timeouts);
    paused.run(4);
    Cluster at_once;
    at_once.run(4);
    for (std::size_t i = 0; i < kValidators; ++i) {
        ASSERT_GE(paused.decided[i].size(), 4u);
        for (std::size_t h = 0; h < 4; ++h) {
            EXPECT_EQ(paused.decided[i][h], paused.decided[0][h]) << i << " " << h;
            if (h > 0) {
                // The pause is a lower bound: the next round starts after it, and the decision
                // can't come before that round does. Height 1 has no earlier decision to measure
                // from.
                EXPECT_GE(paused.decided_at[i][h], paused.decided_at[i][h - 1] + 700);
            }
        }
    }
    EXPECT_EQ(at_once.decided_at[0][3], at_once.decided_at[0][0]);
}

// A driver's store of decided blocks, filled from its machine's commits; it counts
// the heights it is asked for.
struct StoreOfDecided final : DecidedBlocks {
    // The block and its certificate by height, in the order that decided returns them.
    std::map<std::uint64_t, std::pair<Bytes, Bytes>> blocks;
    // Mutable because decided is const in the interface and still has to count its calls.
    mutable std::size_t asked = 0;
    std::optional<std::pair<Bytes, Bytes>> decided(std::uint64_t height) const override {
        ++asked;
        auto it = blocks.find(height);
        // A height that was not decided here yet is a normal answer, not an error.
        if (it == blocks.end()) return std::nullopt;
        return it->second;
    }
};

TEST(BftMachine, ValidatorThatFellBehindCatchesUpFromItsPeersStores) {
    // validator-3 hears nothing for three seconds while the others, which answer
    // from their drivers' stores, decide a block every 100 ms: more than two
    // replies carry.
    std::vector<StoreOfDecided> stores(kValidators);
    Timeouts timeouts;
    timeouts.commit_ms = 100;
    Cluster cluster([](std::uint32_t from, std::uint32_t to,
                       std::uint64_t now) { return now < 3'000 && (from == 3 || to == 3); },
                    timeouts);
    // The machines go on using these elements for the whole run, so the vector must not be resized
    // from here on. It is also declared before the cluster and so outlives it.
    for (std::uint32_t i = 0; i < kValidators; ++i) cluster.nodes[i]->serve_decided_from(stores[i]);
    // Has to be set before run, or the first commits would not reach the stores and a peer could
    // not be served those heights.
    cluster.store = [&](std::uint32_t i, const CommitAction& c) {
        stores[i].blocks[c.height] = {c.block, c.certificate};
    };
    // Two full replies plus two heights, so catching up has to take more than two replies. As run
    // waits for the slowest machine, validator-3 must get there too.
    cluster.run(2 * kMaxSyncBlocks + 2);
    ASSERT_GE(cluster.decided[3].size(), 2 * kMaxSyncBlocks + 2);
    for (std::size_t h = 0; h < cluster.decided[3].size(); ++h)
        EXPECT_EQ(cluster.decided[3][h], cluster.decided[0][h]) << h;
    // It caught up from the stores (the cluster kept on deciding meanwhile, so it
    // may have decided the last heights by votes).
    std::size_t asked = 0;
    // Validator-3's own store is left out: just the lookups its peers made can show that they
    // served it blocks.
    for (std::uint32_t i = 0; i < 3; ++i) asked += stores[i].asked;
    EXPECT_GE(asked, 2 * kMaxSyncBlocks);
}

TEST(BftMachine, RefusedInputChangesNothing) {
    // Validator 0 and a twin: the first is fed every bad message, then both get the
    // same good ones and must act alike.
    auto fed = machine(0);
    // Same name, key and empty record as the first. Any state that a refused message left behind
    // would show up as a difference between the two.
    auto twin = machine(0);
    EXPECT_EQ(trace_of(fed->start()), trace_of(twin->start()));
    const auto good = proposal_of(1, 0, -1);
    const auto block = checked(good.block);
    // Signed by validator 2 and then renamed, so the sender is a member of the set but the
    // signature belongs to someone else.
    auto forged = signed_vote(2, VoteKind::Prevote, 1, 0, block);
    forged.validator = name_of(3);
    auto outsider = signed_vote(2, VoteKind::Prevote, 1, 0, block);
    // The signature doesn't fit this name either. The reason expected below is about membership,
    // so the name is looked up before the signature is reported as wrong.
    outsider.validator = "validator-9";
    // A correctly signed proposal from the wrong validator: validator 1 leads round 0 at height 1,
    // not validator 2.
    auto wrong_leader = proposal_of(2, 0, -1);
    // The right leader signs this one properly, so the chain's own check of the block is what has
    // to refuse it.
    auto bad_block = proposal_of(1, 0, -1, Bytes{'b', 'a', 'd'});
    const std::vector<std::pair<Bytes, std::string>> bad = {
        {{}, "empty message"},
        {{9, 1, 2}, "unknown message tag"},
        {{static_cast<std::uint8_t>(MessageTag::Vote), 1, 2, 3}, "vote:"},
        {wire(forged), "vote signature does not verify"},
        {wire(outsider), "who is not a validator"},
        {wire(wrong_leader), "not the round's leader"},
        {wire(bad_block), "proposal block is invalid"},
        {wire(signed_vote(2, VoteKind::Prevote, 1, 70, block)), "too far ahead"},
        {wire(MessageTag::Transaction, {}), "transaction:"},
    };
    for (const auto& [message, reason] : bad) {
        auto refused = fed->on_message(2, message);
        ASSERT_FALSE(refused.has_value()) << reason;
        // Just a fragment of the reason is compared, so the rest of the text may change, but each
        // message must still be refused for its own cause.
        EXPECT_NE(refused.error().find(reason), std::string::npos) << refused.error();
    }
    // A Byzantine validator's second, conflicting vote is kept as evidence (it
    // counts for its own value); a third is refused.
    for (const auto& message : {wire(signed_vote(2, VoteKind::Prevote, 1, 0, block)),
                                wire(signed_vote(2, VoteKind::Prevote, 1, 0, std::nullopt))}) {
        ASSERT_TRUE(fed->on_message(2, message).has_value());
        ASSERT_TRUE(twin->on_message(2, message).has_value());
    }
    CheckedBlock other = block;
    // One flipped bit makes a third value, after the block and nil. The twin is not given this
    // vote, so the comparison below also shows that refusing it left nothing behind.
    other.hash[0] ^= 1;
    auto third = fed->on_message(2, wire(signed_vote(2, VoteKind::Prevote, 1, 0, other)));
    ASSERT_FALSE(third.has_value());
    EXPECT_NE(third.error().find("a third vote"), std::string::npos);

    // The proposal makes each machine prevote the block, which with validator 2's earlier vote
    // makes two. Validator 3's prevote is the third, 300 of 400, and leads to a precommit. The
    // precommits of 2 and 3 then join the machine's own, again three, and decide the block.
    // Validator 2's extra nil vote takes nothing away.
    const std::vector<Bytes> rest = {wire(good),
                                     wire(signed_vote(3, VoteKind::Prevote, 1, 0, block)),
                                     wire(signed_vote(2, VoteKind::Precommit, 1, 0, block)),
                                     wire(signed_vote(3, VoteKind::Precommit, 1, 0, block))};
    for (const auto& message : rest) {
        // The messages are all handed over as coming from peer 1, though others signed them. The
        // signer named inside counts, not the peer that passed the message on.
        auto a = fed->on_message(1, message);
        auto b = twin->on_message(1, message);
        ASSERT_TRUE(a.has_value() && b.has_value());
        EXPECT_EQ(trace_of(*a), trace_of(*b));
    }
    EXPECT_EQ(fed->height(), 2u);  // both decided the block
    EXPECT_EQ(twin->height(), 2u);
}

// Validator 0 locks on block A in round 0; the round-2 leader (validator 3)
// proposes block B of validator 2.
struct LockCase {
    const char* name;
    // A polka is a set of prevotes for one block in one round that holds more than two thirds of
    // the stake.
    bool polka_for_b_in_round_1;
    // The round in which the proposer says block B got its polka, or -1 when it is proposed as
    // new.
    std::int32_t valid_round;
    std::optional<bool> prevotes_b;  // nothing: no prevote yet (waits for the polka)
};

class BftLock : public ::testing::TestWithParam<LockCase> {};

TEST_P(BftLock, PrevotesAgainstTheLockOnlyAfterANewerPolka) {
    const auto& c = GetParam();
    auto m0 = machine(0);
    (void)m0->start();
    // The steps must run in this order: lock on A in round 0, move to round 1, perhaps see a polka
    // for B there, move to round 2, then receive B. A lock can be given up only for a polka from a
    // later round than the lock's, so the rounds have to differ.
    const auto a = proposal_of(1, 0, -1);
    const auto block_a = checked(a.block);
    ASSERT_TRUE(m0->on_message(1, wire(a)).has_value());
    ASSERT_TRUE(
        m0->on_message(1, wire(signed_vote(1, VoteKind::Prevote, 1, 0, block_a))).has_value());
    // The machine prevoted A itself when the proposal came in, so the votes of validators 1 and 2
    // make three: 300 of 400. This call therefore locks it on A and brings out its precommit.
    auto locked = m0->on_message(2, wire(signed_vote(2, VoteKind::Prevote, 1, 0, block_a)));
    ASSERT_TRUE(locked.has_value());
    const auto precommits = broadcast_votes(*locked);
    ASSERT_EQ(precommits.size(), 1u);
    EXPECT_EQ(precommits[0].kind, VoteKind::Precommit);
    EXPECT_EQ(precommits[0].block_hash, block_a.hash);

    // Round 1 (two precommits for nil from round 1 move it there), then round 2.
    const auto b_block = *FakeChain(validator_set()).build_block(1, {name_of(2), {}, {}});
    const auto block_b = checked(b_block);
    // Two validators hold 200 of 400. That is no quorum, but it is more than one third, so at
    // least one honest validator has reached round 1 and the machine moves there without waiting
    // for its own timeouts.
    for (const std::size_t i : {std::size_t{1}, std::size_t{2}}) {
        ASSERT_TRUE(
            m0->on_message(1, wire(signed_vote(i, VoteKind::Precommit, 1, 1, std::nullopt))));
    }
    ASSERT_EQ(m0->round(), 1u);
    if (c.polka_for_b_in_round_1) {
        // Validators 1, 2 and 3 complete the polka without any vote from the machine under test,
        // which is locked on A.
        for (const std::size_t i : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            ASSERT_TRUE(m0->on_message(1, wire(signed_vote(i, VoteKind::Prevote, 1, 1, block_b))));
        }
    }
    // The same step by more than one third takes it to round 2, and again no quorum decides
    // anything.
    for (const std::size_t i : {std::size_t{1}, std::size_t{3}}) {
        ASSERT_TRUE(
            m0->on_message(1, wire(signed_vote(i, VoteKind::Precommit, 1, 2, std::nullopt))));
    }
    ASSERT_EQ(m0->round(), 2u);

    // Block B was built for round 1 and is handed in unchanged. Building it for round 2 would use
    // another round and could give a block that the earlier prevotes don't name.
    auto acted = m0->on_message(3, wire(proposal_of(3, 2, c.valid_round, b_block)));
    ASSERT_TRUE(acted.has_value()) << acted.error();
    const auto votes = broadcast_votes(*acted);
    // In the waiting case, silence is the correct answer. The machine can't confirm the claimed
    // polka yet, and a nil vote now would use up its one prevote for this round.
    if (!c.prevotes_b) {
        EXPECT_TRUE(votes.empty());
        return;
    }
    ASSERT_EQ(votes.size(), 1u);
    EXPECT_EQ(votes[0].kind, VoteKind::Prevote);
    EXPECT_EQ(votes[0].round, 2u);
    // A prevote without a hash is a vote for nil, which is what staying with the lock on A looks
    // like from outside.
    EXPECT_EQ(votes[0].block_hash.has_value(), *c.prevotes_b);
    if (*c.prevotes_b) {
        EXPECT_EQ(*votes[0].block_hash, block_b.hash);
    }
}

// The lock is from round 0. With valid round -1 the proposal claims no polka, so the lock holds
// even if one was seen. With valid round 1 and that polka seen, round 1 is later than round 0 and
// the machine may vote for B. With the claim but without the prevotes, it waits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BftLock,
    ::testing::Values(LockCase{"new block, no polka: nil", false, -1, false},
                      LockCase{"new block after a polka, proposed as new: nil", true, -1, false},
                      LockCase{"re-proposed with the round-1 polka: unlocks", true, 1, true},
                      LockCase{"re-proposed, polka not seen: waits", false, 1, std::nullopt}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(BftMachine, RestartFromThePersistedRecordNeverSignsAConflictingVote) {
    // Validator 0 sees no proposal in round 0 and prevotes nil at the timeout.
    auto m0 = machine(0);
    (void)m0->start();
    // Fires the proposal timeout for height 1, round 0 by hand, so no clock is needed.
    const auto timed_out = m0->on_timer({TimerKind::Propose, 1, 0});
    const auto nil = broadcast_votes(timed_out);
    ASSERT_EQ(nil.size(), 1u);
    ASSERT_FALSE(nil[0].block_hash.has_value());
    // The Persist comes before the Broadcast it protects.
    ASSERT_TRUE(std::holds_alternative<PersistAction>(timed_out.front()));
    // What a driver would have on disk if the process stopped right after these actions.
    const auto record = last_record(timed_out);
    ASSERT_TRUE(record.has_value());

    // It crashes; the proposal then arrives. Restarted from its record it sends its
    // nil prevote again; restarted without one it would prevote the block.
    const auto proposal = wire(proposal_of(1, 0, -1));
    for (const bool with_record : {true, false}) {
        SCOPED_TRACE(with_record ? "with record" : "without record");
        // Both restarts use the same key and a fresh chain and receive the same proposal, so the
        // record is the one thing that can make their votes differ.
        auto restarted = machine(0, with_record ? record : std::nullopt);
        (void)restarted->start();
        auto acted = restarted->on_message(1, proposal);
        ASSERT_TRUE(acted.has_value());
        const auto votes = broadcast_votes(*acted);
        ASSERT_EQ(votes.size(), 1u);
        // With the record the vote stays nil although a valid block is now there. Without it the
        // machine prevotes the block, which together with the nil vote already sent would be two
        // conflicting votes for one round.
        EXPECT_EQ(votes[0].block_hash.has_value(), !with_record);
        if (with_record) {
            // The whole vote is compared, not just its value, so peers that already hold the first
            // one see a repeat and not a second vote.
            EXPECT_EQ(votes[0], nil[0]);
        }
    }
}

}  // namespace
}  // namespace bnv::bft

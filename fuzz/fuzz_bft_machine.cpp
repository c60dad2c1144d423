// The consensus state machine fed event sequences that the input chooses: four
// validators over the small test chain, the input deciding which message is
// delivered, dropped or duplicated, which timer fires, which validator crashes
// and restarts from what it persisted, and which raw bytes arrive. The
// simulator's invariants are the oracles: no two validators decide different
// blocks at one height, no validator signs two different votes of one kind in one
// round, and a refused message leaves the machine where it was.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "bnv/bft.hpp"
#include "cases.hpp"
#include "fake_chain.hpp"

namespace {

using namespace bnv;
using namespace bnv::bft;

constexpr std::uint32_t kNodes = 4;

// Fixed seeds that differ only in their first byte (validator 2 gets 3, then 31 zeros), so the
// same fuzz input meets the same keys on each run.
const std::vector<Bytes>& key_seeds() {
    static const std::vector<Bytes> seeds = [] {
        std::vector<Bytes> s;
        for (std::uint32_t i = 0; i < kNodes; ++i) {
            Bytes seed(32, 0);
            seed[0] = static_cast<std::uint8_t>(i + 1);
            s.push_back(seed);
        }
        return s;
    }();
    return seeds;
}

// Derives the key anew on each call, because every machine takes a key of its own. The seed is
// fixed, so a restarted validator gets the same key that validators() published for it. The seed
// must be exactly 32 bytes to fit the fixed-size span.
MlDsaSecretKey key_of(std::uint32_t i) {
    return std::move(*MlDsaSecretKey::generate_with_randomness(
        MlDsaParameterSet::MlDsa65, std::span<const std::uint8_t, 32>(key_seeds()[i].data(), 32)));
}

const ValidatorSet& validators() {
    static const ValidatorSet set = [] {
        ValidatorSet s;
        for (std::uint32_t i = 0; i < kNodes; ++i) {
            const auto key = key_of(i);
            const std::string name = "validator-" + std::to_string(i);
            // Stakes are 100, 101, 102 and 103, 406 in all: any three validators hold at least
            // 303, over two thirds, and any two at most 205, under it.
            s.stakes[name] = 100.0 + i;
            s.public_keys[name] = Bytes(key.public_key().begin(), key.public_key().end());
        }
        return s;
    }();
    return set;
}

// The simulated network and disks. A crash replaces only the entry in `nodes`; `records` and
// `stored` play the disk and outlive it, while `decided` and `votes` are the oracles' memory
// across all validators and restarts.
struct Harness {
    std::vector<std::unique_ptr<TendermintMachine>> nodes;
    std::vector<std::optional<SafetyRecord>> records =
        std::vector<std::optional<SafetyRecord>>(kNodes);
    // Each entry is receiver, sender, message bytes. Messages for a crashed validator stay queued
    // and can reach its successor.
    std::deque<std::tuple<std::uint32_t, std::uint32_t, Bytes>> inbox;
    std::vector<std::pair<std::uint32_t, Timer>> timers;
    std::map<std::uint64_t, Bytes32> decided;
    // The first vote seen for each validator, height, round and kind. An empty value is a vote
    // that names no block, which also conflicts with a later vote for one.
    std::map<std::tuple<std::string, std::uint64_t, std::uint32_t, VoteKind>,
             std::optional<Bytes32>>
        votes;
    // boot hands its address to each machine, so a Harness must stay in place while its machines
    // live.
    SignatureCache cache;

    std::vector<std::vector<std::pair<Bytes, Bytes>>> stored =
        std::vector<std::vector<std::pair<Bytes, Bytes>>>(kNodes);  // decided block, certificate

    // A validator from what it stored: its decided blocks replayed, its record.
    std::unique_ptr<TendermintMachine> boot(std::uint32_t i) {
        // The replay has to finish before the chain is moved into the machine. Blocks go in the
        // order they were committed, each validated first because commit takes the hash that
        // validation returns.
        auto chain = std::make_unique<test::FakeChain>(validators());
        for (const auto& entry : stored[i]) {
            const auto checked = chain->validate_block(entry.first);
            FUZZ_CHECK(checked.has_value() && chain->commit(checked->hash).has_value());
        }
        auto machine =
            std::make_unique<TendermintMachine>("validator-" + std::to_string(i), key_of(i),
                                                std::move(chain), Timeouts{}, records[i], &cache);
        // Stored blocks carry no height of their own: position 0 is height 1, a numbering that the
        // size check in perform upholds.
        std::uint64_t height = 1;
        for (const auto& entry : stored[i])
            machine->remember_decided(height++, entry.first, entry.second);
        return machine;
    }

    // Carries out the actions in the order the machine gave them. Sending only queues, so no
    // machine is re-entered from here, and a crash can fall only between two complete lists.
    void perform(std::uint32_t i, const std::vector<Action>& actions) {
        for (const auto& action : actions) {
            if (const auto* p = std::get_if<PersistAction>(&action)) {
                auto record = decode_safety_record(p->record);
                FUZZ_CHECK(record.has_value());
                records[i] = std::move(*record);
            } else if (const auto* b = std::get_if<BroadcastAction>(&action)) {
                check_vote(b->message);
                for (std::uint32_t to = 0; to < kNodes; ++to)
                    if (to != i) inbox.emplace_back(to, i, b->message);
            } else if (const auto* s = std::get_if<SendAction>(&action)) {
                check_vote(s->message);
                // The modulo keeps the receiver a valid index into `nodes`.
                inbox.emplace_back(s->to % kNodes, i, s->message);
            } else if (const auto* t = std::get_if<SetTimerAction>(&action)) {
                timers.emplace_back(i, t->timer);
            } else if (const auto* c = std::get_if<CommitAction>(&action)) {
                stored[i].emplace_back(c->block, c->certificate);
                // The block is already appended, so the first commit must be height 1, the second
                // height 2; a skipped or repeated height fails here.
                FUZZ_CHECK(stored[i].size() == c->height);
                const auto hash = sha3_256(c->block);
                // emplace keeps an existing entry, so the first validator to decide a height sets
                // the hash that the later ones are compared with.
                const auto [it, inserted] = decided.emplace(c->height, hash);
                FUZZ_CHECK(inserted || it->second == hash);  // agreement
            }
        }
    }

    // Looks only at what machines send, never at raw fuzz bytes. The first byte is the message tag
    // and the vote's encoding follows it; other kinds of message pass unchecked.
    void check_vote(const Bytes& message) {
        if (message.empty() || message[0] != static_cast<std::uint8_t>(MessageTag::Vote)) return;
        const auto vote = decode_vote(ByteView(message).subspan(1));
        FUZZ_CHECK(vote.has_value());
        const auto [it, inserted] =
            votes.emplace(std::make_tuple(vote->validator, vote->height, vote->round, vote->kind),
                          vote->block_hash);
        FUZZ_CHECK(inserted || it->second == vote->block_hash);  // no equivocation
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness h;
    for (std::uint32_t i = 0; i < kNodes; ++i) h.nodes.push_back(h.boot(i));
    for (std::uint32_t i = 0; i < kNodes; ++i) h.perform(i, h.nodes[i]->start());
    std::size_t pos = 0;
    // Past the end of the input this yields 0, so a final operation byte without an argument still
    // runs, with argument 0.
    const auto next = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };
    while (pos < size) {
        const std::uint8_t op = next();
        const std::uint8_t arg = next();
        switch (op % 6) {
            case 0:
            case 1: {  // deliver a message
                if (h.inbox.empty()) break;
                // Any queued position may be picked, which reorders the traffic: argument 7 with
                // five messages queued takes position 2.
                const std::size_t at = arg % h.inbox.size();
                // Copied out before the erase, which would destroy the entry; perform may then
                // append to the same queue.
                auto [to, from, message] = h.inbox[at];
                h.inbox.erase(h.inbox.begin() + static_cast<std::ptrdiff_t>(at));
                auto& node = *h.nodes[to];
                const auto before = std::make_tuple(node.height(), node.round(), node.step());
                auto actions = node.on_message(from, message);
                if (actions)
                    h.perform(to, *actions);
                else
                    FUZZ_CHECK(before == std::make_tuple(node.height(), node.round(), node.step()));
                break;
            }
            case 2:  // drop or duplicate a message
                if (h.inbox.empty()) break;
                // An odd argument duplicates and an even one drops. With four messages queued, 5
                // appends a second copy of position 1, and 6 removes position 2.
                if (arg & 1)
                    h.inbox.push_back(h.inbox[arg % h.inbox.size()]);
                else
                    h.inbox.erase(h.inbox.begin() +
                                  static_cast<std::ptrdiff_t>(arg % h.inbox.size()));
                break;
            case 3: {  // fire a timer
                if (h.timers.empty()) break;
                const std::size_t at = arg % h.timers.size();
                // Timers fire in any order, whatever their durations, so a machine can also get
                // one set for a height or round it has left.
                const auto [i, timer] = h.timers[at];
                h.timers.erase(h.timers.begin() + static_cast<std::ptrdiff_t>(at));
                h.perform(i, h.nodes[i]->on_timer(timer));
                break;
            }
            case 4: {  // crash and restart from the persisted record
                const std::uint32_t i = arg % kNodes;
                h.nodes[i] = h.boot(i);
                // These timers belonged to the replaced machine. They must go before start() is
                // performed, or the new machine's own timers would be erased with them.
                std::erase_if(h.timers, [&](const auto& t) { return t.first == i; });
                h.perform(i, h.nodes[i]->start());
                break;
            }
            case 5: {  // raw bytes to a validator
                const std::size_t length = std::min<std::size_t>(next(), size - pos);
                const Bytes junk(data + pos, data + pos + length);
                pos += length;
                auto& node = *h.nodes[arg % kNodes];
                const auto before = std::make_tuple(node.height(), node.round(), node.step());
                // The claimed sender is never the receiver itself: validator 0 hears from 1, the
                // others from 0.
                auto actions = node.on_message(arg % kNodes == 0 ? 1 : 0, junk);
                if (actions)
                    h.perform(arg % kNodes, *actions);
                else
                    FUZZ_CHECK(before == std::make_tuple(node.height(), node.round(), node.step()));
                break;
            }
        }
    }
    return 0;
}

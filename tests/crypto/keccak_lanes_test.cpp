// The multi-buffer permutation and the lane jobs on it: every backend this
// processor runs must give, state by state, what the single permutation and the
// one-input hash functions give, on the published vectors and on random jobs.

#include "crypto/keccak/keccak_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "common/chain_step.hpp"
#include "crypto/keccak/lane_hashes.hpp"
#include "crypto/keccak/lane_kernels.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto/keccak/sponge.hpp"
#include "crypto/slh_dsa/lane_jobs.hpp"
#include "support/vector_file.hpp"

namespace bnv::crypto {
namespace {

using slh_dsa::slh_shake_chains;
using slh_dsa::slh_shake_hash_many;
using slh_dsa::SlhShakeSeed;

// The order matters to the first test below, which expects the active backend at the front of this
// list and the portable one at the back.
std::vector<Backend> available_backends() { return keccak_lane_kernels().backends(); }

std::string name_of(Backend b) { return std::string(backend_name(b)); }

// The number of states one permute call of this backend works on, so a lane buffer for it holds 25
// times this many words.
std::size_t width_of(Backend b) { return keccak_lane_kernels().table(b).width; }

// The reference for the lane tests. It names the portable entry of the one-state table, so the
// expected values do not depend on which lane backend a test has selected.
void permute_single(KeccakLanes& state) {
    keccak_kernels().table(Backend::Portable).permute(state);
}

TEST(KeccakLanes, TheWidestAvailableBackendIsChosen) {
    const auto all = available_backends();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), Backend::Portable);
    std::size_t widest = 0;
    for (const Backend b : all) widest = std::max(widest, width_of(b));
    // Width and identity are checked apart: the width alone would not tell two equally wide
    // backends from each other, and the front of the list alone would not show that nothing wider
    // exists.
    EXPECT_EQ(lane_width(), widest);
    EXPECT_EQ(keccak_lane_kernels().backend(), all.front());
    // The narrow form has at most four lanes, and is the table itself below eight.
    EXPECT_LE(narrow_lane_width(), 4u);
    if (lane_width() <= 4) {
        EXPECT_EQ(narrow_lane_width(), lane_width());
    }
}

// Every backend permutes each of its states exactly as the single permutation does.
TEST(KeccakLanes, EveryBackendMatchesTheSinglePermutation) {
    std::mt19937_64 rng(1);
    for (const Backend backend : available_backends()) {
        SCOPED_TRACE(name_of(backend));
        // The selection is tied to the life of this object, so it needs a name: an unnamed
        // temporary would be destroyed at the end of its own statement, before the calls below.
        const UseBackend use(keccak_lane_kernels(), backend);
        const std::size_t width = width_of(backend);
        // The states are interleaved: lane i of state j sits at i * width + j. With a width of 4,
        // lane 2 of state 1 is word 9, and the words 8 to 11 hold lane 2 of all four states.
        std::vector<std::uint64_t> lanes(25 * width);
        for (auto& v : lanes) v = rng();
        std::vector<KeccakLanes> expected(width);
        for (std::size_t j = 0; j < width; ++j) {
            for (std::size_t i = 0; i < 25; ++i) expected[j][i] = lanes[i * width + j];
            // Two permutations in a row, here and on the lane side, so that the second one starts
            // from a layout the backend wrote itself and not from the one the test prepared.
            permute_single(expected[j]);
            permute_single(expected[j]);
        }
        keccak_lane_kernels().table(backend).permute(lanes.data());
        keccak_lane_kernels().table(backend).permute(lanes.data());
        for (std::size_t j = 0; j < width; ++j)
            for (std::size_t i = 0; i < 25; ++i)
                ASSERT_EQ(lanes[i * width + j], expected[j][i]) << "state " << j << " lane " << i;
    }
}

// Compares a permutation of W states held in a KeccakStates with W separate runs of the single
// one. The seed is W, so each width gets its own repeatable input.
template <std::size_t W, typename Permute>
void expect_states_match(Permute permute) {
    std::mt19937_64 rng(W);
    KeccakStates<W> states;
    for (auto& lane : states.lanes)
        for (auto& v : lane) v = rng();
    KeccakStates<W> expected = states;
    // The first index is the lane and the second the state, so one state is a column: copy it out,
    // permute it alone and write it back to the same column.
    for (std::size_t j = 0; j < W; ++j) {
        KeccakLanes one;
        for (std::size_t i = 0; i < 25; ++i) one[i] = expected.lanes[i][j];
        permute_single(one);
        for (std::size_t i = 0; i < 25; ++i) expected.lanes[i][j] = one[i];
    }
    permute(states);
    EXPECT_EQ(states.lanes, expected.lanes);
}

TEST(KeccakLanes, FourAndEightStatesInMemory) {
    // Both sizes run whatever the width of the active backend is, so the eight-state form has to
    // work on a processor with narrower lanes too.
    expect_states_match<4>([](KeccakStates<4>& s) { keccak_f1600_x4(s); });
    expect_states_match<8>([](KeccakStates<8>& s) { keccak_f1600_x8(s); });
}

// ---------------------------------------------------------------------------
// The lane scheduler

// Chains of the given lengths and starts, fed in order; records the order in
// which they finish and can stop feeding after `limit` chains.
class RecordingFeed final : public ChainFeed {
public:
    // Keeps references to all three vectors, so they must outlive the feed. The starts and steps
    // are read by the index of the value and need at least as many entries as are handed out.
    RecordingFeed(std::vector<Bytes32>& values, const std::vector<std::uint64_t>& starts,
                  const std::vector<std::uint64_t>& steps, std::size_t limit)
        : m_values(values), m_starts(starts), m_steps(steps), m_limit(limit) {}

    bool next(LaneChain& chain) noexcept override {
        // Taking the smaller bound lets a limit cut the run short but never read past the values.
        // With 40 values and a limit of 13, calls 1 to 13 hand out chains 0 to 12 and call 14
        // returns false, leaving the argument as it was.
        if (m_next >= std::min(m_limit, m_values.size())) return false;
        // The walk writes its result back through this pointer, so the values must not be resized
        // during a run. The index doubles as the id, which is how finished() knows which chain
        // ended.
        chain = {m_values[m_next].data(), m_starts[m_next], m_steps[m_next], m_next};
        ++m_next;
        return true;
    }
    void finished(const LaneChain& chain) noexcept override { done.push_back(chain.id); }

    // Ids in the order the chains ended, which need not be the order they were fed in. Tests
    // therefore sort it first or look only at its size and last entry.
    std::vector<std::size_t> done;

private:
    std::vector<Bytes32>& m_values;
    const std::vector<std::uint64_t>& m_starts;
    const std::vector<std::uint64_t>& m_steps;
    std::size_t m_limit;
    std::size_t m_next = 0;
};

// Random jobs of mixed chain lengths (zero steps included) and start positions
// (past 255, and past 65535 where only the low 16 bits are hashed): every chain
// ends where the single-chain walk ends, and is reported finished exactly once.
// The sponge's steps on states side by side (absorb a block with its padding,
// squeeze blocks) against the one-state functions, for each rate and domain byte
// and for input lengths around the block boundaries: four different inputs of
// one length, one per state, absorbed block by block in step.
TEST(SpongeStates, AbsorbAndSqueezeMatchTheOneStateFunctions) {
    struct Case {
        const char* name;
        std::size_t rate;
        std::uint8_t domain;
        // Takes the input and the wanted output size. The fixed-length hashes ignore the size and
        // return just their digest, so the comparison below goes by the length that comes back.
        std::function<std::vector<std::uint8_t>(ByteView, std::size_t)> reference;
    };
    const auto shake128 = [](ByteView in, std::size_t size) {
        Shake128 xof;
        xof.absorb(in);
        std::vector<std::uint8_t> out(size);
        xof.squeeze(out);
        return out;
    };
    const auto shake256 = [](ByteView in, std::size_t size) {
        std::vector<std::uint8_t> out(size);
        // Qualified because the lambda's own name is already in scope here and would hide the
        // function.
        crypto::shake256({in}, out);
        return out;
    };
    const auto sha3_256_of = [](ByteView in, std::size_t) {
        const Bytes32 d = sha3_256({in});
        return std::vector<std::uint8_t>(d.begin(), d.end());
    };
    const auto sha3_512_of = [](ByteView in, std::size_t) {
        const Bytes64 d = sha3_512({in});
        return std::vector<std::uint8_t>(d.begin(), d.end());
    };
    const auto keccak_256_of = [](ByteView in, std::size_t) {
        const Bytes32 d = keccak_256({in});
        return std::vector<std::uint8_t>(d.begin(), d.end());
    };
    const Case cases[] = {
        {"SHAKE128", keccak::kShake128Rate, keccak::kShakeDomain, shake128},
        {"SHAKE256", keccak::kShake256Rate, keccak::kShakeDomain, shake256},
        {"SHA3-256", keccak::kSha3_256Rate, keccak::kSha3Domain, sha3_256_of},
        {"SHA3-512", keccak::kSha3_512Rate, keccak::kSha3Domain, sha3_512_of},
        {"Keccak-256", keccak::kKeccak256Rate, keccak::kKeccakDomain, keccak_256_of},
    };
    std::mt19937_64 rng(5);
    for (const Case& c : cases) {
        // At rate - 1 a single byte is left, which has to carry both the domain bits and the
        // closing padding bit. At exactly the rate, another block follows that holds only padding.
        // The longest case takes four blocks: for a rate of 136 it is 413 bytes, three full blocks
        // and 5 bytes.
        for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{13},
                                         c.rate - 1, c.rate, c.rate + 9, 3 * c.rate + 5}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " bytes");
            std::array<std::vector<std::uint8_t>, 4> inputs;
            for (auto& in : inputs) {
                in.resize(length);
                for (auto& b : in) b = static_cast<std::uint8_t>(rng());
            }
            // The braces are needed: a sponge starts from the all-zero state and absorbing xors
            // each block into what is there.
            KeccakStates<4> states{};
            for (std::size_t index = 0;; ++index) {
                // The value from the last state stands for all four, which holds only because the
                // inputs have one length and so reach their padding block at the same index.
                bool last = false;
                for (std::size_t j = 0; j < 4; ++j)
                    last = keccak::absorb_block(keccak::lanes_of(states, j), c.rate, c.domain,
                                                inputs[j], index);
                // Leaves before permuting, since the squeeze does the permutation that follows the
                // final block. For an input of exactly one rate, block 0 is full and is permuted
                // here, then block 1 carries the padding and ends the loop.
                if (last) break;
                keccak_f1600_states(states);
            }
            // Two blocks: the second comes after a permutation of its own.
            std::array<std::vector<std::uint8_t>, 4> out;
            for (auto& o : out) o.resize(2 * c.rate);
            keccak::squeeze_blocks(states, c.rate,
                                   {out[0].data(), out[1].data(), out[2].data(), out[3].data()}, 2);
            for (std::size_t j = 0; j < 4; ++j) {
                // For the SHAKE cases both squeezed blocks are compared. For the others only the
                // digest is, for example the first 32 of 272 bytes for SHA3-256.
                const auto expected = c.reference(inputs[j], 2 * c.rate);
                EXPECT_EQ(std::vector<std::uint8_t>(
                              out[j].begin(),
                              out[j].begin() + static_cast<std::ptrdiff_t>(expected.size())),
                          expected)
                    << "state " << j;
            }
        }
    }
}

// The single walk gives the expected values once per job. Each backend then starts from fresh
// copies of the same input and goes through the feed and through both span forms.
TEST(LaneScheduler, RandomJobsOfMixedLengthsMatchTheSingleChainWalk) {
    const ChainTag tag("brennovale_pqc_v1");
    std::mt19937_64 rng(42);
    for (int job = 0; job < 12; ++job) {
        // Job 0 is the empty one: the feed refuses its very first call, and the run must return
        // with nothing reported. The other jobs have 1 to 150 chains, so many do not divide evenly
        // into the lanes.
        const std::size_t count = job == 0 ? 0 : 1 + rng() % 150;
        std::vector<Bytes32> values(count);
        std::vector<std::uint64_t> starts(count), steps(count);
        for (std::size_t k = 0; k < count; ++k) {
            for (auto& b : values[k]) b = static_cast<std::uint8_t>(rng());
            // A little over a quarter of the chains take no steps. Such a chain must keep its
            // value and still be reported as finished.
            steps[k] = rng() % 4 == 0 ? 0 : rng() % 40;
            // The high starts lie just around 65536, so a walk can cross it: 10 steps from 65530
            // use the positions 65530 to 65539, the last four of which have the low 16 bits 0 to
            // 3. The low starts do the same around 256.
            starts[k] = rng() % 3 == 0 ? 65530 + rng() % 20 : rng() % 300;
        }
        std::vector<Bytes32> expected(count);
        for (std::size_t k = 0; k < count; ++k)
            expected[k] = walk_chain(values[k], tag, starts[k], steps[k]);

        for (const Backend backend : available_backends()) {
            SCOPED_TRACE(testing::Message() << name_of(backend) << " job " << job);
            const UseBackend use(keccak_lane_kernels(), backend);
            std::vector<Bytes32> walked = values;
            RecordingFeed feed(walked, starts, steps, count);
            walk_chains(tag, feed);
            EXPECT_EQ(walked, expected);
            std::vector<std::size_t> done = feed.done;
            // The finishing order depends on the lane width, so only the set of ids can be
            // compared. Once sorted, a chain that was missed or reported twice breaks the match
            // with 0 to count - 1.
            std::sort(done.begin(), done.end());
            std::vector<std::size_t> all(count);
            for (std::size_t k = 0; k < count; ++k) all[k] = k;
            EXPECT_EQ(done, all);

            // The span forms (values back to back): per-chain starts and steps, and
            // one for all.
            const auto flat = [](const std::vector<Bytes32>& v) {
                std::vector<std::uint8_t> bytes;
                for (const Bytes32& x : v) bytes.insert(bytes.end(), x.begin(), x.end());
                return bytes;
            };
            std::vector<std::uint8_t> spans = flat(values);
            walk_chains(spans, tag, starts, steps);
            EXPECT_EQ(spans, flat(expected));
            std::vector<std::uint8_t> uniform = flat(values);
            // The same 15 steps from position 3 for each value, so the random starts and steps of
            // the job play no part and the expected values are worked out anew below.
            walk_chains(uniform, tag, 3, 15);
            for (std::size_t k = 0; k < count; ++k) {
                const Bytes32 one = walk_chain(values[k], tag, 3, 15);
                ASSERT_TRUE(std::equal(one.begin(), one.end(),
                                       uniform.begin() + static_cast<std::ptrdiff_t>(32 * k)));
            }
        }
    }
}

// A feed that stops handing out chains ends the run once the lanes drain: the
// chains already in lanes are finished, and nothing past them is touched.
TEST(LaneScheduler, AFeedThatStopsEndsTheRun) {
    const ChainTag tag("brennovale_lms_v2");
    const std::size_t count = 40;
    std::vector<Bytes32> values(count);
    for (std::size_t k = 0; k < count; ++k) values[k].fill(static_cast<std::uint8_t>(k));
    const std::vector<std::uint64_t> starts(count, 0);
    std::vector<std::uint64_t> steps(count);
    // Between 1 and 7 steps and never zero, so a chain beyond the limit that was walked by mistake
    // would show up as a changed value.
    for (std::size_t k = 0; k < count; ++k) steps[k] = 1 + k % 7;
    for (const Backend backend : available_backends()) {
        SCOPED_TRACE(name_of(backend));
        const UseBackend use(keccak_lane_kernels(), backend);
        std::vector<Bytes32> walked = values;
        // 13 is prime, so at any width from 2 to 12 the last chains cannot fill all lanes, and
        // some lanes have to stay idle while others finish.
        RecordingFeed feed(walked, starts, steps, 13);
        walk_chains(tag, feed);
        EXPECT_EQ(feed.done.size(), 13u);
        for (std::size_t k = 0; k < count; ++k) {
            // Chains 0 to 12 must hold their walked value, and chains 13 to 39 the bytes they
            // started with.
            const Bytes32 expected = k < 13 ? walk_chain(values[k], tag, 0, steps[k]) : values[k];
            EXPECT_EQ(walked[k], expected) << "chain " << k;
        }
    }
}

// A lane that finishes takes the next chain at once: with one long chain and many
// short ones, the short ones are done long before the long one (they never wait
// for it to finish a group).
TEST(LaneScheduler, FreedLanesTakeTheNextChainAtOnce) {
    const ChainTag tag("brennovale_pqc_v1");
    for (const Backend backend : available_backends()) {
        // With a single lane the chains run one after another, so the long chain 0 would finish
        // first and the expectation below would not apply.
        if (width_of(backend) < 2) continue;
        SCOPED_TRACE(name_of(backend));
        const UseBackend use(keccak_lane_kernels(), backend);
        // With 4 lanes this gives 13 short chains. The long one holds a lane for 200 steps while
        // the other three need at most five rounds of 2 steps, so the short ones are through after
        // about 10.
        const std::size_t short_chains = 3 * width_of(backend) + 1;
        std::vector<Bytes32> values(1 + short_chains);
        std::vector<std::uint64_t> starts(values.size(), 0);
        std::vector<std::uint64_t> steps = {200};  // chain 0; the others take 2 steps
        // Growing the vector keeps entry 0 at 200 and fills only the new entries with 2.
        steps.resize(values.size(), 2);
        RecordingFeed feed(values, starts, steps, values.size());
        walk_chains(tag, feed);
        ASSERT_EQ(feed.done.size(), values.size());
        // Chain 0 was fed first and must be reported last. Had the short chains waited for it to
        // finish a group, some of their ids would come after it.
        EXPECT_EQ(feed.done.back(), 0u);
    }
}

// x <- SHA3-512(x || tag) chains against the one-input hash.
TEST(LaneScheduler, Sha3_512ChainsMatchTheOneInputHash) {
    // The reference hashes this text and the lanes use the tag below, so the two literals must
    // stay equal.
    const std::string_view text = "bnv_vdf_step";
    constexpr Sha3_512StepTag tag{"bnv_vdf_step"};
    std::mt19937_64 rng(7);
    const std::size_t count = 19;
    std::vector<Bytes64> values(count);
    std::vector<std::uint64_t> steps(count);
    for (std::size_t k = 0; k < count; ++k) {
        for (auto& b : values[k]) b = static_cast<std::uint8_t>(rng());
        steps[k] = rng() % 12;
    }
    std::vector<Bytes64> expected = values;
    // Each step hashes the 64-byte value followed by the 12-byte text. That makes 76 bytes, more
    // than the 72-byte rate of SHA3-512, so every step absorbs two blocks.
    for (std::size_t k = 0; k < count; ++k)
        for (std::uint64_t n = 0; n < steps[k]; ++n)
            expected[k] = sha3_512({expected[k], as_bytes(text)});

    // Hands out 64-byte values. The start is 0 throughout, as the reference hashes no position,
    // and finished() does nothing because only the values are compared.
    class Feed final : public ChainFeed {
    public:
        Feed(std::vector<Bytes64>& v, const std::vector<std::uint64_t>& s) : m_v(v), m_s(s) {}
        bool next(LaneChain& chain) noexcept override {
            if (m_next == m_v.size()) return false;
            chain = {m_v[m_next].data(), 0, m_s[m_next], m_next};
            ++m_next;
            return true;
        }
        void finished(const LaneChain&) noexcept override {}

    private:
        std::vector<Bytes64>& m_v;
        const std::vector<std::uint64_t>& m_s;
        std::size_t m_next = 0;
    };
    for (const Backend backend : available_backends()) {
        SCOPED_TRACE(name_of(backend));
        const UseBackend use(keccak_lane_kernels(), backend);
        std::vector<Bytes64> walked = values;
        Feed feed(walked, steps);
        walk_sha3_512_chains(tag, feed);
        EXPECT_EQ(walked, expected);
    }
}

// SLH-DSA's SHAKE hashes in lanes against SHAKE256 of the concatenated fields.
TEST(LaneHashes, SlhShakeHashesAndChainsMatchTheOneInputHash) {
    std::mt19937_64 rng(11);
    const auto random_bytes = [&](std::uint8_t* p, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(rng());
    };
    const auto shake = [](ByteView seed, ByteView adrs, ByteView m, std::size_t n) {
        std::vector<std::uint8_t> out(n);
        shake256({seed, adrs, m}, out);
        return out;
    };
    for (const std::size_t n : {16u, 24u, 32u}) {
        std::vector<std::uint8_t> pk_seed(n);
        random_bytes(pk_seed.data(), n);
        const SlhShakeSeed seed{n, pk_seed.data()};

        // F and H over 13 addresses (a full lane group and a partial one).
        const std::size_t count = 13;
        std::vector<std::array<std::uint8_t, 32>> adrs(count);
        for (auto& a : adrs) random_bytes(a.data(), 32);
        // Sized for the longer messages of 2 * n bytes. Message i starts at i * m, so the runs
        // with m equal to n read only the first half.
        std::vector<std::uint8_t> in(count * 2 * n);
        random_bytes(in.data(), in.size());

        // Chains of one key pair, each with its own chain address, start and length.
        std::array<std::uint8_t, 16> head;
        random_bytes(head.data(), head.size());
        const std::size_t chains = 11;
        std::vector<std::uint8_t> values(chains * n);
        random_bytes(values.data(), values.size());
        std::vector<std::uint64_t> starts(chains), steps(chains);
        for (std::size_t c = 0; c < chains; ++c) {
            // The highest position is 7 + 6 = 13, so the single address byte written in the
            // reference below is enough for it.
            starts[c] = rng() % 8;
            steps[c] = rng() % 8;
        }
        std::vector<std::uint8_t> chained = values;
        for (std::size_t c = 0; c < chains; ++c) {
            // Builds the full 32-byte address by hand: the shared head in bytes 0 to 15, then the
            // key pair, the chain and the position, each in the last byte of its big-endian word.
            // The rest stays zero.
            std::array<std::uint8_t, 32> a{};
            std::copy(head.begin(), head.end(), a.begin());
            a[23] = 0x5A;  // key pair
            a[27] = static_cast<std::uint8_t>(c);
            for (std::uint64_t t = 0; t < steps[c]; ++t) {
                a[31] = static_cast<std::uint8_t>(starts[c] + t);
                // The output replaces value c in place, so the next step hashes it under the next
                // position.
                const auto next = shake(pk_seed, a, ByteView(chained).subspan(c * n, n), n);
                std::copy(next.begin(), next.end(),
                          chained.begin() + static_cast<std::ptrdiff_t>(c * n));
            }
        }

        for (const Backend backend : available_backends()) {
            SCOPED_TRACE(testing::Message() << name_of(backend) << " n " << n);
            const UseBackend use(keccak_lane_kernels(), backend);
            // The largest input is seed, address and message of 32 + 32 + 64 = 128 bytes, which
            // with its padding still fits one 136-byte block of SHAKE256.
            for (const std::size_t m : {n, 2 * n}) {
                std::vector<std::uint8_t> out(count * n);
                slh_shake_hash_many(seed, adrs, in.data(), m, out.data());
                for (std::size_t i = 0; i < count; ++i)
                    EXPECT_EQ(std::vector<std::uint8_t>(
                                  out.begin() + static_cast<std::ptrdiff_t>(i * n),
                                  out.begin() + static_cast<std::ptrdiff_t>((i + 1) * n)),
                              shake(pk_seed, adrs[i], ByteView(in).subspan(i * m, m), n))
                        << "hash " << i << " of " << m << " bytes";
            }

            class Feed final : public ChainFeed {
            public:
                Feed(std::vector<std::uint8_t>& v, std::size_t n,
                     const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b)
                    : m_v(v), m_n(n), m_start(a), m_steps(b) {}
                bool next(LaneChain& chain) noexcept override {
                    if (m_next == m_start.size()) return false;
                    const std::size_t c = m_next++;
                    // The last field holds address bytes 16 to 31 as two little-endian words. 0x5A
                    // shifted by 56 is byte 7 of the first word, so address byte 23, and c shifted
                    // by 24 is byte 3 of the second, so address byte 27. Byte 31, the position, is
                    // left zero here because it changes with each step.
                    chain = {m_v.data() + c * m_n,
                             m_start[c],
                             m_steps[c],
                             c,
                             {std::uint64_t{0x5A} << 56, std::uint64_t{c} << 24}};
                    return true;
                }
                void finished(const LaneChain&) noexcept override {}

            private:
                std::vector<std::uint8_t>& m_v;
                std::size_t m_n;
                const std::vector<std::uint64_t>& m_start;
                const std::vector<std::uint64_t>& m_steps;
                std::size_t m_next = 0;
            };
            std::vector<std::uint8_t> walked = values;
            Feed feed(walked, n, starts, steps);
            slh_shake_chains(seed, head, feed);
            EXPECT_EQ(walked, chained);
        }
    }
}

// ---------------------------------------------------------------------------
// Many hashes at once

TEST(LaneHashes, HmacSha3_256KnownAnswersOnEveryBackend) {
    const auto records = test::load_vectors("hmac_sha3_256.txt", {"key", "msg", "mac"});
    for (const Backend backend : available_backends()) {
        SCOPED_TRACE(name_of(backend));
        const UseBackend use(keccak_lane_kernels(), backend);
        for (const auto& rec : records) {
            SCOPED_TRACE(rec.where());
            const auto key_bytes = rec.bytes("key");
            const auto msg = rec.bytes("msg");
            const auto mac = rec.bytes("mac");
            const HmacSha3_256Key key(key_bytes);
            // The vector's message in every lane of a full group and one more.
            const std::size_t count = width_of(backend) + 1;
            std::vector<std::span<const std::uint8_t>> messages(count, msg);
            std::vector<std::uint8_t> macs(32 * count);
            hmac_sha3_256_many(key, messages, macs);
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_TRUE(std::equal(mac.begin(), mac.end(),
                                       macs.begin() + static_cast<std::ptrdiff_t>(32 * i)));
        }
    }
}

// Keys on both sides of the block size and messages on both sides of the
// one-block limit, mixed in one call, against the one-message HMAC.
TEST(LaneHashes, HmacSha3_256MixedLengthsMatchTheOneMessageForm) {
    std::vector<std::uint8_t> data(400);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    // The HMAC block of SHA3-256 is 136 bytes: keys up to that size are padded with zeros, while
    // those of 137 and 300 bytes are first hashed to 32.
    for (std::size_t key_size : {0u, 32u, 64u, 136u, 137u, 300u}) {
        const ByteView key_bytes = ByteView(data).first(key_size);
        const HmacSha3_256Key key(key_bytes);
        for (const bool with_long : {false, true}) {
            std::vector<std::span<const std::uint8_t>> messages;
            for (std::size_t size = 0; size <= kHmacLaneMessageMax; size += 7)
                messages.push_back(ByteView(data).subspan(50, size));
            // Steps of 7 can jump over the limit itself, so the longest message that still counts
            // as short is added by hand.
            messages.push_back(ByteView(data).first(kHmacLaneMessageMax));
            if (with_long) {
                messages.push_back(ByteView(data).first(kHmacLaneMessageMax + 1));
                // Exactly two blocks of message, so the padding needs a block of its own.
                messages.push_back(ByteView(data).first(272));
            }
            for (const Backend backend : available_backends()) {
                SCOPED_TRACE(testing::Message()
                             << name_of(backend) << " key " << key_size << " long " << with_long);
                const UseBackend use(keccak_lane_kernels(), backend);
                std::vector<std::uint8_t> macs(32 * messages.size());
                hmac_sha3_256_many(key, messages, macs);
                for (std::size_t i = 0; i < messages.size(); ++i) {
                    // Starts from the raw key bytes and not from the prepared key, so the key
                    // setup is checked along with the lanes.
                    const Bytes32 expected = hmac_sha3_256(key_bytes, {messages[i]});
                    EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                                           macs.begin() + static_cast<std::ptrdiff_t>(32 * i)))
                        << "message " << i;
                }
            }
        }
    }
}

TEST(LaneHashes, Sha3_256KnownAnswersOnEveryBackend) {
    const auto records = test::load_vectors("sha3.txt", {"msg", "md"});
    for (const Backend backend : available_backends()) {
        SCOPED_TRACE(name_of(backend));
        const UseBackend use(keccak_lane_kernels(), backend);
        for (const auto& rec : records) {
            // The vector file has records for more than one hash, and only these fit the function
            // under test.
            if (rec.section != "SHA3-256") continue;
            SCOPED_TRACE(rec.where());
            const auto msg = rec.bytes("msg");
            const auto md = rec.bytes("md");
            // Two copies side by side, so that a lane mix-up would show.
            const std::vector<const std::uint8_t*> inputs(2, msg.data());
            std::array<Bytes32, 2> out{};
            const std::array<std::uint8_t*, 2> outputs = {out[0].data(), out[1].data()};
            sha3_256_many(inputs, msg.size(), outputs);
            EXPECT_TRUE(std::equal(md.begin(), md.end(), out[0].begin()));
            EXPECT_EQ(out[0], out[1]);
        }
    }
}

// Lengths around the 136-byte rate, with every input of a call different.
TEST(LaneHashes, ManyInputsOfOneLengthMatchTheOneInputHashes) {
    std::vector<std::uint8_t> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // 135 leaves one byte for the padding, 136 and 272 end on a block boundary and need one more
    // block for it, and 2144 = 15 * 136 + 104 takes 16 blocks.
    for (std::size_t length : {0u, 1u, 135u, 136u, 137u, 271u, 272u, 2144u}) {
        const std::size_t count = 11;
        std::vector<const std::uint8_t*> inputs(count);
        // Overlapping windows 3 bytes apart. The last one starts at byte 30 and ends by byte 2174,
        // well inside the data.
        for (std::size_t k = 0; k < count; ++k) inputs[k] = data.data() + 3 * k;
        for (const Backend backend : available_backends()) {
            SCOPED_TRACE(testing::Message() << name_of(backend) << " length " << length);
            const UseBackend use(keccak_lane_kernels(), backend);
            std::vector<Bytes32> digests(count);
            std::vector<std::array<std::uint8_t, 136>> xof(count);
            // The pointers are taken from vectors that already have their final size, since
            // growing those later would leave the pointers dangling.
            std::vector<std::uint8_t*> digest_out(count), xof_out(count);
            for (std::size_t k = 0; k < count; ++k) {
                digest_out[k] = digests[k].data();
                xof_out[k] = xof[k].data();
            }
            sha3_256_many(inputs, length, digest_out);
            shake256_many(inputs, length, xof_out, 136);
            for (std::size_t k = 0; k < count; ++k) {
                const ByteView in(inputs[k], length);
                EXPECT_EQ(digests[k], sha3_256({in})) << "input " << k;
                std::array<std::uint8_t, 136> expected{};
                shake256({in}, expected);
                EXPECT_EQ(xof[k], expected) << "input " << k;
            }
        }
    }
}

}  // namespace
}  // namespace bnv::crypto

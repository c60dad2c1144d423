// The sequential SHA3-512 beacon and stake-weighted proposer election.

#include "bnv/pq_vdf.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/process_time.hpp"
#endif

#include "crypto/keccak/sha3.hpp"

namespace bnv {
namespace {

ByteView seed_text(std::string_view s) { return text_bytes(s); }

TEST(Beacon, GenesisRunGivesThePublishedBeaconAndTenCheckpoints) {
    const PostQuantumVDF vdf{100};
    const VdfOutput out = vdf.evaluate(seed_text("genesis_seed_entropy"), 1000);
    EXPECT_EQ(to_hex(ByteView(out.output).first(16)), "6b2cfa40636f532b739b72a024292c07");
    ASSERT_EQ(out.checkpoints.size(), 10u);
    EXPECT_EQ(out.checkpoints.back(), out.output);
    EXPECT_TRUE(vdf.verify(seed_text("genesis_seed_entropy"), 1000, out.output, out.checkpoints));
}

// The lane-level step against the step written out with the generic hash.
TEST(Beacon, StepIsSha3_512OfValueAndTag) {
    const PostQuantumVDF vdf{0};
    const Bytes64 start = crypto::sha3_512({seed_text("abc")});
    const Bytes64 one = crypto::sha3_512({start, text_bytes(kVdfStepTag)});
    const Bytes64 two = crypto::sha3_512({one, text_bytes(kVdfStepTag)});
    EXPECT_EQ(vdf.evaluate(seed_text("abc"), 0).output, start);
    EXPECT_EQ(vdf.evaluate(seed_text("abc"), 1).output, one);
    EXPECT_EQ(vdf.evaluate(seed_text("abc"), 2).output, two);
}

TEST(Beacon, SeedsOf64BytesOrMoreAreUsedAsTheyAre) {
    const PostQuantumVDF vdf{0};
    Bytes seed(70);
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i);
    const VdfOutput from64 = vdf.evaluate(ByteView(seed).first(64), 0);
    EXPECT_TRUE(std::equal(from64.output.begin(), from64.output.end(), seed.begin()));
    EXPECT_EQ(vdf.evaluate(seed, 3).output, vdf.evaluate(ByteView(seed).first(64), 3).output);
    EXPECT_EQ(vdf.evaluate(ByteView(seed).first(63), 0).output,
              crypto::sha3_512({ByteView(seed).first(63)}));
}

TEST(Beacon, CheckpointsFollowTheInterval) {
    const PostQuantumVDF vdf{100};
    const VdfOutput out = vdf.evaluate(seed_text("s"), 250);
    ASSERT_EQ(out.checkpoints.size(), 2u);
    EXPECT_EQ(out.checkpoints[0], vdf.evaluate(seed_text("s"), 100).output);
    EXPECT_EQ(out.checkpoints[1], vdf.evaluate(seed_text("s"), 200).output);
    EXPECT_TRUE(PostQuantumVDF{0}.evaluate(seed_text("s"), 250).checkpoints.empty());
}

#if !defined(_WIN32)
// A count that only takes long to run must start running: evaluate may not fail
// (throw, or allocate for every future checkpoint) before its first step. Each
// count runs in a child process that is stopped once it has run for a while; a
// child that ended by itself failed.
TEST(Beacon, HugeIterationCountsRunInsteadOfFailingUpFront) {
    struct Case {
        std::uint64_t interval;
        std::uint64_t iterations;
    };
    for (const Case& c : {Case{1, std::numeric_limits<std::uint64_t>::max()},
                          Case{1, 1'000'000'000'000}, Case{3, std::uint64_t{1} << 62}}) {
        SCOPED_TRACE(c.iterations);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                (void)PostQuantumVDF{c.interval}.evaluate(seed_text("long"), c.iterations);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        // A child that has hashed for a fifth of a second has not failed up front.
        EXPECT_TRUE(
            test::has_run_for(child, std::chrono::milliseconds(200), std::chrono::seconds(30)))
            << "evaluate ended before it had run";
        int status = 0;
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "evaluate ended by itself, status " << status;
    }
}
#endif

TEST(BeaconVerify, RejectsEveryAlteration) {
    const PostQuantumVDF vdf{100};
    const ByteView seed = seed_text("verify-me");
    const VdfOutput good = vdf.evaluate(seed, 250);
    ASSERT_TRUE(vdf.verify(seed, 250, good.output, good.checkpoints));

    Bytes64 bad_output = good.output;
    bad_output[63] ^= 1;
    auto bad_checkpoint = good.checkpoints;
    bad_checkpoint[1][0] ^= 0x80;
    auto missing = good.checkpoints;
    missing.pop_back();
    auto extra = good.checkpoints;
    extra.push_back(Bytes64{});  // past the run: not looked at

    EXPECT_FALSE(vdf.verify(seed, 250, bad_output, good.checkpoints));
    EXPECT_FALSE(vdf.verify(seed, 250, good.output, bad_checkpoint));
    EXPECT_FALSE(vdf.verify(seed, 250, good.output, missing));
    EXPECT_FALSE(vdf.verify(seed, 251, good.output, good.checkpoints));
    EXPECT_FALSE(vdf.verify(seed, 249, good.output, good.checkpoints));
    EXPECT_TRUE(vdf.verify(seed, 250, good.output, extra));
}

TEST(BeaconVerify, EmptyCheckpointListsAndZeroIterations) {
    const PostQuantumVDF vdf{100};
    const ByteView seed = seed_text("x");
    EXPECT_FALSE(vdf.verify(seed, 150, vdf.evaluate(seed, 150).output, {}));
    EXPECT_FALSE(vdf.verify(seed, 100, vdf.evaluate(seed, 100).output, {}));
    EXPECT_TRUE(vdf.verify(seed, 99, vdf.evaluate(seed, 99).output, {}));
    EXPECT_TRUE(vdf.verify(seed, 0, vdf.evaluate(seed, 0).output, {}));
    // Interval 0 compares the output only.
    const PostQuantumVDF plain{0};
    EXPECT_TRUE(plain.verify(seed, 150, plain.evaluate(seed, 150).output, {Bytes64{}}));
}

// The check read the plain way: one chain from the start, every checkpoint compared
// as the run reaches it, then the output. The library checks the segments between
// claimed checkpoints side by side and must always give this answer.
bool verify_in_sequence(std::uint64_t interval, ByteView seed, std::uint64_t iterations,
                        const Bytes64& output, const std::vector<Bytes64>& checkpoints) {
    if (checkpoints.empty() && interval != 0 && iterations > interval) return false;
    Bytes64 x = seed.size() >= 64 ? [&] {
        Bytes64 v;
        std::copy_n(seed.begin(), 64, v.begin());
        return v;
    }()
                                  : crypto::sha3_512({seed});
    std::size_t next = 0;
    for (std::uint64_t i = 1; i <= iterations; ++i) {
        x = crypto::sha3_512({x, text_bytes(kVdfStepTag)});
        if (interval != 0 && i % interval == 0) {
            if (next >= checkpoints.size() || x != checkpoints[next]) return false;
            ++next;
        }
    }
    return x == output;
}

// Thousands of claimed runs, honest and tampered in every way a peer could send
// them: the segmented check agrees with the plain one on each.
TEST(BeaconVerify, SegmentedCheckAgreesWithTheSequentialReadingOnTamperedRuns) {
    std::mt19937_64 rng(2026);
    const auto pick = [&](std::uint64_t n) { return n == 0 ? 0 : rng() % n; };
    std::size_t accepted = 0;
    constexpr int kRuns = 4000;
    for (int run = 0; run < kRuns; ++run) {
        const std::uint64_t interval = pick(4) == 0 ? 0 : 1 + pick(9);
        const std::uint64_t iterations = pick(45);
        const std::string seed = "seed " + std::to_string(pick(5));
        const PostQuantumVDF vdf{interval};
        // Mostly honest runs, sometimes one of another interval or length.
        const std::uint64_t claimed_interval = pick(8) == 0 ? 1 + pick(9) : interval;
        const std::uint64_t claimed_iterations = pick(8) == 0 ? pick(45) : iterations;
        VdfOutput claim =
            PostQuantumVDF{claimed_interval}.evaluate(text_bytes(seed), claimed_iterations);
        std::uint64_t asked = iterations;
        switch (pick(10)) {
            case 0:  // honest
                break;
            case 1:  // one checkpoint altered
                if (!claim.checkpoints.empty())
                    claim.checkpoints[pick(claim.checkpoints.size())][pick(64)] ^= 1;
                break;
            case 2:  // one checkpoint missing
                if (!claim.checkpoints.empty())
                    claim.checkpoints.erase(
                        claim.checkpoints.begin() +
                        static_cast<std::ptrdiff_t>(pick(claim.checkpoints.size())));
                break;
            case 3:  // extra trailing checkpoints, honest or not
                claim.checkpoints.push_back(pick(2) == 0 ? Bytes64{} : claim.output);
                break;
            case 4:  // output altered
                claim.output[pick(64)] ^= 0x80;
                break;
            case 5:  // asked for a different length
                asked = pick(45);
                break;
            case 6:  // no checkpoints at all
                claim.checkpoints.clear();
                break;
            case 7:  // two checkpoints swapped
                if (claim.checkpoints.size() >= 2)
                    std::swap(claim.checkpoints[0], claim.checkpoints.back());
                break;
            case 8:  // the output given as the last checkpoint, or a checkpoint as output
                if (!claim.checkpoints.empty()) claim.output = claim.checkpoints.back();
                break;
            default:  // a long seed, used as it is
                break;
        }
        const std::string long_seed(70, static_cast<char>('a' + pick(3)));
        const ByteView used = pick(10) == 9 ? text_bytes(long_seed) : text_bytes(seed);
        if (used.size() >= 64) claim = vdf.evaluate(used, asked);
        const bool expected =
            verify_in_sequence(interval, used, asked, claim.output, claim.checkpoints);
        ASSERT_EQ(vdf.verify(used, asked, claim.output, claim.checkpoints), expected)
            << "run " << run << ": interval " << interval << ", iterations " << asked << ", "
            << claim.checkpoints.size() << " checkpoints";
        accepted += expected ? 1 : 0;
    }
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(accepted, static_cast<std::size_t>(kRuns / 5));
    EXPECT_LT(accepted, static_cast<std::size_t>(kRuns * 4 / 5));
}

// Many segments, more than the lanes hold, so that some wait for a free lane and a
// short last wave may run on narrower lanes: a fault in any segment, or in the
// output, is found.
TEST(BeaconVerify, EverySegmentOfALongRunIsChecked) {
    struct Case {
        std::uint64_t interval, iterations;
    };
    // 28 checkpoints and 4 steps more; 10 checkpoints and none more; 11 and 1 more.
    for (const Case c : {Case{7, 200}, Case{10, 100}, Case{9, 100}}) {
        SCOPED_TRACE(c.interval);
        const PostQuantumVDF vdf{c.interval};
        const ByteView seed = seed_text("long run");
        const VdfOutput good = vdf.evaluate(seed, c.iterations);
        ASSERT_EQ(good.checkpoints.size(), c.iterations / c.interval);
        EXPECT_TRUE(vdf.verify(seed, c.iterations, good.output, good.checkpoints));
        for (std::size_t k = 0; k < good.checkpoints.size(); ++k) {
            auto bad = good.checkpoints;
            bad[k][k % 64] ^= 4;
            EXPECT_FALSE(vdf.verify(seed, c.iterations, good.output, bad)) << "checkpoint " << k;
        }
        Bytes64 bad_output = good.output;
        bad_output[63] ^= 1;
        EXPECT_FALSE(vdf.verify(seed, c.iterations, bad_output, good.checkpoints));
    }
}

// A beacon whose first 8 bytes read r = value (mod 10^7 it stays value).
Bytes beacon_for(std::uint64_t value, std::size_t size = 64) {
    Bytes b(size, 0xEE);
    for (std::size_t i = 0; i < 8 && i < size; ++i)
        b[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    return b;
}

TEST(LeaderElection, StakeWeightedWithTiesToTheEarlierKey) {
    const ValidatorStakeMap two{{"0xBNV_a", 10000.0}, {"0xBNV_b", 30000.0}};
    struct Case {
        Bytes beacon;
        const char* leader;
    };
    Bytes short_beacon(7, 0xFF);
    Bytes wraps = beacon_for(10'000'000 + 2'500'001);  // reduced modulo 10^7
    const Case cases[] = {
        {beacon_for(2'500'000), "0xBNV_a"},  // target 10000.0, exactly the first stake
        {beacon_for(2'500'001), "0xBNV_b"},  // target 10000.004
        {beacon_for(0), "0xBNV_a"},
        {beacon_for(9'999'999), "0xBNV_b"},
        {short_beacon, "0xBNV_a"},  // under 8 bytes: r = 0
        {wraps, "0xBNV_b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PostQuantumVDF::select_leader(c.beacon, two),
                  std::optional<std::string>(c.leader))
            << to_hex(c.beacon);
    }
    // Only the first 8 bytes count.
    Bytes tail_changed = beacon_for(2'500'001);
    tail_changed[8] ^= 0xFF;
    EXPECT_EQ(PostQuantumVDF::select_leader(tail_changed, two), "0xBNV_b");
}

TEST(LeaderElection, EmptyZeroAndSingleMaps) {
    EXPECT_EQ(PostQuantumVDF::select_leader(beacon_for(5), {}), std::nullopt);
    const ValidatorStakeMap zeros{{"b", 0.0}, {"a", 0.0}};
    EXPECT_EQ(PostQuantumVDF::select_leader(beacon_for(9'000'000), zeros), "a");
    const ValidatorStakeMap one{{"only", 5.0}};
    for (std::uint64_t r : {0ull, 1ull, 9'999'999ull})
        EXPECT_EQ(PostQuantumVDF::select_leader(beacon_for(r), one), "only");
}

}  // namespace
}  // namespace bnv

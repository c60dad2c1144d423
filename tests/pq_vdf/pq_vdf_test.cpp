// The sequential SHA3-512 beacon and stake-weighted proposer election.

#include "bnv/pq_vdf.hpp"

#include <gtest/gtest.h>

#include <limits>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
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
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 50 && ended == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ended = ::waitpid(child, &status, WNOHANG);
        }
        EXPECT_EQ(ended, 0) << "evaluate ended at once, status " << status;
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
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

// The validator registry, its staking and licence gates, the base-fee rule and
// the chain data folder.

#include "bnv/consensus.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

namespace bnv {
namespace {

// NaN compares false with every number, so a gate written as "refuse when below the minimum" would
// let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(StakingGate, AcceptsAtLeastTheMinimumAndNamesBothFiguresOtherwise) {
    struct Case {
        double stake;
        const char* error;  // nullptr: accepted
    };
    // The messages also fix the order of the checks. Minus infinity and NaN get the minimum-stake
    // message, while plus infinity passes the minimum and is then refused as not finite.
    const Case cases[] = {
        {10000.0, nullptr},
        {std::numeric_limits<double>::max(), nullptr},
        {kInf, "Stake must be a finite number, provided inf"},
        {9999.99, "Minimum stake required is 10000 BNV, provided 9999.99"},
        {5000.0, "Minimum stake required is 10000 BNV, provided 5000"},
        {-1.0, "Minimum stake required is 10000 BNV, provided -1"},
        {-kInf, "Minimum stake required is 10000 BNV, provided -inf"},
        // NaN must not slip past the gate and poison the total.
        {kNaN, "Minimum stake required is 10000 BNV, provided NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stake);
        // A fresh engine for each case keeps an accepted stake from hiding what a refused one left
        // behind.
        ConsensusEngine engine;
        const auto result = engine.register_validator("0xBNV_a", c.stake);
        if (c.error == nullptr) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(engine.validators().at("0xBNV_a"), c.stake);
            EXPECT_EQ(engine.total_stake(), c.stake);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
            // A refusal must not leave an entry with stake 0 either, as a lookup that inserts the
            // key would.
            EXPECT_TRUE(engine.validators().empty());
            EXPECT_EQ(engine.total_stake(), 0.0);
        }
    }
}

// Finite stakes whose sum overflows: the registration that would make the total
// (or one entry) infinite is refused and leaves the registry exactly as it was.
TEST(StakingGate, RefusesARegistrationThatWouldOverflowTheTotal) {
    const std::string overflow(kTotalStakeOverflowError);
    struct Case {
        const char* name;
        const char* address;  // the second registration's
    };
    // The new address overflows the total alone, and the top-up overflows the entry as well. The
    // address sorting first changes the sum from its first term on, so a total kept by key order
    // has to be restored from the start.
    for (const Case& c : {Case{"new address", "0xBNV_b"}, Case{"top-up", "0xBNV_a"},
                          Case{"address sorting first", "0xBNV_0"}}) {
        SCOPED_TRACE(c.name);
        ConsensusEngine engine;
        ASSERT_TRUE(engine.register_validator("0xBNV_a", 1e308));
        // A copy, so that the comparison after the refusal is against the old contents and not the
        // live registry.
        const ValidatorStakeMap before = engine.validators();
        // 1e308 + 1e308 exceeds the largest double, about 1.8e308, and would give infinity.
        const auto refused = engine.register_validator(c.address, 1e308);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), overflow);
        EXPECT_EQ(engine.validators(), before);
        EXPECT_EQ(engine.total_stake(), 1e308);
        // A smaller stake for the same address shows that the refusal left the engine usable.
        // Anything left over from the refused 1e308 would show in the exact total of 1e308 +
        // 1e307.
        ASSERT_TRUE(engine.register_validator(c.address, 1e307));  // still within range
        EXPECT_EQ(engine.total_stake(), 1e308 + 1e307);
    }
}

TEST(Registry, TopsUpExistingStakeAndKeepsByteOrder) {
    ConsensusEngine engine;
    ASSERT_TRUE(engine.register_validator("0xBNV_b", 10000.0));
    ASSERT_TRUE(engine.register_validator("0xBNV_B", 20000.0));
    // The second registration of this address adds to the first: 10000 + 15000 = 25000. With 20000
    // and 10000 for the other two keys the total is 55000.
    ASSERT_TRUE(engine.register_validator("0xBNV_b", 15000.0));
    ASSERT_TRUE(engine.register_validator("", 10000.0));  // any text is a key
    // Below the minimum, so this address must not appear among the three keys counted next.
    EXPECT_FALSE(engine.register_validator("0xBNV_c", 1.0));

    ASSERT_EQ(engine.validators().size(), 3u);
    EXPECT_EQ(engine.validators().at("0xBNV_b"), 25000.0);
    EXPECT_EQ(engine.total_stake(), 55000.0);
    // Upper-case letters sort before lower-case; the empty text first.
    std::vector<std::string> order;
    for (const auto& entry : engine.validators()) order.push_back(entry.first);
    EXPECT_EQ(order, (std::vector<std::string>{"", "0xBNV_B", "0xBNV_b"}));
}

// The plain definition of the total: every stake added from 0 in ascending key
// order, walking the map.
double plain_key_order_sum(const ValidatorStakeMap& validators) {
    double total = 0.0;
    for (const auto& [address, stake] : validators) total += stake;
    return total;
}

// Many random registrations, with keys that share prefixes, repeat (top-ups) and
// arrive in every order, and stakes over many magnitudes so that the order of the
// additions shows in the rounding; some near the largest double, so that some
// registrations overflow and are refused and rolled back. After every
// registration the engine's total must have the bits of the plain key-order sum.
TEST(Registry, TotalHasTheBitsOfTheKeyOrderSumAfterEveryRegistration) {
    // A fixed start value lets a failure be reproduced by running the test again. The state
    // carries on from one run to the next, so the four runs draw different numbers.
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    auto next = [&] {  // splitmix64
        std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    };
    for (int run = 0; run < 4; ++run) {
        ConsensusEngine engine;
        int refused = 0;
        int differs_from_running_total = 0;
        double running = 0.0;
        for (int i = 0; i < 3000; ++i) {
            // At most 1501 different keys can arise in 3000 registrations, so top-ups are certain.
            std::string address = "0xBNV_" + std::to_string(next() % 1500);
            // "0xBNV_123" becomes "0xBNV_12", which is also a key of its own, and a one-digit key
            // becomes the bare "0xBNV_".
            if (next() % 4 == 0) address.resize(address.size() - 1);  // a shorter prefix
            // About one stake in 500 is a half, a third or a quarter of the largest double, so a
            // few of them bring the total to overflow. The others lie between 2^14 = 16384 and
            // 2^54. Both kinds exceed the minimum stake of 10000, so overflow is the one refusal
            // to expect.
            const double stake =
                next() % 500 == 0
                    ? std::numeric_limits<double>::max() / static_cast<double>(2 + next() % 3)
                    : std::ldexp(1.0 + static_cast<double>(next() % 1000000) / 1e6,
                                 14 + static_cast<int>(next() % 40));
            const auto done = engine.register_validator(address, stake);
            if (!done) {
                ASSERT_EQ(done.error(), kTotalStakeOverflowError);
                ++refused;
            } else {
                // Sums the accepted stakes in order of arrival, for comparison with the key-order
                // total.
                running += stake;
            }
            // Comparing bits asks for the same rounding at every step, not just a close value. The
            // check also runs after a refusal, so an incomplete rollback shows at once.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(engine.total_stake()),
                      std::bit_cast<std::uint64_t>(plain_key_order_sum(engine.validators())))
                << "after registration " << i << " of run " << run;
            if (running != engine.total_stake()) ++differs_from_running_total;
        }
        // The random draws must have reached a refusal, or the rollback would have gone untested.
        EXPECT_GT(refused, 0) << "the overflow path was not reached";
        // Otherwise this test could not tell key order from arrival order.
        EXPECT_GT(differs_from_running_total, 0);
    }
}

TEST(Licences, PaymentGateBondsTheMinimumAndKeepsTheLatestIdentifier) {
    ConsensusEngine engine;
    // Half a unit below the price: the payment is compared as given and not rounded up to 289.
    const auto refused = engine.onboard_with_license("0xBNV_x", "L-1", 288.5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "License requires minimum 289 USDT, provided 288.5");
    EXPECT_TRUE(engine.licenses().empty());

    const auto nan_paid = engine.onboard_with_license("0xBNV_x", "L-1", kNaN);
    ASSERT_FALSE(nan_paid);
    EXPECT_EQ(nan_paid.error(), "License requires minimum 289 USDT, provided NaN");
    const auto inf_paid = engine.onboard_with_license("0xBNV_x", "L-1", kInf);
    ASSERT_FALSE(inf_paid);
    EXPECT_EQ(inf_paid.error(), "Payment must be a finite number, provided inf");
    // None of the three refused payments may leave a licence or a bonded stake behind.
    EXPECT_TRUE(engine.licenses().empty());
    EXPECT_TRUE(engine.validators().empty());

    ASSERT_TRUE(engine.register_validator("0xBNV_x", 12000.0));
    // The exact price is enough. The returned value is the stake bonded for this licence, not the
    // address's total.
    const auto first = engine.onboard_with_license("0xBNV_x", "L-1", 289.0);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 10000.0);
    // A second licence bonds the minimum again, whatever was paid: 12000 + 10000 + 10000 = 32000.
    // Stakes add up while the identifier is replaced.
    ASSERT_TRUE(engine.onboard_with_license("0xBNV_x", "L-2", 1000.0));
    EXPECT_EQ(engine.validators().at("0xBNV_x"), 32000.0);
    EXPECT_EQ(engine.total_stake(), 32000.0);
    EXPECT_EQ(engine.licenses().at("0xBNV_x"), "L-2");
}

TEST(BaseFee, MovesWithGasWithinTwelveAndAHalfPercent) {
    const ConsensusEngine engine;
    struct Case {
        std::int64_t gas_used;
        double expected;
    };
    // The fee is unchanged at 7,500,000 gas. 8,250,000 is 10 % above that and gives a factor of
    // 1.1; 9,000,000 is 20 % above and is held at 1.125; 0 is 100 % below and is held at 0.875.
    // The last but one minimum-based case makes the difference exactly the smallest 64-bit value,
    // the edge of what can be represented.
    const Case cases[] = {
        {7'500'000, 0.00001},
        {15'000'000, 0.00001125},
        {9'000'000, 0.00001125},       // +20 % capped
        {0, 0.000008750000000000001},  // the double 0.875 * 0.00001
        {8'250'000, 0.00001 * 1.1},
        {std::numeric_limits<std::int64_t>::max(), 0.00001125},
        // Far below the target: the difference must not overflow.
        {std::numeric_limits<std::int64_t>::min(), 0.000008750000000000001},
        {std::numeric_limits<std::int64_t>::min() + 7'500'000, 0.000008750000000000001},
        {-1, 0.000008750000000000001},
    };
    // Exact equality is intended, which is why the lower bound is written with its rounding error.
    for (const Case& c : cases)
        EXPECT_EQ(engine.calculate_next_base_fee(c.gas_used), c.expected) << c.gas_used;
    // Calculating the next fee reports a value and leaves the engine's current fee alone.
    EXPECT_EQ(engine.base_fee(), INITIAL_BASE_FEE);
}

#if !defined(_WIN32)
// Sets or unsets environment variables for one test and restores them after.
class ScopedEnv {
public:
    // Keeps the pointer `name`, so it must outlive the object; the tests pass literals. `value`
    // may be a temporary, since setenv copies it. A null `value` unsets the variable, which
    // differs from setting it to an empty string.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // Copied before the change, because setenv may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Objects in one scope are destroyed in reverse order, so nested changes to the same variable
    // unwind to the value found first.
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    // Empty when the variable was not set at all, so that the destructor removes it again and does
    // not leave an empty one.
    std::optional<std::string> m_old;
};

// Runs each test inside a folder of its own. Some cases yield a relative path, and the folder
// created for it would otherwise land wherever the tests were started.
class ChainDataDir : public testing::Test {
protected:
    void SetUp() override {
        m_root = std::filesystem::temp_directory_path() /
                 ("bnv-dir-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left, since the tests check for
        // empty and missing folders.
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        m_cwd = std::filesystem::current_path();
        std::filesystem::current_path(m_root);
    }
    void TearDown() override {
        // Leaves the folder before removing it. Asking for the current path fails once that
        // directory is gone, which would break the SetUp of the next test.
        std::filesystem::current_path(m_cwd);
        std::filesystem::remove_all(m_root);
    }
    std::filesystem::path m_root;
    std::filesystem::path m_cwd;
};

TEST_F(ChainDataDir, LocalAppDataIsTheBaseAndBothFoldersAreCreated) {
    const ScopedEnv local("LOCALAPPDATA", m_root.c_str());
    const auto path = get_chain_data_dir();
    EXPECT_EQ(path, m_root / "Brennovale" / "Brennovale chain");
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // The call creates folders and puts no file in them.
    EXPECT_TRUE(std::filesystem::is_empty(path));
    EXPECT_EQ(get_chain_data_dir(), path);  // a second call finds it in place
}

TEST_F(ChainDataDir, FallsBackToXdgThenHomeThenTheRelativeFolder) {
    // LOCALAPPDATA comes first when set, so it has to be absent for the fallbacks to be reached.
    const ScopedEnv local("LOCALAPPDATA", nullptr);
    {
        const ScopedEnv xdg("XDG_DATA_HOME", (m_root / "xdg").c_str());
        EXPECT_EQ(get_chain_data_dir(), m_root / "xdg" / "Brennovale" / "Brennovale chain");
    }
    {
        // An empty XDG_DATA_HOME counts as unset, and the search goes on to HOME.
        const ScopedEnv xdg("XDG_DATA_HOME", "");
        const ScopedEnv home("HOME", (m_root / "home").c_str());
        EXPECT_EQ(get_chain_data_dir(),
                  m_root / "home" / ".local" / "share" / "Brennovale" / "Brennovale chain");
    }
    const ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    const ScopedEnv home("HOME", nullptr);
    // With no base at all, the result is a single relative folder without the parent folder that
    // the other results have.
    EXPECT_EQ(get_chain_data_dir(), std::filesystem::path("Brennovale chain"));
    // Checked through the absolute root, which shows that the relative path was created under the
    // current directory.
    EXPECT_TRUE(std::filesystem::is_directory(m_root / "Brennovale chain"));
}

TEST_F(ChainDataDir, EmptyOrInvalidValues) {
    const ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    const ScopedEnv home("HOME", nullptr);
    {
        // Unlike XDG_DATA_HOME, an empty LOCALAPPDATA still counts as set: the base is empty, and
        // the result is both folders as a relative path.
        const ScopedEnv local("LOCALAPPDATA", "");
        EXPECT_EQ(get_chain_data_dir(), std::filesystem::path("Brennovale") / "Brennovale chain");
    }
    const ScopedEnv local("LOCALAPPDATA", "/tmp/\xff\xfe");  // not UTF-8: counts as unset
    EXPECT_EQ(get_chain_data_dir(), std::filesystem::path("Brennovale chain"));
}

TEST_F(ChainDataDir, UncreatableFolderStillReturnsThePath) {
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the call. A regular file cannot hold a folder, so creation fails whatever the
    // user's permissions.
    std::ofstream(m_root / "blocker") << "a file in the way";
    const ScopedEnv local("LOCALAPPDATA", (m_root / "blocker").c_str());
    // The failure is neither thrown nor reported here. The caller gets the usual path and cannot
    // take it as proof that the folder exists.
    const auto path = get_chain_data_dir();
    EXPECT_EQ(path, m_root / "blocker" / "Brennovale" / "Brennovale chain");
    EXPECT_FALSE(std::filesystem::exists(path));
}
#endif

}  // namespace
}  // namespace bnv

// The validator's memory of checked transactions: a transaction equal to a
// checked one, envelope and all, is not verified again; any other envelope of the
// same body is verified (and a forged one refused), and the memory is bounded.

#include "node/recent_checks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bnv/address.hpp"
#include "bnv/ml_dsa.hpp"

namespace bnv::node {
namespace {

class RecentChecksTest : public ::testing::Test {
protected:
    RecentChecksTest() {
        Bytes32 seed{};
        seed.fill(0x5a);
        key.emplace(
            MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, seed).value());
        params.chain_id = "bnv-recent-checks";
    }

    Transaction transfer(std::uint64_t nonce) const {
        Transaction tx;
        tx.recipient = to_eip55_address(std::string(38, '0') + "aa");
        tx.amount = 1;
        tx.fee = 10'000'000;
        tx.nonce = nonce;
        return sign_transaction(tx, params.chain_id, *key).value();
    }

    ChainParams params;
    std::optional<MlDsaSecretKey> key;
};

TEST_F(RecentChecksTest, AnEqualTransactionIsNotVerifiedTwice) {
    RecentChecks recent(16);
    const Transaction good = transfer(0);
    Transaction forged = good;
    forged.envelope.signature[11] ^= 1;
    ASSERT_EQ(forged.tx_hash(params.chain_id), good.tx_hash(params.chain_id));

    const struct {
        const char* name;
        const Transaction& tx;
        bool accepted;
        std::size_t checks_after;
    } steps[] = {
        {"first sight", good, true, 1},
        {"the same transaction again", good, true, 1},
        {"a forged envelope of the same body", forged, false, 2},
        {"the forged one again: refused again", forged, false, 3},
        {"the checked one is still held", good, true, 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto checked = recent.check(params, step.tx);
        EXPECT_EQ(checked.has_value(), step.accepted);
        if (checked) {
            EXPECT_EQ(checked->transaction(), good);
            EXPECT_EQ(checked->tx_hash(), good.tx_hash(params.chain_id));
        }
        EXPECT_EQ(recent.checks(), step.checks_after);
    }
}

TEST_F(RecentChecksTest, HoldsTheLastCapacityChecked) {
    RecentChecks recent(2);
    std::vector<Transaction> txs{transfer(0), transfer(1), transfer(2)};
    for (const Transaction& tx : txs) ASSERT_TRUE(recent.check(params, tx).has_value());
    ASSERT_EQ(recent.checks(), 3u);
    // The two latest are held; the first was let go and is verified again.
    ASSERT_TRUE(recent.check(params, txs[2]).has_value());
    ASSERT_TRUE(recent.check(params, txs[1]).has_value());
    EXPECT_EQ(recent.checks(), 3u);
    ASSERT_TRUE(recent.check(params, txs[0]).has_value());
    EXPECT_EQ(recent.checks(), 4u);
}

}  // namespace
}  // namespace bnv::node

// The chain records' JSON forms: a record reads back equal and writes back the
// same text; input over the binary limits, or malformed, is refused by path.

#include <gtest/gtest.h>

#include "bnv/json_ledger.hpp"
#include "ledger/ledger_fixture.hpp"

namespace bnv::json {
namespace {

// Comparing the second text as well as the record catches a difference that operator== might not
// look at. The ASSERT leaves only this helper, before back is dereferenced; the calling test goes
// on with its next record.
template <typename T>
void expect_round_trip(const T& record) {
    const std::string text = to_text(record);
    const auto back = from_text<T>(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, record);
    EXPECT_EQ(to_text(*back), text);
}

TEST(LedgerJson, RecordsRoundTrip) {
    const test::LedgerFixture f;
    const Transaction tx = f.transfer(0, test::LedgerFixture::stranger(1), 12, 10'000'000);
    const Block block = f.build(f.genesis.state, f.genesis.header, 0, {tx});
    expect_round_trip(tx);
    expect_round_trip(block.header);
    expect_round_trip(block);
    expect_round_trip(f.genesis.header);
    expect_round_trip(f.params);
    expect_round_trip(Account{5, 6});
    expect_round_trip(f.genesis.state.prove_account(f.wallets[0].address()));
    // Stranger 9 has no account at genesis, so this proof takes the form without an account, where
    // the one above carries it.
    const AccountProof absent = f.genesis.state.prove_account(test::LedgerFixture::stranger(9));
    expect_round_trip(absent);
    // The proof read back still proves.
    EXPECT_TRUE(from_text<AccountProof>(to_text(absent))->verify(f.genesis.header.state_root));
}

TEST(LedgerJson, RefusesWithThePath) {
    const test::LedgerFixture f;
    const Transaction tx = f.transfer(1, test::LedgerFixture::stranger(1), 12, 10'000'000);
    // The valid form that each case starts from, so a refusal can only come from the one change
    // the case makes.
    Json good = write(tx);
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::string reason_start;
    };
    // Reasons are matched as prefixes. The extra and the missing field are only required to report
    // a path starting at "$". The 65-character sender is well over the 46 characters of a real
    // address, and "0g" has an even length, so its digit is at fault and not its size.
    const std::vector<Case> cases = {
        {"kind", [](Json& j) { j["kind"] = "Mint"; }, "$.kind: unknown transaction kind"},
        {"negative amount", [](Json& j) { j["amount"] = -1; }, "$.amount:"},
        {"fractional fee", [](Json& j) { j["fee"] = 0.5; }, "$.fee:"},
        {"long sender", [](Json& j) { j["sender"] = std::string(65, 'a'); },
         "$.sender: longer than its maximum"},
        {"extra field", [](Json& j) { j["memo"] = "x"; }, "$"},
        {"missing nonce", [](Json& j) { j.erase("nonce"); }, "$"},
        {"bad hex", [](Json& j) { j["validator_key"] = "0g"; }, "$.validator_key:"},
    };
    for (const Case& c : cases) {
        Json bad = good;
        c.change(bad);
        const auto result = from_text<Transaction>(to_text(bad));
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_TRUE(result.error().starts_with(c.reason_start)) << c.name << ": " << result.error();
    }
    Json header = write(f.genesis.header);
    // 2^32 is 4294967296, one more than the largest 32-bit round. It must be refused, since
    // cutting it to 32 bits would read it as round 0.
    header["round"] = 1ULL << 32;
    EXPECT_EQ(from_text<BlockHeader>(to_text(header)).error(), "$.round: above 2^32 - 1");
    Json params = write(f.params);
    // Zero is a well-formed number, so this refusal comes from the value and not from the JSON
    // type.
    params["beacon_iterations"] = 0;
    EXPECT_FALSE(from_text<ChainParams>(to_text(params)).has_value());
}

// A genesis file read back makes the same chain as the values it was written from,
// and a malformed one is refused by path.
TEST(LedgerJson, GenesisFile) {
    const test::LedgerFixture f;
    GenesisFile file;
    file.params = f.params;
    // The lists follow the order in which the state holds its entries, which need not be the order
    // the fixture passed them in. The hash comparison below relies on make_genesis giving the same
    // header either way.
    for (const auto& [address, info] : f.genesis.state.validators())
        file.validators.push_back({info.public_key, info.stake});
    for (const auto& [address, account] : f.genesis.state.accounts())
        file.accounts.push_back({address, account.balance});
    const std::string text = to_text(write(file));
    const auto back = from_text<GenesisFile>(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(to_text(write(*back)), text);
    const auto genesis = make_genesis(back->params, back->validators, back->accounts);
    ASSERT_TRUE(genesis.has_value()) << genesis.error();
    // The header carries the state root, so this one comparison covers the balances and stakes
    // too.
    EXPECT_EQ(genesis->header.hash(), f.genesis.header.hash());

    // Each change below starts from a fresh copy, so an earlier one cannot cause the later
    // refusal. Using element 1 for the stake shows that the path gives the real index and not just
    // the first.
    Json bad = write(file);
    bad["validators"][1]["stake"] = -5;
    EXPECT_TRUE(from_text<GenesisFile>(to_text(bad)).error().starts_with("$.validators[1].stake:"));
    bad = write(file);
    bad["accounts"][0].erase("balance");
    EXPECT_TRUE(from_text<GenesisFile>(to_text(bad)).error().starts_with("$.accounts[0]"));
    bad = write(file);
    bad["params"]["chain_id"] = "";
    EXPECT_TRUE(from_text<GenesisFile>(to_text(bad)).error().starts_with("$.params"));
}

}  // namespace
}  // namespace bnv::json

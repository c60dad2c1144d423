// Genesis, the leader of a (parent, round), and blocks built, validated and
// refused: signatures, the address rule, one-time keys, nonces, fees, stakes.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "bnv/bft_ledger.hpp"
#include "bnv/ledger.hpp"
#include "bnv/thread_pool.hpp"
#include "ledger/ledger_fixture.hpp"

namespace bnv {
namespace {

using test::LedgerFixture;

// One LedgerFixture serves the whole suite. Tests see it through a const reference and start from
// its genesis, so one that needs a changed state validates a block or copies the state first. That
// is why the same stranger numbers and nonce 0 can be used again from test to test.
class LedgerChain : public ::testing::Test {
protected:
    // GoogleTest calls this before it constructs the first test object, which matters because the
    // member f dereferences the pointer during construction.
    static void SetUpTestSuite() { fixture = new LedgerFixture(); }
    static void TearDownTestSuite() {
        delete fixture;
        fixture = nullptr;
    }
    static LedgerFixture* fixture;
    const LedgerFixture& f = *fixture;
    // In units. At 100,000,000 units to the BNV this is 0.1 BNV, enough to clear the base fee for
    // one transaction; the tests add 1 to it when they want a transaction placed ahead of another.
    static constexpr std::uint64_t kFee = 10'000'000;
};
LedgerFixture* LedgerChain::fixture = nullptr;

TEST_F(LedgerChain, GenesisRefusesBadInput) {
    const ByteView pk = f.validators[0].public_key();
    // Exactly 10,000 BNV, the minimum itself, so this validator passes the gate and the rows below
    // that reuse it fail for their own reason.
    const GenesisValidator good{Bytes(pk.begin(), pk.end()), 10'000 * kUnitsPerBnv};
    const GenesisAccount account{f.wallets[0].address(), 1};
    struct Case {
        const char* name;
        std::vector<GenesisValidator> validators;
        std::vector<GenesisAccount> accounts;
        std::string reason;
    };
    // The last row gives one account 2^63 units, and the validator's stake on top takes the total
    // over the limit: balances and stakes count together. The gate's message gives whole BNV, not
    // units.
    const std::vector<Case> cases = {
        {"no validator", {}, {}, "Genesis needs a validator"},
        {"short key",
         {{Bytes(32), 10'000 * kUnitsPerBnv}},
         {},
         "Genesis validator key is no ML-DSA-65 public key"},
        {"below the gate",
         {{good.public_key, 5'000 * kUnitsPerBnv}},
         {},
         "Minimum stake required is 10000 BNV, provided 5000"},
        {"twice",
         {good, good},
         {},
         "Genesis validator " + f.validator_address(0) + " is listed twice"},
        {"bad address",
         {good},
         {{"0xBNV_abc", 1}},
         "Genesis account 0xBNV_abc is not a canonical address"},
        {"duplicate account",
         {good},
         {account, account},
         "Genesis account " + account.address + " is listed twice"},
        {"over 2^63", {good}, {{account.address, 1ULL << 63}}, "Genesis total is above 2^63 units"},
    };
    for (const Case& c : cases) {
        const auto g = make_genesis(f.params, c.validators, c.accounts);
        ASSERT_FALSE(g.has_value()) << c.name;
        EXPECT_EQ(g.error(), c.reason) << c.name;
    }
    ChainParams bad = f.params;
    bad.beacon_iterations = 120;  // no multiple of the interval
    EXPECT_FALSE(make_genesis(bad, std::vector{good}, {}).has_value());
}

TEST_F(LedgerChain, LeaderFollowsTheBeaconAndStakes) {
    const Bytes32 parent = f.genesis.header.hash();
    // Validators must agree on the leader without exchanging messages, so the draw has to depend
    // on nothing but its arguments. Two calls with the same ones are compared down to the
    // checkpoints.
    const LeaderDraw a = leader_for(f.params, f.genesis.state, parent, 0).value();
    const LeaderDraw again = leader_for(f.params, f.genesis.state, parent, 0).value();
    EXPECT_EQ(a.proposer, again.proposer);
    EXPECT_EQ(a.beacon.output, again.beacon.output);
    EXPECT_EQ(a.beacon.checkpoints, again.beacon.checkpoints);
    EXPECT_EQ(a.beacon.checkpoints.size(), 4U);
    EXPECT_TRUE(f.genesis.state.validators().contains(a.proposer));
    // The proposer can be recomputed from the beacon output and the stakes alone, which is how a
    // draw is checked once its beacon has been accepted.
    EXPECT_EQ(a.proposer,
              PostQuantumVDF::select_leader(a.beacon.output, f.genesis.state.stake_map()));
    EXPECT_TRUE(check_beacon(f.params, parent, 0, a.beacon.output, a.beacon.checkpoints));

    // Over many rounds every validator leads at least once, the largest most often.
    std::map<std::string, int> wins;
    for (std::uint32_t round = 0; round < 60; ++round)
        ++wins[leader_for(f.params, f.genesis.state, parent, round).value().proposer];
    // The size is checked before the lookups below, because operator[] would add a zero entry for
    // a validator that had not led and hide its absence.
    EXPECT_EQ(wins.size(), 4U);
    EXPECT_GT(wins[f.validator_address(3)], wins[f.validator_address(0)]);

    // Three ways to break a beacon, one at a time: a flipped bit in an inner checkpoint, a true
    // beacon presented for another round, and a list one checkpoint short. The output stays the
    // right one throughout, so a matching output is not enough by itself.
    auto checkpoints = a.beacon.checkpoints;
    checkpoints[1][5] ^= 1;
    EXPECT_FALSE(check_beacon(f.params, parent, 0, a.beacon.output, checkpoints));
    EXPECT_FALSE(check_beacon(f.params, parent, 1, a.beacon.output, a.beacon.checkpoints));
    checkpoints = a.beacon.checkpoints;
    checkpoints.pop_back();
    EXPECT_FALSE(check_beacon(f.params, parent, 0, a.beacon.output, checkpoints));
    // With no validators there is nobody to draw, and a round past max_round is refused as well.
    // Both come back as errors rather than as a default leader.
    EXPECT_FALSE(leader_for(f.params, LedgerState(), parent, 0).has_value());
    EXPECT_FALSE(leader_for(f.params, f.genesis.state, parent, f.params.max_round + 1).has_value());
}

// The target is 7,500,000 gas, where the fee is 1000. A parent at 9,000,000 is 1.2 times the
// target and already gets the same 1125 as one at twice the target. The largest 64-bit value must
// land on that cap too, which a wrapped multiplication would miss.
TEST_F(LedgerChain, BaseFeeFollowsTheParentsGas) {
    EXPECT_EQ(base_fee_after(7'500'000), 1000U);   // 0.00001 BNV per gas
    EXPECT_EQ(base_fee_after(15'000'000), 1125U);  // +12.5 %
    EXPECT_EQ(base_fee_after(9'000'000), 1125U);   // capped
    EXPECT_EQ(base_fee_after(0), 875U);            // -12.5 %
    EXPECT_EQ(base_fee_after(~0ULL), 1125U);
}

TEST_F(LedgerChain, TransfersMoveExactUnitsAndPayTheProposer) {
    const std::string to = LedgerFixture::stranger(1);
    // The lower fee is given first, so the block has to reverse the two. The senders differ, which
    // leaves the fee as what decides the order and no nonce to hold either back.
    const std::vector<Transaction> txs = {
        f.transfer(0, to, 250'000'001, kFee),
        f.ml_transfer(to, 3 * kUnitsPerBnv, kFee + 1, 0),
    };
    const Block block = f.build(f.genesis.state, f.genesis.header, 0, txs);
    ASSERT_EQ(block.transactions.size(), 2U);
    // Higher fee first.
    EXPECT_EQ(block.transactions[0], txs[1]);
    // The thread count may change how the work is split but not its result, so one and two threads
    // must reach the same state root and balances.
    for (std::size_t threads : {1U, 2U}) {
        ThreadPool pool(threads);
        const LedgerState after =
            validate_block(f.params, f.genesis.state, f.genesis.header, block, &pool).value();
        EXPECT_EQ(after.state_root(), block.header.state_root);
        // 250,000,001 from the one-time wallet plus 300,000,000 from the ML-DSA wallet. The odd
        // unit would be lost if amounts passed through a rounded BNV figure.
        EXPECT_EQ(after.account(to).balance, 550'000'001U);
        EXPECT_EQ(after.account(f.wallets[0].address()),
                  (Account{LedgerFixture::kFunds - 250'000'001 - kFee, 1}));
        EXPECT_EQ(after.account(f.ml_wallet_address).nonce, 1U);
        // The proposer receives both fees whole, 20,000,001 units, with no part held back for the
        // base fee. The figure also shows that a bonded stake is not counted in the validator's
        // account balance.
        EXPECT_EQ(after.account(block.header.proposer).balance, 2 * kFee + 1);
    }
    // The same fee base_fee_after gives for a parent that used no gas, as genesis did.
    EXPECT_EQ(block.header.base_fee, 875U);
    EXPECT_EQ(block.header.gas_used, 2 * f.params.gas_per_transaction);
    EXPECT_TRUE(BatchSignatureAggregator::verify_aggregated_batch(*block.batch_proof));
    EXPECT_EQ(block.batch_proof->tx_count, 2U);
    // The proof is the one aggregation makes of the same transactions.
    std::vector<BatchedTransaction> batch;
    for (const Transaction& tx : block.transactions) batch.push_back(tx.batched(f.params.chain_id));
    // Aggregation is repeated from the public parts: the state roots before and after, in hex, and
    // the batched transactions in block order. Anyone holding the block and its parent can thus
    // rebuild the proof and compare it, so aggregation has to be deterministic.
    EXPECT_EQ(*block.batch_proof,
              BatchSignatureAggregator::aggregate_batch(1, to_hex(f.genesis.header.state_root),
                                                        to_hex(block.header.state_root), batch)
                  .value());

    // An empty block moves nothing and carries no proof.
    const Block empty = f.build(f.genesis.state, f.genesis.header, 3, {});
    EXPECT_FALSE(empty.batch_proof.has_value());
    // Full equality with the parent state: with no fees to collect, not even the proposer's
    // account changes.
    EXPECT_EQ(validate_block(f.params, f.genesis.state, f.genesis.header, empty).value(),
              f.genesis.state);
}

// A chain resumed from a stored head and its state goes on as the chain that
// committed that head: same next height, leaders, pool checks and next block.
TEST_F(LedgerChain, AppResumesFromAStoredHead) {
    const std::string to = LedgerFixture::stranger(2);
    bft::LedgerApp live(f.params, f.genesis);
    const Transaction tx = f.ml_transfer(to, kUnitsPerBnv, kFee, 0);
    ASSERT_TRUE(live.submit_transaction(tx.encode()).has_value());
    EXPECT_TRUE(live.is_pending(tx.tx_hash(f.params.chain_id)));
    // Built outside the app, so the app meets the block as one received from another node. It must
    // validate the encoded block first: commit takes the hash that validation returns.
    const Block block = f.build(f.genesis.state, f.genesis.header, 0, {tx});
    const auto checked = live.validate_block(block.encode());
    ASSERT_TRUE(checked.has_value()) << checked.error();
    ASSERT_TRUE(live.commit(checked->hash).has_value());
    EXPECT_FALSE(live.is_pending(tx.tx_hash(f.params.chain_id)));

    auto resumed = bft::LedgerApp::resume(f.params, live.state(), live.head());
    ASSERT_TRUE(resumed.has_value()) << resumed.error();
    // The first star opens the result and the second the pointer it holds. The reference is good
    // for as long as resumed lives.
    bft::LedgerApp& app = **resumed;
    EXPECT_EQ(app.next_height(), 2U);
    EXPECT_EQ(app.validators().stakes, live.validators().stakes);
    EXPECT_EQ(app.leader(1).value().beacon, live.leader(1).value().beacon);
    // The used nonce stays used; the next one is taken.
    EXPECT_FALSE(app.submit_transaction(tx.encode()).has_value());
    const Transaction next = f.ml_transfer(to, kUnitsPerBnv, kFee, 1);
    ASSERT_TRUE(app.submit_transaction(next.encode()).has_value());
    const Block child = f.build(live.state(), live.head(), 0, {next});
    EXPECT_TRUE(app.validate_block(child.encode()).has_value());

    // Head and state must fit the chain and each other. A header from another chain is refused,
    // and so is the genesis state under the head of block 1, whose state root it does not have.
    BlockHeader other_chain = live.head();
    other_chain.chain_id = "bnv-other";
    EXPECT_FALSE(bft::LedgerApp::resume(f.params, live.state(), other_chain).has_value());
    EXPECT_FALSE(bft::LedgerApp::resume(f.params, f.genesis.state, live.head()).has_value());
}

// A transaction verified off the pool's thread enters the pool as
// submit_transaction would take it, with the same refusals but the signature's;
// a forged one, or another envelope of a verified body, never gets that far.
TEST_F(LedgerChain, CheckedTransactionsEnterThePoolAsSubmittedOnes) {
    const std::string to = LedgerFixture::stranger(4);
    const Transaction good = f.ml_transfer(to, kUnitsPerBnv, kFee, 0);
    Transaction forged_signature = good;
    // This changes the envelope and leaves the body alone, unlike the changed amount below, which
    // alters what was signed.
    forged_signature.envelope.signature[7] ^= 1;
    Transaction changed_amount = good;
    changed_amount.amount += 1;
    const Bytes encoded = good.encode();
    const struct {
        const char* name;
        Bytes encoded;
        bool accepted;
    } cases[] = {
        {"signed transfer", encoded, true},
        {"flipped signature bit (same tx hash)", forged_signature.encode(), false},
        {"amount changed after signing", changed_amount.encode(), false},
        {"truncated encoding", Bytes(encoded.begin(), encoded.begin() + 40), false},
    };
    for (const auto& c : cases) {
        const auto checked = bft::CheckedTransaction::check(f.params, ByteView(c.encoded));
        EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
        // The second condition keeps a row that was wrongly accepted from having its error read,
        // as there would be none. The expectation above has already recorded that failure.
        if (!c.accepted && !checked) {
            EXPECT_FALSE(checked.error().empty()) << c.name;
        }
    }
    // The hash covers the body and not the signature, so two transactions can share a hash while
    // one is valid and the other forged. Code that looks up a verified transaction by hash has to
    // compare the envelope too.
    ASSERT_EQ(forged_signature.tx_hash(f.params.chain_id), good.tx_hash(f.params.chain_id));

    auto checked = bft::CheckedTransaction::check(f.params, good);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(checked->tx_hash(), good.tx_hash(f.params.chain_id));
    EXPECT_EQ(checked->transaction(), good);

    bft::LedgerApp app(f.params, f.genesis);
    ASSERT_TRUE(app.submit_checked(*checked).has_value());
    EXPECT_TRUE(app.is_pending(good.tx_hash(f.params.chain_id)));
    // Again: the pool holds it once.
    ASSERT_TRUE(app.submit_checked(*checked).has_value());
    EXPECT_EQ(app.pending(), 1u);
    // The forged envelope of the same body is refused, and leaves the pooled one as
    // it was; the pooled one submitted again is taken (once).
    EXPECT_FALSE(app.submit_transaction(forged_signature.encode()).has_value());
    EXPECT_TRUE(app.submit_transaction(good.encode()).has_value());
    EXPECT_EQ(app.pending(), 1u);

    // The pooled transaction goes into the block the app builds, and that block
    // validates elsewhere; once committed its nonce is used.
    const auto built = app.build_block(0, app.leader(0).value());
    ASSERT_TRUE(built.has_value()) << built.error();
    const Block block = Block::decode(*built).value();
    ASSERT_EQ(block.transactions.size(), 1u);
    EXPECT_EQ(block.transactions[0], good);
    // Validated from the genesis state and header without the app, so nothing the app remembers
    // about checked transactions can help the block through.
    EXPECT_TRUE(validate_block(f.params, f.genesis.state, f.genesis.header, block).has_value());
    const auto valid = app.validate_block(*built);
    ASSERT_TRUE(valid.has_value()) << valid.error();
    ASSERT_TRUE(app.commit(valid->hash).has_value());
    EXPECT_EQ(app.pending(), 0u);
    // A checked transaction stays checked as to its signature, but the nonce is compared with the
    // current state at each submission. After the commit the account expects 1 and this one
    // carries 0.
    const auto again = app.submit_checked(*checked);
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().find("nonce"), std::string::npos) << again.error();
}

// The transaction count limit lets in more ML-DSA-65 transfers than a block of
// kMaxBlockLength holds; the app's block stops at kBuiltBlockBytes of
// transactions, the pool's in order, so that every validator can decode it.
TEST_F(LedgerChain, BuiltBlocksStayWithinTheDecodableLength) {
    const std::string to = LedgerFixture::stranger(5);
    bft::LedgerApp app(f.params, f.genesis);
    constexpr std::uint64_t kCount = 1700;
    std::size_t pooled_bytes = 0;
    // One sender with consecutive nonces, so the pool has to take transactions far ahead of the
    // account's nonce. The 1,700 fees come to 170 BNV, well within the wallet's 100,000, so
    // balance does not limit the block.
    for (std::uint64_t nonce = 0; nonce < kCount; ++nonce) {
        const Bytes encoded = f.ml_transfer(to, 1, kFee, nonce).encode();
        pooled_bytes += encoded.size();
        ASSERT_TRUE(app.submit_transaction(encoded).has_value()) << nonce;
    }
    // These two hold the test's premise: the count limit would admit every pooled transfer, while
    // their bytes exceed a whole block. What ends the block must then be the byte budget. If the
    // parameters change so that either fails, the checks below no longer show that.
    ASSERT_LE(kCount, f.params.max_block_transactions);
    ASSERT_GT(pooled_bytes, bft::kMaxBlockLength);

    const auto built = app.build_block(0, app.leader(0).value());
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_LE(built->size(), bft::kMaxBlockLength);
    const Block block = Block::decode(*built).value();
    std::size_t carried = 0;
    for (std::size_t i = 0; i < block.transactions.size(); ++i) {
        // The nonces must equal the positions. A transfer skipped in the middle would leave a gap,
        // and those after it could not apply.
        ASSERT_EQ(block.transactions[i].nonce, i);
        carried += block.transactions[i].encode().size();
    }
    // Full up to the budget: one more transfer would not have fitted.
    const std::size_t one = block.transactions.at(0).encode().size();
    EXPECT_LE(carried, bft::kBuiltBlockBytes);
    EXPECT_GT(carried + one, bft::kBuiltBlockBytes);
    EXPECT_TRUE(app.validate_block(*built).has_value());
}

// A sender whose next nonce is missing from the pool cannot fill the block with
// the transactions waiting behind it: they are placed first (a higher fee) and
// are more than a block carries, and still the other sender's transfer goes in.
TEST_F(LedgerChain, TransactionsBehindAMissingNonceDoNotCrowdOutTheRest) {
    const std::string to = LedgerFixture::stranger(6);
    bft::LedgerApp app(f.params, f.genesis);
    std::size_t waiting_bytes = 0;
    // Starting at nonce 1 leaves 0 missing. The loop runs on bytes rather than a fixed count, so
    // the waiting transactions exceed the budget whatever its value.
    for (std::uint64_t nonce = 1; waiting_bytes <= bft::kBuiltBlockBytes; ++nonce) {
        const Bytes encoded = f.ml_transfer(to, 1, kFee + 1, nonce).encode();
        waiting_bytes += encoded.size();
        ASSERT_TRUE(app.submit_transaction(encoded).has_value()) << nonce;
    }
    const Transaction ready = f.transfer(0, to, kUnitsPerBnv, kFee);
    ASSERT_TRUE(app.submit_transaction(ready.encode()).has_value());

    const auto built = app.build_block(0, app.leader(0).value());
    ASSERT_TRUE(built.has_value()) << built.error();
    const Block block = Block::decode(*built).value();
    // Exactly one: the blocked transactions must use up none of the byte budget, or the transfer
    // behind them would find it spent.
    ASSERT_EQ(block.transactions.size(), 1u);
    EXPECT_EQ(block.transactions[0], ready);

    // Once the missing nonce arrives, the waiting ones follow it in order.
    ASSERT_TRUE(app.submit_transaction(f.ml_transfer(to, 1, kFee + 1, 0).encode()).has_value());
    // The first block was built but not committed, so the app still stands at genesis and builds
    // again for the same height and round.
    const Block next = Block::decode(app.build_block(0, app.leader(0).value()).value()).value();
    ASSERT_GT(next.transactions.size(), 2u);
    // The last place is left out because it may hold the other sender's transfer, whose own nonce
    // is 0.
    for (std::size_t i = 0; i + 1 < next.transactions.size(); ++i)
        EXPECT_EQ(next.transactions[i].nonce, i);
}

// A set of transactions said to be verified, for the tests: exactly these, or
// (trust_all) any transaction at all.
struct KnownTransactions final : VerifiedTransactions {
    std::vector<Transaction> txs;
    bool trust_all = false;
    bool contains(const Transaction& tx, std::string_view) const override {
        return trust_all || std::find(txs.begin(), txs.end(), tx) != txs.end();
    }
};

// Blocks skip the signature check of a verified transaction only when it is the
// very transaction verified, envelope and all.
TEST_F(LedgerChain, VerifiedTransactionsSkipOnlyTheirOwnSignatureCheck) {
    const std::string to = LedgerFixture::stranger(3);
    const Transaction good = f.ml_transfer(to, kUnitsPerBnv, kFee, 0);
    // Nonce 1 follows the good transfer's 0, so the bad signature is the one thing that keeps this
    // transfer out of a block.
    Transaction forged = f.ml_transfer(to, kUnitsPerBnv, kFee, 1);
    forged.envelope.signature[5] ^= 1;
    ASSERT_FALSE(check_transaction(f.params, forged).has_value());

    // Building leaves the forged transfer out, unless told it was verified.
    EXPECT_EQ(f.build(f.genesis.state, f.genesis.header, 0, {good, forged}).transactions.size(),
              1u);
    // Used to obtain a block that carries the forged transfer but is otherwise consistent, with
    // matching roots, gas and proof. validate_block can then object to the signature and to
    // nothing else.
    KnownTransactions everything;
    everything.trust_all = true;
    const LeaderDraw draw =
        leader_for(f.params, f.genesis.state, f.genesis.header.hash(), 0).value();
    const auto built = build_block(f.params, f.genesis.state, f.genesis.header, 0, draw.proposer,
                                   draw.beacon, std::vector{good, forged}, nullptr, &everything);
    ASSERT_TRUE(built.has_value()) << built.error();
    const Block& block = *built;
    ASSERT_EQ(block.transactions.size(), 2u);

    KnownTransactions exact;
    exact.txs = {good, forged};
    // The same body (so the same tx hash) with the envelope that did verify.
    KnownTransactions same_hash;
    same_hash.txs = {good, f.ml_transfer(to, kUnitsPerBnv, kFee, 1)};
    ASSERT_EQ(same_hash.txs[1].tx_hash(f.params.chain_id), forged.tx_hash(f.params.chain_id));
    struct Case {
        const char* name;
        const VerifiedTransactions* verified;
        bool accepted;
    };
    // The verdict belongs to the caller's record: the same block is refused with no record,
    // accepted when the record holds the forged transfer itself, and refused when it holds the
    // properly signed twin with the same hash.
    const Case cases[] = {
        {"none verified", nullptr, false},
        {"the forged one itself", &exact, true},
        {"another envelope of the same body", &same_hash, false},
    };
    for (const Case& c : cases) {
        for (std::size_t threads : {1U, 2U}) {
            ThreadPool pool(threads);
            const auto result = validate_block(f.params, f.genesis.state, f.genesis.header, block,
                                               &pool, c.verified);
            EXPECT_EQ(result.has_value(), c.accepted) << c.name << ", " << threads;
            if (!c.accepted && !result) {
                // Positions count from zero, so this names the forged transfer. The good one
                // before it passes in every row, whether through the record or through its own
                // signature.
                EXPECT_NE(result.error().find("Transaction 1"), std::string::npos)
                    << result.error();
            }
        }
    }
}

TEST_F(LedgerChain, BuildLeavesOutWhatCannotApply) {
    const std::string to = LedgerFixture::stranger(2);
    Transaction forged = f.transfer(1, to, 1, kFee);
    forged.amount = 2;  // signature no longer covers it
    Transaction other_key = f.transfer(2, to, 1, kFee);
    other_key.sender = f.wallets[3].address();  // key of wallet 2, address of wallet 3
    // Eight transactions of which three can apply. Building drops the others instead of failing,
    // so one bad entry cannot stop a proposer from making a block.
    std::vector<Transaction> txs = {
        forged, other_key,
        f.transfer(4, to, LedgerFixture::kFunds, kFee),  // fee pushes it over the balance
        f.transfer(5, to, 1, 1),                         // fee below the base fee
        // Nonces given out of order: all three go in, in nonce order.
        f.ml_transfer(to, 1, kFee, 2), f.ml_transfer(to, 1, kFee, 0), f.ml_transfer(to, 1, kFee, 1),
        f.ml_transfer(to, 1, kFee, 5),  // gap: never applies
    };
    const Block block = f.build(f.genesis.state, f.genesis.header, 0, txs);
    // The three come from the ML-DSA wallet with nonces 0, 1 and 2, though they were given as 2,
    // 0, 1. Nonce 5 would need 3 and 4 first.
    ASSERT_EQ(block.transactions.size(), 3U);
    for (std::uint64_t n = 0; n < 3; ++n) EXPECT_EQ(block.transactions[n].nonce, n);
    EXPECT_TRUE(validate_block(f.params, f.genesis.state, f.genesis.header, block).has_value());

    struct Case {
        const Transaction* tx;
        std::string reason;
    };
    // check_transaction is given no ledger state, so these two are refused for what they contain.
    // The transfers with too large an amount or too low a fee are not listed, since those depend
    // on balance and base fee.
    const Case cases[] = {
        {&forged, "Invalid signature in batch for tx " + forged.tx_hash(f.params.chain_id)},
        {&other_key, "Sender " + other_key.sender + " is not the address of the envelope's key"},
    };
    for (const Case& c : cases) EXPECT_EQ(check_transaction(f.params, *c.tx).error(), c.reason);
}

TEST_F(LedgerChain, OneTimeAddressesSpendOnceAndNothingReplays) {
    const std::string to = LedgerFixture::stranger(4);
    const Transaction first = f.transfer(6, to, kUnitsPerBnv, kFee);
    const Block b1 = f.build(f.genesis.state, f.genesis.header, 0, {first});
    const LedgerState s1 = validate_block(f.params, f.genesis.state, f.genesis.header, b1).value();

    // The same transaction again, and a second one signed by the same one-time key.
    Transaction second;
    second.recipient = to;
    second.amount = 1;
    second.fee = kFee;
    // 1 is the nonce that would come next, so an ordinary account could use it. The refusal
    // therefore comes from the one-time rule and not from a nonce mismatch. The sender and
    // envelope are not set here; sign_transaction supplies them.
    second.nonce = 1;
    second = sign_transaction(second, f.params.chain_id, f.wallets[6]).value();
    const std::string spent =
        "A one-time key's address spends once; " + f.wallets[6].address() + " has spent";
    // Even without a state to look at, a nonce other than zero shows that the one-time key has
    // signed before.
    EXPECT_EQ(check_transaction(f.params, second).error(), spent);
    LedgerState copy = s1;
    EXPECT_EQ(apply_transaction(f.params, copy, first, 1000, b1.header.proposer).error(), spent);
    // A refused transaction must leave the state exactly as it was, since building tries
    // candidates one after another and goes on after a refusal.
    EXPECT_EQ(copy, s1);
    const Block b2 = f.build(s1, b1.header, 0, {first, second});
    EXPECT_TRUE(b2.transactions.empty());

    // A block that carries the replay anyway is refused.
    Block replay = b2;
    // Count, gas and transactions root are brought into line with the added transfer, so those
    // checks pass and validation gets as far as applying it. The state root and the absent proof
    // are left alone: the replay has to be refused before either is compared.
    replay.transactions = {first};
    replay.header.tx_count = 1;
    replay.header.gas_used = f.params.gas_per_transaction;
    replay.header.tx_root = transactions_root(f.params.chain_id, replay.transactions);
    const auto refused = validate_block(f.params, s1, b1.header, replay);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Transaction 0: " + spent);

    // A many-time key replays neither: its nonce moved on.
    const Transaction ml = f.ml_transfer(to, 1, kFee, 0);
    const Block b3 = f.build(f.genesis.state, f.genesis.header, 0, {ml});
    const LedgerState s3 = validate_block(f.params, f.genesis.state, f.genesis.header, b3).value();
    // Unlike the one-time wallet, this key may sign again, so the message is about the nonce: the
    // account expects 1 after its first transfer.
    LedgerState again = s3;
    EXPECT_EQ(apply_transaction(f.params, again, ml, 1000, b3.header.proposer).error(),
              "Nonce 0 does not match the sender's next nonce 1");

    // Another chain's signature does not verify here.
    Transaction foreign;
    foreign.recipient = to;
    foreign.amount = 1;
    foreign.fee = kFee;
    // The chain id is part of what is signed but is not carried in the transaction. Checked here,
    // the signature is tested against this chain's id and fails, and the hash in the message is
    // likewise computed with this chain's id.
    foreign = sign_transaction(foreign, "another-chain", f.wallets[7]).value();
    EXPECT_EQ(check_transaction(f.params, foreign).error(),
              "Invalid signature in batch for tx " + foreign.tx_hash(f.params.chain_id));
}

TEST_F(LedgerChain, StakesBondThroughTheStakingGate) {
    const ByteView new_key = f.validators[0].public_key();  // tops up validator 0
    // The staker and the validator are different parties: the ML-DSA wallet signs and pays, while
    // the key names who receives the stake. The recipient must be the address derived from that
    // key, so both fields are filled from the same argument.
    auto stake = [&](std::uint64_t amount, std::uint64_t nonce, ByteView key) {
        Transaction tx;
        tx.kind = TransactionKind::Stake;
        tx.recipient = *address_for_key(QuantumSignatureSuite::MlDsa, key);
        tx.validator_key.assign(key.begin(), key.end());
        tx.amount = amount;
        tx.fee = kFee;
        tx.nonce = nonce;
        return sign_transaction(tx, f.params.chain_id, f.ml_wallet).value();
    };
    const Transaction bond = stake(12'000 * kUnitsPerBnv, 0, new_key);
    const Block block = f.build(f.genesis.state, f.genesis.header, 0, {bond});
    ASSERT_EQ(block.transactions.size(), 1U);
    const LedgerState after =
        validate_block(f.params, f.genesis.state, f.genesis.header, block).value();
    // 10,000 BNV from genesis plus the 12,000 bonded here: bonding to a known validator adds to
    // its stake and does not replace it. The record holds units, the stake map whole BNV as a
    // double, hence 22,000.0 below.
    EXPECT_EQ(after.validators().at(f.validator_address(0)).stake, 22'000 * kUnitsPerBnv);
    EXPECT_EQ(after.stake_map().at(f.validator_address(0)), 22'000.0);
    EXPECT_EQ(after.account(f.ml_wallet_address).balance,
              100'000 * kUnitsPerBnv - 12'000 * kUnitsPerBnv - kFee);

    // Below the gate: the registry's own refusal, and nothing changes.
    LedgerState copy = f.genesis.state;
    // Validator 0 already has 10,000 BNV, so the total would be 15,000. It is refused all the
    // same, because the minimum applies to each bond by itself.
    EXPECT_EQ(apply_transaction(f.params, copy, stake(5'000 * kUnitsPerBnv, 0, new_key), 1000,
                                f.validator_address(1))
                  .error(),
              "Minimum stake required is 10000 BNV, provided 5000");
    EXPECT_EQ(copy, f.genesis.state);

    // A validator address that is not its key's.
    Transaction wrong = stake(10'000 * kUnitsPerBnv, 0, new_key);
    // The recipient is changed after signing, yet the address rule is what gets reported, so it is
    // checked ahead of the signature.
    wrong.recipient = f.validator_address(1);
    EXPECT_EQ(check_transaction(f.params, wrong).error(),
              "Validator " + wrong.recipient + " is not the address of the validator key");
}

TEST_F(LedgerChain, TamperedBlocksAreRefused) {
    const std::vector<Transaction> txs = {f.transfer(0, LedgerFixture::stranger(5), 77, kFee)};
    const Block good = f.build(f.genesis.state, f.genesis.header, 1, txs);
    ASSERT_TRUE(validate_block(f.params, f.genesis.state, f.genesis.header, good).has_value());
    // A copy taken up front, to show at the end that the refused blocks left the parent state
    // alone.
    const LedgerState before = f.genesis.state;
    std::string other_proposer;
    // Any validator but the true leader will do; the loop keeps the last one it meets. Taking a
    // real validator means the row tests the draw and not mere membership.
    for (const auto& [address, v] : before.validators())
        if (address != good.header.proposer) other_proposer = address;

    struct Case {
        const char* name;
        std::function<void(Block&)> change;
        std::string reason;
    };
    // A row changes one thing in a good block and expects the first check that fails to name it,
    // so the table also fixes the order of checks. Moving the round from 1 to 2, for example, is
    // reported as a wrong beacon, before the proposer is looked at. Moving a check in
    // validate_block may change a reason here.
    const std::vector<Case> cases = {
        {"chain id", [](Block& b) { b.header.chain_id = "x"; }, "Block belongs to another chain"},
        {"height", [](Block& b) { b.header.height = 2; },
         "Block height is not its parent's plus one"},
        {"parent", [](Block& b) { b.header.parent_hash[0] ^= 1; },
         "Block's parent hash is not the parent's hash"},
        {"round", [](Block& b) { b.header.round = 2; },
         "Beacon is not the beacon of the parent and round"},
        {"beacon", [](Block& b) { b.header.beacon[0] ^= 1; },
         "Beacon is not the beacon of the parent and round"},
        {"proposer", [&](Block& b) { b.header.proposer = other_proposer; },
         "Proposer " + other_proposer + " is not the leader of the parent and round"},
        {"base fee", [](Block& b) { b.header.base_fee += 1; },
         "Base fee does not follow the parent's gas"},
        {"gas", [](Block& b) { b.header.gas_used += 1; },
         "Gas used does not match the transactions"},
        {"count", [](Block& b) { b.header.tx_count = 0; }, "Transaction count does not match"},
        {"tx root", [](Block& b) { b.header.tx_root[3] ^= 1; }, "Transactions root does not match"},
        {"amount",
         [&](Block& b) {
             // The root is recomputed after the change. Otherwise the row would stop at the
             // transactions root and never reach the signature.
             b.transactions[0].amount += 1;
             b.header.tx_root = transactions_root(f.params.chain_id, b.transactions);
         },
         "Transaction 0: Invalid signature in batch for tx " +
             [&] {
                 // Runs at once while the table is built. The message quotes the hash of the
                 // altered transaction, so the same change is made here to a copy.
                 Transaction t = txs[0];
                 t.amount += 1;
                 return t.tx_hash(f.params.chain_id);
             }()},
        {"state root", [](Block& b) { b.header.state_root[0] ^= 1; },
         "State root does not match the transactions"},
        {"no proof", [](Block& b) { b.batch_proof.reset(); }, "Block lacks its batch proof"},
        {"proof hash", [](Block& b) { b.batch_proof->batch_signature_hash[0] ^= 1; },
         "Batch proof does not match the block"},
        {"proof root", [](Block& b) { b.batch_proof->stark_proof.recursive_root[0] ^= 1; },
         "Batch proof does not match the block"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, so that changes do not pile up and an earlier one cannot hide
        // a later one.
        Block bad = good;
        c.change(bad);
        const auto result = validate_block(f.params, f.genesis.state, f.genesis.header, bad);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.reason) << c.name;
    }
    EXPECT_EQ(f.genesis.state, before);

    // A proof on an empty block.
    Block empty = f.build(f.genesis.state, f.genesis.header, 1, {});
    // The proof is a genuine one from another block, so its mere presence on a block without
    // transactions is what breaks the rule.
    empty.batch_proof = good.batch_proof;
    EXPECT_EQ(validate_block(f.params, f.genesis.state, f.genesis.header, empty).error(),
              "An empty block carries no batch proof");
    // A parent state that is not the parent header's.
    EXPECT_EQ(validate_block(f.params, LedgerState(), f.genesis.header, good).error(),
              "Parent state does not match the parent's state root");
}

TEST_F(LedgerChain, ChainOfBlocksFollowsTheFee) {
    // State and header describe the same block and must advance together, because validation
    // compares the parent state with the parent header's state root.
    LedgerState state = f.genesis.state;
    BlockHeader header = f.genesis.header;
    const std::string to = LedgerFixture::stranger(6);
    for (std::uint64_t n = 0; n < 3; ++n) {
        const Block block = f.build(state, header, 0, {f.ml_transfer(to, 1, kFee, n)});
        ASSERT_EQ(block.transactions.size(), 1U) << n;
        EXPECT_EQ(block.header.height, n + 1);
        // Here header is still the parent. The first block follows genesis with no gas used and
        // pays 875; the later ones follow a block with a single transfer.
        EXPECT_EQ(block.header.base_fee, base_fee_after(header.gas_used));
        // This has to come before header is replaced, since validation needs the parent's header
        // along with the parent's state.
        state = validate_block(f.params, state, header, block).value();
        header = block.header;
        const auto decoded = Block::decode(block.encode());
        ASSERT_TRUE(decoded.has_value());
        // Encoding must be lossless as far as the hash goes, or nodes that received the block as
        // bytes would link its child to a different parent.
        EXPECT_EQ(decoded->hash(), block.hash());
    }
    // Three transfers of one unit. Fees go to the proposers and come out of the sender's balance,
    // so they do not show here.
    EXPECT_EQ(state.account(to).balance, 3U);
}

}  // namespace
}  // namespace bnv

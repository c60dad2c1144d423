// Amounts, addresses, the records' canonical encodings and the state tree.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bnv/codec.hpp"
#include "bnv/ledger.hpp"
#include "ledger/ledger_fixture.hpp"

namespace bnv {
namespace {

using test::filled;

TEST(LedgerAmounts, BnvToUnitsRefusesWhatIsNoWholeUnitCount) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double amount;
        std::optional<std::uint64_t> units;
    };
    // One BNV is 100,000,000 units, so 0.1 gives 10,000,000 and 0.00000001 gives 1. The upper
    // limit is inclusive: 10,000,000 BNV passes and one unit more is refused. Doubles of that size
    // lie about 1.9e-9 apart, so the extra 1e-8 is still present in the literal and is not rounded
    // away before the call.
    const Case cases[] = {
        {1.0, kUnitsPerBnv},
        {0.1, 10'000'000},
        {0.00000001, 1},
        {123.45678901, 12'345'678'901},
        {10'000'000.0, kMaxTransferUnits},
        {std::nan(""), std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
        {0.0, std::nullopt},
        {-0.0, std::nullopt},
        {-1.0, std::nullopt},
        {0.000000001, std::nullopt},  // finer than the base unit
        {0.123456789, std::nullopt},  // finer than the base unit
        {10'000'000.00000001, std::nullopt},
        {1e300, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = bnv_to_units(c.amount);
        if (c.units) {
            ASSERT_TRUE(got.has_value()) << c.amount << ": " << got.error();
            EXPECT_EQ(*got, *c.units) << c.amount;
        } else {
            EXPECT_FALSE(got.has_value()) << c.amount;
        }
    }
    EXPECT_EQ(bnv_to_units(-1.0).error(), "Amount must be positive, provided -1");
}

// The largest count is 10^15, below 2^53, and dividing it by 10^8 costs about a tenth of a unit at
// worst, so the nearest whole unit is still the original. The last range stops one short of the
// maximum, which the table above covers.
TEST(LedgerAmounts, EveryUnitCountSurvivesItsDouble) {
    // Near both ends and spread over the range, in steps that are no power of two.
    for (std::uint64_t start : {std::uint64_t{1}, std::uint64_t{999'999}, kMaxTransferUnits / 3,
                                kMaxTransferUnits - 20'000})
        for (std::uint64_t u = start; u < start + 20'000; ++u)
            ASSERT_EQ(bnv_to_units(units_to_bnv(u)).value(), u);
}

// The same key bytes give one address under Winternitz and LMS, but different ones under ML-DSA
// and SLH-DSA, so a key cannot stand for an account of another scheme. A Winternitz key of 31
// bytes and a suite value without a name give no address at all.
TEST(LedgerAddresses, BindKeysBySuite) {
    const QuantumKeyPair key = QuantumKeyPair::from_seed(filled(7));
    const Bytes pk(key.public_key().begin(), key.public_key().end());
    EXPECT_EQ(address_for_key(QuantumSignatureSuite::Winternitz, pk), key.address());
    EXPECT_EQ(address_for_key(QuantumSignatureSuite::Lms, pk), key.address());
    const auto ml = address_for_key(QuantumSignatureSuite::MlDsa, pk);
    const auto slh = address_for_key(QuantumSignatureSuite::SlhDsa, pk);
    ASSERT_TRUE(ml && slh);
    EXPECT_NE(*ml, key.address());
    EXPECT_NE(*ml, *slh);
    EXPECT_TRUE(is_canonical_address(*ml));
    EXPECT_FALSE(address_for_key(QuantumSignatureSuite::Winternitz, ByteView(pk).first(31)));
    EXPECT_FALSE(address_for_key(static_cast<QuantumSignatureSuite>(9), pk));

    std::string lower = key.address();
    // Starts after the six characters of "0xBNV_", so only the checksummed digits change case and
    // the prefix stays valid.
    for (std::size_t i = 6; i < lower.size(); ++i)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
    struct Case {
        std::string text;
        bool canonical;
    };
    // An address with digits only has no letters to carry a checksum and is canonical as it
    // stands. If the key's own address had no letters, lower-casing would leave it canonical, so
    // that case is swapped for another text. The 45-character and 47-character texts miss the
    // length of 46 by one on either side, while the last text has the right length and fails on
    // its "g".
    const Case cases[] = {
        {key.address(), true},
        {"0xBNV_0000000000000000000000000000000000000001", true},
        {lower == key.address() ? "" : lower, false},
        {"0xbnv_" + key.address().substr(6), false},
        {key.address().substr(0, 45), false},
        {key.address() + "0", false},
        {"0xBNV_000000000000000000000000000000000000000g", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_canonical_address(c.text), c.canonical) << c.text;
}

// Every proper prefix of a canonical encoding, and the encoding with a byte
// appended, is refused; a decoded value re-encodes to the same bytes.
template <typename Record>
void expect_strict_decoding(const Record& record) {
    const Bytes bytes = record.encode();
    const auto back = Record::decode(bytes);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, record);
    EXPECT_EQ(back->encode(), bytes);
    // Tries each length up to 64, then takes steps that grow with n: 2 from n = 64, 11 at n = 640.
    // Long records with signatures are therefore sampled, which keeps the number of decodes small.
    for (std::size_t n = 0; n < bytes.size(); n += 1 + n / 64)
        ASSERT_FALSE(Record::decode(ByteView(bytes).first(n)).has_value()) << n;
    Bytes longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(Record::decode(longer).error(), "trailing bytes after the end of the record");
}

// Shares one fixture among the tests of this suite, since making its keys and genesis for each
// test would repeat the same work. The suite owns the raw pointer: it is set before the first test
// and deleted after the last. Tests bind it to a const reference, so none can change what another
// sees.
class LedgerRecords : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture = new test::LedgerFixture(); }
    static void TearDownTestSuite() {
        delete fixture;
        fixture = nullptr;
    }
    static test::LedgerFixture* fixture;
};
// A static data member that is not inline needs this one definition outside the class.
test::LedgerFixture* LedgerRecords::fixture = nullptr;

TEST_F(LedgerRecords, EncodingsAreCanonical) {
    const test::LedgerFixture& f = *fixture;
    const Transaction tx = f.transfer(0, f.stranger(1), 5 * kUnitsPerBnv, 10'000'000);
    expect_strict_decoding(tx);
    expect_strict_decoding(f.genesis.header);
    const Block block = f.build(f.genesis.state, f.genesis.header, 0, {tx});
    // Without a transaction and a batch proof in the block, the checks below would pass without
    // decoding either part.
    ASSERT_EQ(block.transactions.size(), 1U);
    ASSERT_TRUE(block.batch_proof.has_value());
    expect_strict_decoding(block.header);
    expect_strict_decoding(block);
}

TEST_F(LedgerRecords, DecodersRefuseUnknownTagValues) {
    const test::LedgerFixture& f = *fixture;
    const Bytes tx = f.transfer(1, f.stranger(1), 1, 0).encode();
    struct Case {
        std::size_t offset;
        std::uint8_t value;
        std::string reason;
    };
    // Layout: version, kind, then the fields; the suite follows the validator key.
    const std::size_t suite_at = 2 + 4 + 46 + 4 + 46 + 24 + 4;
    // The kind and suite values lie just below and just above the known ones, so a bound that is
    // off by one shows up.
    const Case cases[] = {
        {0, 2, "transaction version: unknown version"},
        {1, 0, "transaction kind: unknown kind"},
        {1, 3, "transaction kind: unknown kind"},
        {suite_at, 0, "signature suite: unknown suite"},
        {suite_at, 5, "signature suite: unknown suite"},
    };
    // Confirms the offset first; otherwise the suite cases could overwrite some other byte and
    // fail for a different reason.
    ASSERT_EQ(tx[suite_at], 1);
    for (const Case& c : cases) {
        Bytes bad = tx;
        bad[c.offset] = c.value;
        EXPECT_EQ(Transaction::decode(bad).error(), c.reason) << c.offset;
    }
    Bytes header = f.genesis.header.encode();
    header[0] = 9;
    EXPECT_EQ(BlockHeader::decode(header).error(), "header version: unknown version");
}

// Works on an unsigned transaction, since the hash needs only the fields and the chain id. Its 64
// characters are the hex of a 32-byte digest.
TEST_F(LedgerRecords, TxHashBindsChainNonceAndFee) {
    const test::LedgerFixture& f = *fixture;
    Transaction base;
    base.sender = f.wallets[0].address();
    base.recipient = f.stranger(0);
    base.amount = 7;
    base.fee = 3;
    const std::string hash = base.tx_hash("a");
    EXPECT_EQ(hash.size(), 64U);
    EXPECT_NE(base.tx_hash("b"), hash);
    // The unary plus turns each lambda into a plain function pointer. Lambdas each have a type of
    // their own, so the list would not compile without it.
    for (auto change : {+[](Transaction& t) { t.nonce = 1; }, +[](Transaction& t) { t.fee = 4; },
                        +[](Transaction& t) { t.amount = 8; },
                        +[](Transaction& t) { t.kind = TransactionKind::Stake; },
                        +[](Transaction& t) { t.envelope.suite = QuantumSignatureSuite::Lms; },
                        +[](Transaction& t) { t.recipient += "x"; }}) {
        Transaction other = base;
        change(other);
        EXPECT_NE(other.tx_hash("a"), hash);
    }
    // The amount of 7 units is written in BNV with eight decimals. Fee, nonce, kind and chain id
    // do not appear in the text themselves; the signature covers them through the hash at its end.
    EXPECT_EQ(base.message("a"), base.sender + ":" + base.recipient + ":0.00000007:" + hash);
}

TEST_F(LedgerRecords, StateProofsProveBalancesAndAbsence) {
    const test::LedgerFixture& f = *fixture;
    const LedgerState& state = f.genesis.state;
    const Bytes32 root = state.state_root();
    EXPECT_EQ(root, f.genesis.header.state_root);
    EXPECT_NE(root, LedgerState().state_root());
    // A state without accounts or validators has the all-zero root, so an empty tree needs no leaf
    // to hash.
    EXPECT_EQ(LedgerState().state_root(), Bytes32{});

    for (const auto& [address, account] : state.accounts()) {
        const AccountProof proof = state.prove_account(address);
        ASSERT_TRUE(proof.account.has_value());
        EXPECT_EQ(*proof.account, account);
        EXPECT_TRUE(proof.verify(root)) << address;
        // Each altered copy changes one thing and must then fail: a balance one unit higher, the
        // account removed as if it were absent, and one flipped bit in a sibling hash. Removing
        // the account shows that a proof of presence cannot be turned into a proof of absence.
        AccountProof richer = proof;
        richer.account->balance += 1;
        EXPECT_FALSE(richer.verify(root));
        AccountProof absent = proof;
        absent.account.reset();
        EXPECT_FALSE(absent.verify(root));
        // A tree with a single leaf gives a proof without siblings, and back() on an empty vector
        // is undefined.
        if (!proof.siblings.empty()) {
            AccountProof bent = proof;
            bent.siblings.back()[0] ^= 1;
            EXPECT_FALSE(bent.verify(root));
        }
    }
    // Addresses without an account: the proof shows the path ends elsewhere.
    for (std::uint8_t i = 0; i < 16; ++i) {
        const std::string address = test::LedgerFixture::stranger(i);
        const AccountProof proof = state.prove_account(address);
        EXPECT_FALSE(proof.account.has_value());
        EXPECT_TRUE(proof.verify(root)) << address;
        // Turns a proof of absence into a claim of an account. The other leaf is dropped as well,
        // so that the copy has the form of a proof of presence and fails on its hashes.
        AccountProof claimed = proof;
        claimed.account = Account{1, 0};
        claimed.other_leaf.reset();
        EXPECT_FALSE(claimed.verify(root));
    }
    // A validator's leaf cannot stand in for a missing account of its address.
    const std::string validator = f.validator_address(0);
    const AccountProof proof = state.prove_account(validator);
    EXPECT_FALSE(proof.account.has_value());
    EXPECT_TRUE(proof.verify(root));
}

TEST_F(LedgerRecords, RootCommitsToEveryAccountAndValidator) {
    const test::LedgerFixture& f = *fixture;
    // A block moves balances and pays its proposer: the root changes, and the old
    // proofs no longer verify against it.
    const Transaction tx = f.transfer(2, f.stranger(3), kUnitsPerBnv, 10'000'000);
    const Block block = f.build(f.genesis.state, f.genesis.header, 0, {tx});
    // validate_block returns the new state and leaves the genesis state as it was, so the old
    // proofs can still be made below.
    const LedgerState after =
        validate_block(f.params, f.genesis.state, f.genesis.header, block).value();
    EXPECT_NE(after.state_root(), f.genesis.header.state_root);
    EXPECT_FALSE(f.genesis.state.prove_account(f.wallets[2].address()).verify(after.state_root()));
    EXPECT_TRUE(after.prove_account(f.stranger(3)).verify(after.state_root()));
    // The recipient gets exactly the amount; the fee is not taken out of it.
    EXPECT_EQ(after.prove_account(f.stranger(3)).account->balance, kUnitsPerBnv);
}

TEST_F(LedgerRecords, StateEncodingIsCanonical) {
    const test::LedgerFixture& f = *fixture;
    expect_strict_decoding(f.genesis.state);
    expect_strict_decoding(LedgerState{});
    const LedgerState decoded = LedgerState::decode(f.genesis.state.encode()).value();
    EXPECT_EQ(decoded.state_root(), f.genesis.header.state_root);

    // Encodings written by hand: two accounts (or validators) in a given order.
    const std::string low = f.wallets[0].address() < f.wallets[1].address()
                                ? f.wallets[0].address()
                                : f.wallets[1].address();
    // The two addresses are sorted by string comparison, the order the decoder is expected to
    // demand. Key seeds say nothing about that order, so it is worked out here.
    const std::string high =
        low == f.wallets[0].address() ? f.wallets[1].address() : f.wallets[0].address();
    // This loop runs over the whole text, so it also turns the B of "0xBNV_" into b. The result
    // therefore differs from low even if the digits held no letters.
    std::string lower_case = low;
    for (char& c : lower_case)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    ASSERT_NE(lower_case, low);
    // Writes the encoding field by field, because it has to produce orders and versions that a
    // state object would not encode to. The layout is version, account count, the accounts with
    // two 64-bit numbers each, then a validator count of zero.
    const auto accounts = [](std::uint8_t version, std::vector<std::string> addresses) {
        Writer w;
        w.u8(version).u32(static_cast<std::uint32_t>(addresses.size()));
        for (const std::string& a : addresses) w.text(a).u64(7).u64(1);
        w.u32(0);
        return std::move(w).take();
    };
    // The mirror image: no accounts, then the validators. Stake and key bytes are the same for
    // each one, so only the order of the addresses separates the two cases that use it.
    const auto validators = [](std::vector<std::string> addresses) {
        Writer w;
        w.u8(1).u32(0).u32(static_cast<std::uint32_t>(addresses.size()));
        for (const std::string& a : addresses) w.text(a).u64(7).bytes(Bytes(32, 1));
        return std::move(w).take();
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string reason;
    };
    // An empty reason marks an encoding that must be accepted and written back byte for byte.
    // Addresses must rise strictly, which rules out repeats as well as wrong order, so that one
    // state has just one encoding and one address cannot appear with two balances.
    const Case cases[] = {
        {"ordered", accounts(1, {low, high}), ""},
        {"version", accounts(2, {low, high}), "state version: unknown version"},
        {"descending", accounts(1, {high, low}),
         "account address: addresses out of order or repeated"},
        {"repeated", accounts(1, {low, low}),
         "account address: addresses out of order or repeated"},
        {"lower case", accounts(1, {lower_case}), "account address: address is not canonical"},
        {"validators ordered", validators({low, high}), ""},
        {"validators descending", validators({high, low}),
         "validator address: addresses out of order or repeated"},
    };
    for (const Case& c : cases) {
        const auto state = LedgerState::decode(c.bytes);
        if (c.reason.empty()) {
            ASSERT_TRUE(state.has_value()) << c.name << ": " << state.error();
            EXPECT_EQ(state->encode(), c.bytes) << c.name;
        } else {
            ASSERT_FALSE(state.has_value()) << c.name;
            EXPECT_EQ(state.error(), c.reason) << c.name;
        }
    }
}

}  // namespace
}  // namespace bnv

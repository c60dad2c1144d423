// Batch aggregation: transaction messages, the batch hash, the proof, and the
// first bad signature ending the call.

#include "bnv/batch_aggregator.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "batch_aggregator/aggregate.hpp"
#include "support/vector_file.hpp"

namespace bnv {
namespace {

constexpr std::string_view kPrev =
    "0x1111111111111111111111111111111111111111111111111111111111111111";
constexpr std::string_view kNext =
    "2222222222222222222222222222222222222222222222222222222222222222";

// One byte repeated over the whole seed gives a different, reproducible key for each value passed
// in.
Bytes32 seed_of(std::uint8_t value) {
    Bytes32 s;
    s.fill(value);
    return s;
}

// A transaction signed by `key` over SHA3-256 of its message, as a Winternitz envelope.
BatchedTransaction signed_tx(const QuantumKeyPair& key, std::string sender, std::string recipient,
                             double amount, std::string tx_hash) {
    // The fields must be in place before signing, because the signed message is built from the
    // sender, recipient, amount and hash. The envelope is left empty until the signature exists.
    BatchedTransaction tx{std::move(tx_hash), std::move(sender), std::move(recipient), amount, {}};
    const QuantumSignature sig =
        key.sign(sha3_256(text_bytes(batch_transaction_message(tx)))).value();
    tx.envelope = {Bytes(key.public_key().begin(), key.public_key().end()),
                   Bytes(sig.begin(), sig.end()), QuantumSignatureSuite::Winternitz};
    return tx;
}

// The amount's text is part of what gets signed, so one changed character breaks signatures made
// over the old form. The table therefore pins the unusual values too: no exponent for 1e21 or
// 1e-7, a kept sign on -0.0, and the exact spelling of NaN and the infinities.
TEST(BatchMessage, AmountTextsAndJoining) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double amount;
        std::string_view text;
    };
    const Case cases[] = {
        {100.0, "100"},
        {0.1, "0.1"},
        {2.5, "2.5"},
        {-5.0, "-5"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {0.0, "0"},
        {-0.0, "-0"},
        {nan, "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(batch_transaction_message("0xBNV_a", "0xBNV_b", c.amount, "0xff"),
                  "0xBNV_a:0xBNV_b:" + std::string(c.text) + ":0xff");
    }
    // Texts are written as given, colons and all; nothing is escaped or added.
    EXPECT_EQ(batch_transaction_message("", "", 1.0, ""), "::1:");
    EXPECT_EQ(batch_transaction_message("a:b", " c", 7.0, "0xAB"), "a:b: c:7:0xAB");
}

// Known answers: one batch, each record adding one transaction.
TEST(BatchAggregate, KnownAnswersForEveryPrefixOfABatch) {
    const auto records =
        test::load_vectors("batch.txt", {"key_seed", "sender", "recipient", "amount", "tx_hash",
                                         "message", "batch_signature_hash"});
    // Stops a shortened vector file from passing with fewer rounds than intended.
    ASSERT_EQ(records.size(), 4u);
    // Both vectors grow by one entry per record and are not cleared, so round n aggregates the
    // first n transactions. The order of the records in the file therefore matters.
    std::vector<BatchedTransaction> txs;
    std::vector<std::string> hashes;
    for (const auto& rec : records) {
        SCOPED_TRACE(rec.where());
        const std::string& amount_text = rec.text("amount");
        double amount = 0;
        // from_chars ignores the locale and rounds to the nearest double, so the amount that is
        // signed is the same on every machine.
        ASSERT_EQ(
            std::from_chars(amount_text.data(), amount_text.data() + amount_text.size(), amount).ec,
            std::errc{});
        Bytes32 seed;
        const Bytes seed_bytes = rec.bytes("key_seed");
        std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
        const QuantumKeyPair key = QuantumKeyPair::from_seed(seed);
        txs.push_back(
            signed_tx(key, rec.text("sender"), rec.text("recipient"), amount, rec.text("tx_hash")));
        // Kept in step with txs, since the expected STARK proof below is built from the hash texts
        // of the same prefix.
        hashes.push_back(rec.text("tx_hash"));
        EXPECT_EQ(batch_transaction_message(txs.back()), rec.text("message"));

        // Height and both roots stay the same in all rounds, so a changed result comes from the
        // added transaction alone.
        const auto proof = BatchSignatureAggregator::aggregate_batch(7, kPrev, kNext, txs);
        ASSERT_TRUE(proof.has_value()) << proof.error();
        EXPECT_EQ(proof->batch_signature_hash, rec.text("batch_signature_hash"));
        EXPECT_EQ(proof->tx_count, txs.size());
        EXPECT_EQ(proof->block_height, 7u);
        // A Winternitz signature adds 2144 bytes, and the ratio is the signature bytes over 64.
        // Four transactions give 8576 / 64 = 134. The quotients are multiples of 33.5, which a
        // double holds exactly, so plain equality works.
        EXPECT_EQ(proof->compression_ratio, 2144.0 * static_cast<double>(txs.size()) / 64.0);
        EXPECT_EQ(proof->stark_proof,
                  PostQuantumSTARKVerifier::generate_state_stark_proof(kPrev, kNext, hashes, 7));
        EXPECT_TRUE(BatchSignatureAggregator::verify_aggregated_batch(*proof));
    }
}

// GoogleTest builds a new fixture for each test, and the fixed seeds make both key pairs the same
// every time, so tests can't affect one another through the keys.
class SignedTransactionBatch : public ::testing::Test {
protected:
    const QuantumKeyPair alice = QuantumKeyPair::from_seed(seed_of(0xA1));
    const QuantumKeyPair bob = QuantumKeyPair::from_seed(seed_of(0xB0));
};

TEST_F(SignedTransactionBatch, EmptyBatchIsRefusedFirst) {
    const auto result = BatchSignatureAggregator::aggregate_batch(1, kPrev, kNext, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kBatchEmptyError);
    // The literal is compared as well as the constant, so rewording the constant fails here
    // instead of silently changing what callers read.
    EXPECT_EQ(result.error(), "Cannot aggregate empty batch");
}

TEST_F(SignedTransactionBatch, FirstBadSignatureNamesItsTransactionAndEndsTheCall) {
    const BatchedTransaction good = signed_tx(alice, "a", "b", 1.0, "tx_1");
    BatchedTransaction wrong_amount = signed_tx(bob, "b", "a", 2.0, "tx_2");
    wrong_amount.amount = 2.5;  // the signature covers "2", not "2.5"
    BatchedTransaction wrong_key = signed_tx(alice, "a", "c", 3.0, "tx_3");
    // Alice's signature stays in place under Bob's public key. Both parts keep the right form, so
    // the failure has to come from checking the signature and not from parsing the envelope.
    wrong_key.envelope.public_key.assign(bob.public_key().begin(), bob.public_key().end());
    BatchedTransaction wrong_text = signed_tx(alice, "a", "c", 100.0, "tx_4");
    // Signed over "a:c:100.0:tx_4": the amount is written "100", so this fails.
    const QuantumSignature padded =
        alice.sign(sha3_256(text_bytes(std::string_view("a:c:100.0:tx_4")))).value();
    wrong_text.envelope.signature.assign(padded.begin(), padded.end());

    struct Case {
        std::vector<BatchedTransaction> batch;
        std::string_view named;
    };
    // Two cases hold two bad transactions, in opposite batch order: tx_2 before tx_3, then tx_3
    // before tx_2. The one named is the first in the batch, not the lowest hash text. The last
    // case puts the bad one at the end, which catches a check that stops too soon.
    const Case cases[] = {
        {{good, wrong_amount, good}, "tx_2"},
        {{good, wrong_amount, wrong_key}, "tx_2"},
        {{wrong_key, wrong_amount}, "tx_3"},
        {{good, good, wrong_text}, "tx_4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const auto result = BatchSignatureAggregator::aggregate_batch(3, kPrev, kNext, c.batch);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "Invalid signature in batch for tx " + std::string(c.named));
        EXPECT_EQ(result.error(), invalid_batch_signature_error(c.named));
    }
}

// The batch check gets every transaction's envelope with its message, in order,
// and the transaction it names is the one the error names.
TEST_F(SignedTransactionBatch, TheBatchCheckSeesEveryMessageInOrder) {
    const std::vector<BatchedTransaction> batch = {signed_tx(alice, "a", "b", 1.0, "tx_1"),
                                                   signed_tx(bob, "b", "a", 2.5, "tx_2"),
                                                   signed_tx(alice, "a", "c", 1e-7, "tx_3")};
    for (const std::size_t named : {0u, 2u}) {
        std::vector<std::string> seen;
        const auto result = batch_aggregator::aggregate_batch_with(
            3, kPrev, kNext, batch, [&](std::span<const crypto_agility::EnvelopeItem> items) {
                for (std::size_t k = 0; k < items.size(); ++k) {
                    // Addresses are compared, not contents: the items must point at the caller's
                    // own envelopes, so the batch has to stay alive and unmoved while the check
                    // runs.
                    EXPECT_EQ(items[k].envelope, &batch[k].envelope);
                    // The text is copied out here because the items are known to be valid only
                    // during this call.
                    seen.emplace_back(items[k].message.begin(), items[k].message.end());
                }
                return std::optional<std::size_t>(named);
            });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), invalid_batch_signature_error(batch[named].tx_hash));
        EXPECT_EQ(seen,
                  (std::vector<std::string>{"a:b:1:tx_1", "b:a:2.5:tx_2", "a:c:0.0000001:tx_3"}));
    }
}

TEST_F(SignedTransactionBatch, RepeatedTransactionCountsTwiceAndOneTxTraceIsItsStep) {
    // A hash text with a 0x prefix has a written form that differs from its decoded bytes, so the
    // checks below can tell which of the two each hash takes in.
    const BatchedTransaction tx = signed_tx(alice, "a", "b", 1.0, "0x" + std::string(64, 'c'));
    // The braces make a span of one element over tx itself, without a vector.
    const auto once = BatchSignatureAggregator::aggregate_batch(9, kPrev, kNext, {&tx, 1});
    const std::vector<BatchedTransaction> two{tx, tx};
    const auto twice = BatchSignatureAggregator::aggregate_batch(9, kPrev, kNext, two);
    ASSERT_TRUE(once.has_value());
    ASSERT_TRUE(twice.has_value());

    EXPECT_EQ(once->tx_count, 1u);
    EXPECT_EQ(once->compression_ratio, 33.5);  // 2144 / 64
    // The hash text enters the batch hash as written, prefix included...
    const Bytes32 expected_once = [&] {
        Bytes buffer(tx.tx_hash.begin(), tx.tx_hash.end());
        // For one transaction the hash input is the hash text followed directly by the raw
        // signature bytes, with no separator or length between them.
        buffer.insert(buffer.end(), tx.envelope.signature.begin(), tx.envelope.signature.end());
        return sha3_256(buffer);
    }();
    EXPECT_EQ(once->batch_signature_hash, to_hex(expected_once));
    // ...and the trace as its decoded bytes: the single step equals the step of the bare digits.
    EXPECT_EQ(once->stark_proof.trace_root, to_hex(PostQuantumSTARKVerifier::hash_trace_step(
                                                kPrev, std::string(64, 'c'), kNext)));

    // A repeated transaction is not merged: the signature bytes double to 4288, 4288 / 64 = 67,
    // and the second copy is one more input to both the batch hash and the trace.
    EXPECT_EQ(twice->tx_count, 2u);
    EXPECT_EQ(twice->compression_ratio, 67.0);
    EXPECT_NE(twice->batch_signature_hash, once->batch_signature_hash);
    EXPECT_NE(twice->stark_proof.trace_root, once->stark_proof.trace_root);
    EXPECT_EQ(twice->stark_proof.tx_count, 2u);
}

TEST_F(SignedTransactionBatch, CompressionRatioFollowsTheSignatureBytes) {
    struct Case {
        std::vector<std::size_t> signature_sizes;
        double ratio;
    };
    // The ratio is the sum of the signature sizes over 64: one byte gives 1 / 64 = 0.015625, and
    // 64 + 32 bytes give 96 / 64 = 1.5. With no signature bytes at all the result is 1.0, not 0.
    const Case cases[] = {
        {{64}, 1.0}, {{128}, 2.0}, {{0}, 1.0}, {{0, 0}, 1.0}, {{1}, 0.015625}, {{64, 32}, 1.5},
    };
    for (const Case& c : cases) {
        std::vector<BatchedTransaction> batch;
        for (std::size_t size : c.signature_sizes)
            batch.push_back(
                {"tx", "a", "b", 1.0, {Bytes(32), Bytes(size, 9), QuantumSignatureSuite::MlDsa}});
        // An empty optional means that no transaction was bad, so the filler signatures get
        // through and their sizes are all that counts.
        const auto proof = batch_aggregator::aggregate_batch_with(
            1, kPrev, kNext, batch, [](std::span<const crypto_agility::EnvelopeItem>) {
                return std::optional<std::size_t>();
            });
        ASSERT_TRUE(proof.has_value());
        EXPECT_EQ(proof->compression_ratio, c.ratio) << c.signature_sizes.size();
    }
}

TEST_F(SignedTransactionBatch, VerificationLooksOnlyAtTheInnerProof) {
    const BatchedTransaction tx = signed_tx(bob, "b", "a", 0.1, "tx_v");
    const AggregatedBatchProof proof =
        BatchSignatureAggregator::aggregate_batch(5, kPrev, kNext, {&tx, 1}).value();
    // The untouched proof has to verify first, or the cases below that expect a refusal would
    // prove nothing.
    ASSERT_TRUE(BatchSignatureAggregator::verify_aggregated_batch(proof));

    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(AggregatedBatchProof&);
        bool verifies;
    };
    // The outer batch hash, count, height and ratio are not part of what verification looks at, so
    // changing them leaves the result true. A caller that relies on one of them has to compare it
    // separately. Changes inside stark_proof are refused.
    const Case cases[] = {
        {"batch hash", [](AggregatedBatchProof& p) { p.batch_signature_hash = "00"; }, true},
        {"tx_count", [](AggregatedBatchProof& p) { p.tx_count = 99; }, true},
        {"outer height", [](AggregatedBatchProof& p) { p.block_height = 6; }, true},
        {"ratio", [](AggregatedBatchProof& p) { p.compression_ratio = 0.0; }, true},
        {"recursive root",
         [](AggregatedBatchProof& p) {
             // Choosing between two digits guarantees a real change: writing a fixed '0' would
             // alter nothing when the root already starts with 0. The text also stays valid hex.
             p.stark_proof.recursive_root[0] = p.stark_proof.recursive_root[0] == '0' ? '1' : '0';
         },
         false},
        {"inner height", [](AggregatedBatchProof& p) { p.stark_proof.block_height = 6; }, false},
        {"inner new root", [](AggregatedBatchProof& p) { p.stark_proof.new_state_root = "33"; },
         false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so the changes don't add up.
        AggregatedBatchProof altered = proof;
        c.change(altered);
        EXPECT_EQ(BatchSignatureAggregator::verify_aggregated_batch(altered), c.verifies) << c.name;
    }
}

}  // namespace
}  // namespace bnv

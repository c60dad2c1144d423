// Many envelopes checked at once must name the same first failure as checking
// them one by one, and must not run far past it.

#include "crypto_agility/envelope_batch.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/keccak/keccak_lanes.hpp"

namespace bnv {
namespace {

// Stand-in for the FIPS verifiers: accepts a signature whose first byte is 1.
bool accept_marked(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                   std::span<const std::uint8_t> signature) noexcept {
    // Reading the first byte needs a non-empty signature; the standard items built here carry 2420
    // bytes.
    return signature[0] == 1;
}
// Both slots hold the same function, so a standard item's verdict depends on its mark and not on
// which of the two suites it names.
constexpr crypto_agility::StandardVerifiers kMarked{&accept_marked, &accept_marked};

// The order matters: the random batches cast the numbers 2 to 5 to this type to draw a failing
// kind, FlippedByte through OtherKey. A new enumerator placed before these would shift that range.
enum class Kind {
    Good,
    GoodLms,
    FlippedByte,
    OtherMessage,
    ShortSignature,
    OtherKey,
    Standard,
    BadStandard
};

class EnvelopeBatch : public ::testing::Test {
protected:
    // Three key pairs from fixed seeds. Items take them in turn, so neighbours in a batch have
    // different keys and a mix-up between items would change a verdict.
    EnvelopeBatch() {
        for (std::uint8_t k = 0; k < 3; ++k) {
            Bytes32 seed;
            seed.fill(static_cast<std::uint8_t>(0x30 + k));
            keys.push_back(QuantumKeyPair::from_seed(seed));
        }
    }

    // Item k of a batch: its message and an envelope of the given kind.
    void add(Kind kind) {
        // The index is read before the message is appended, and it fixes both the text and the
        // key: item 4 is "transfer 4" under key 1.
        const std::size_t k = messages.size();
        messages.push_back("transfer " + std::to_string(k));
        const QuantumKeyPair& key = keys[k % keys.size()];
        const Bytes32 digest = sha3_256(text_bytes(messages.back()));
        const QuantumSignature sig = key.sign(digest).value();
        AgileSignatureEnvelope e{Bytes(key.public_key().begin(), key.public_key().end()),
                                 Bytes(sig.begin(), sig.end()), QuantumSignatureSuite::Winternitz};
        switch (kind) {
            case Kind::Good:
                break;
            case Kind::GoodLms:
                e.suite = QuantumSignatureSuite::Lms;
                break;
            case Kind::FlippedByte:
                // Damages byte 5 of one of the 67 32-byte pieces, chosen by the item's index: item
                // 5 has byte 165 changed and item 17 byte 549. The largest index, 2117, stays
                // inside the 2144 bytes.
                e.signature[32 * (k % 67) + 5] ^= 0x10;
                break;
            case Kind::OtherMessage:
                // The signature was made above over the unchanged text, so only the message stops
                // matching.
                messages.back() += "!";
                break;
            case Kind::ShortSignature:
                e.signature.pop_back();
                break;
            case Kind::OtherKey: {
                // With three keys the next one always differs from the signer's. It is a real key
                // of the right length, so the item passes the length check and fails on the key
                // itself.
                const auto& other = keys[(k + 1) % keys.size()].public_key();
                e.public_key.assign(other.begin(), other.end());
                break;
            }
            case Kind::Standard:
            case Kind::BadStandard:
                // Replaces the whole envelope, dropping the hash-chain signature. The fill byte is
                // the mark that accept_marked reads: 1 passes, 2 fails.
                e = {Bytes(1312, 5), Bytes(2420, kind == Kind::Standard ? 1 : 2),
                     QuantumSignatureSuite::MlDsa};
                break;
        }
        envelopes.push_back(std::move(e));
    }

    // Each item points into the envelopes vector, so the items are valid only until that vector is
    // next changed. The tests build them anew for each call.
    std::vector<crypto_agility::EnvelopeItem> items() const {
        std::vector<crypto_agility::EnvelopeItem> all;
        for (std::size_t k = 0; k < envelopes.size(); ++k)
            all.push_back({&envelopes[k], text_bytes(messages[k])});
        return all;
    }

    // The reference answer: checks the items in order with the single-envelope function and stops
    // at the first failure, or returns nullopt when all pass.
    std::optional<std::size_t> one_by_one() const {
        for (std::size_t k = 0; k < envelopes.size(); ++k)
            if (!crypto_agility::verify_envelope(envelopes[k], text_bytes(messages[k]), kMarked))
                return k;
        return std::nullopt;
    }

    static std::vector<crypto::Backend> backends() {
        return crypto::keccak_lane_kernels().backends();
    }

    std::vector<QuantumKeyPair> keys;
    // Runs parallel to envelopes, with entry k of each making up one item. A test that clears one
    // must clear the other, since add() takes its index from this vector's size.
    std::vector<std::string> messages;
    std::vector<AgileSignatureEnvelope> envelopes;
};

TEST_F(EnvelopeBatch, EveryKindOfFailureIsNamedAtItsPlace) {
    for (const Kind bad : {Kind::FlippedByte, Kind::OtherMessage, Kind::ShortSignature,
                           Kind::OtherKey, Kind::BadStandard}) {
        for (const std::size_t at : {0u, 5u, 17u}) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(bad) << " at " << at);
            messages.clear();
            envelopes.clear();
            // The failing item takes precedence at its place. Items 3, 8, 13 and 18 are standard
            // ones, so both sorts of check are mixed in one batch.
            for (std::size_t k = 0; k < 20; ++k)
                add(k == at ? bad : (k % 5 == 3 ? Kind::Standard : Kind::Good));
            for (const auto backend : backends()) {
                const crypto::UseBackend use(crypto::keccak_lane_kernels(), backend);
                const auto verdict = crypto_agility::verify_envelopes(items(), kMarked);
                EXPECT_EQ(verdict.first_failure, std::optional<std::size_t>(at))
                    << crypto::backend_name(backend);
            }
        }
    }
}

// Random batches of every kind, good ones mostly: the same answer as one by one,
// and, when one fails, nothing begun more than one round past the failing round.
TEST_F(EnvelopeBatch, RandomBatchesGiveTheOneByOneAnswer) {
    // The fixed seed makes the batches the same on every run, so a failing batch number can be
    // reproduced.
    std::mt19937 rng(5);
    for (int batch = 0; batch < 40; ++batch) {
        messages.clear();
        envelopes.clear();
        const std::size_t size = 1 + rng() % 45;
        for (std::size_t k = 0; k < size; ++k) {
            const auto roll = rng() % 100;
            // Out of 100 rolls, 60 give Good, 15 GoodLms, 15 Standard and 10 a failing kind.
            add(roll < 60   ? Kind::Good
                : roll < 75 ? Kind::GoodLms
                : roll < 90 ? Kind::Standard
                            : static_cast<Kind>(2 + rng() % 4));
        }
        SCOPED_TRACE(testing::Message() << "batch " << batch << " of " << size);
        const auto expected = one_by_one();
        for (const auto backend : backends()) {
            SCOPED_TRACE(crypto::backend_name(backend));
            const crypto::UseBackend use(crypto::keccak_lane_kernels(), backend);
            // Read after the backend is selected, because the bound below is counted in rounds of
            // the width in use.
            const std::size_t round = crypto::lane_width();
            const auto verdict = crypto_agility::verify_envelopes(items(), kMarked);
            EXPECT_EQ(verdict.first_failure, expected);
            if (expected) {
                // begun is a count and first_failure an index, so a failure at index 9 needs at
                // least 10 items begun.
                EXPECT_GT(verdict.begun, *expected);
                // With a width of 4 and a failure at index 9, the failing round covers items 8 to
                // 11 and one more round may start, so at most (9 / 4 + 2) * 4 = 16 items are
                // begun.
                EXPECT_LE(verdict.begun, (*expected / round + 2) * round);
            } else {
                EXPECT_EQ(verdict.begun, size);
            }
        }
    }
}

// Items that are checked at once (standard suites) behind a failing hash-chain
// item: they must not all be begun while the failing item's chains still run.
TEST_F(EnvelopeBatch, InstantChecksBehindAFailureWaitForItsRound) {
    // The only bad item is number 7, followed by 40 standard ones that need no hash chains.
    for (std::size_t k = 0; k < 8; ++k) add(k == 7 ? Kind::FlippedByte : Kind::Good);
    for (std::size_t k = 0; k < 40; ++k) add(Kind::Standard);
    for (const auto backend : backends()) {
        SCOPED_TRACE(crypto::backend_name(backend));
        const crypto::UseBackend use(crypto::keccak_lane_kernels(), backend);
        const std::size_t round = crypto::lane_width();
        const auto verdict = crypto_agility::verify_envelopes(items(), kMarked);
        EXPECT_EQ(verdict.first_failure, std::optional<std::size_t>(7));
        // With a width of 4 the limit is (7 / 4 + 2) * 4 = 12 of the 48 items, so beginning every
        // standard item at once would break it.
        EXPECT_LE(verdict.begun, (7 / round + 2) * round);
    }
}

TEST_F(EnvelopeBatch, EmptyAndAllGood) {
    // An empty batch has nothing to fail and so reports no failure.
    EXPECT_EQ(crypto_agility::verify_envelopes({}, kMarked).first_failure, std::nullopt);
    for (std::size_t k = 0; k < 30; ++k) add(k % 2 == 0 ? Kind::Good : Kind::GoodLms);
    const auto verdict = crypto_agility::verify_envelopes(items(), kMarked);
    EXPECT_EQ(verdict.first_failure, std::nullopt);
    EXPECT_EQ(verdict.begun, 30u);
}

}  // namespace
}  // namespace bnv

// The envelope's sign helpers: each suite signs the digest that verify() checks,
// with the signer's public key filled in, and passes the signer's errors on.

#include <gtest/gtest.h>

#include "bnv/crypto_agility.hpp"
#include "bnv/ml_dsa.hpp"
#include "bnv/slh_dsa.hpp"

namespace bnv {
namespace {

// Signs one message through the envelope helper of each suite and checks the suite, the public key
// and the verdict of verify(). The signature is then compared with what the scheme itself makes or
// accepts, which shows what bytes were really signed. Keys come from fixed seeds or randomness, so
// runs repeat. Each test ends by wiping a separate key and expecting that key's own error instead
// of an envelope.
const Bytes kMessage = [] {
    const std::string_view text = "0xBNV_a:0xBNV_b:10:tx_1";
    return Bytes(text.begin(), text.end());
}();

// Copies a view into Bytes so that EXPECT_EQ can compare contents with the envelope's key and
// signature fields.
Bytes copy_of(ByteView bytes) { return {bytes.begin(), bytes.end()}; }

std::array<std::uint8_t, 32> seed_of(std::uint8_t fill) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(fill);
    return seed;
}

TEST(EnvelopeSigning, HashChainSuitesSignTheMessageDigest) {
    const QuantumKeyPair key = QuantumKeyPair::from_seed(seed_of(0x31));
    using Signer =
        std::expected<AgileSignatureEnvelope, std::string> (*)(const QuantumKeyPair&, ByteView);
    // Both helpers have the same signature, so one function pointer type lets a single loop run
    // the same checks on each.
    const std::pair<QuantumSignatureSuite, Signer> suites[] = {
        {QuantumSignatureSuite::Winternitz, &AgileSignatureEnvelope::sign_winternitz},
        {QuantumSignatureSuite::Lms, &AgileSignatureEnvelope::sign_lms},
    };
    for (const auto& [suite, sign] : suites) {
        const auto envelope = sign(key, kMessage);
        // Has to come before the envelope is dereferenced. error() is evaluated only when the
        // assertion fails, which is the only time there is an error to read.
        ASSERT_TRUE(envelope) << envelope.error();
        EXPECT_EQ(envelope->suite, suite);
        EXPECT_EQ(envelope->public_key, copy_of(key.public_key()));
        // Signs the same digest again directly. The comparison relies on signing being
        // deterministic: the same key and digest give the same bytes.
        const QuantumSignature expected = key.sign(sha3_256(kMessage)).value();
        EXPECT_EQ(envelope->signature, copy_of(expected));
        EXPECT_TRUE(envelope->verify(kMessage));
        Bytes other = kMessage;
        // Flips the lowest bit of the last character, turning "tx_1" into "tx_0", so the length
        // stays the same and only the content differs.
        other.back() ^= 1;
        EXPECT_FALSE(envelope->verify(other));
    }

    QuantumKeyPair wiped = QuantumKeyPair::from_seed(seed_of(0x32));
    // From here on the key can no longer sign, and the helper must hand back the key pair's own
    // error text.
    wiped.wipe_secrets();
    const auto refused = AgileSignatureEnvelope::sign_winternitz(wiped, kMessage);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kKeyPairWipedError);
}

// The standard suites sign the tagged digest, never the message: the envelope's
// signature verifies under the scheme over envelope_digest and not over the
// message itself.
TEST(EnvelopeSigning, MlDsaSignsItsTaggedDigest) {
    // The smallest and the largest parameter set, so the helper has to cope with different key and
    // signature sizes under one suite value.
    for (const MlDsaParameterSet set : {MlDsaParameterSet::MlDsa44, MlDsaParameterSet::MlDsa87}) {
        SCOPED_TRACE(std::string(ml_dsa_name(set)));
        const MlDsaSecretKey key =
            MlDsaSecretKey::generate_with_randomness(set, seed_of(0x41)).value();
        const auto envelope = AgileSignatureEnvelope::sign_ml_dsa(key, kMessage);
        ASSERT_TRUE(envelope) << envelope.error();
        EXPECT_EQ(envelope->suite, QuantumSignatureSuite::MlDsa);
        EXPECT_EQ(envelope->public_key, copy_of(key.public_key()));
        EXPECT_TRUE(envelope->verify(kMessage));
        const Bytes32 digest =
            envelope_digest(QuantumSignatureSuite::MlDsa, key.public_key(), kMessage);
        // This pair fixes what was signed: the scheme accepts the signature over the 32-byte
        // tagged digest and refuses it over the plain message. verify() alone could not show this,
        // as it computes the digest itself.
        EXPECT_TRUE(ml_dsa_verify(set, key.public_key(), digest, envelope->signature));
        EXPECT_FALSE(ml_dsa_verify(set, key.public_key(), kMessage, envelope->signature));
    }
    MlDsaSecretKey wiped =
        MlDsaSecretKey::generate_with_randomness(MlDsaParameterSet::MlDsa65, seed_of(1)).value();
    wiped.wipe();
    const auto refused = AgileSignatureEnvelope::sign_ml_dsa(wiped, kMessage);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kMlDsaKeyWipedError);
}

TEST(EnvelopeSigning, SlhDsaSignsItsTaggedDigest) {
    // One set from each hash family, SHA-2 and SHAKE, at the same security level.
    for (const SlhDsaParameterSet set :
         {SlhDsaParameterSet::Sha2_128f, SlhDsaParameterSet::Shake_128f}) {
        SCOPED_TRACE(std::string(slh_dsa_name(set)));
        // Both sets take three 16-byte inputs. They are given different fill values, so the inputs
        // are not interchangeable.
        const SlhDsaSecretKey key =
            SlhDsaSecretKey::generate_with_randomness(set, Bytes(16, 1), Bytes(16, 2), Bytes(16, 3))
                .value();
        const auto envelope = AgileSignatureEnvelope::sign_slh_dsa(key, kMessage);
        ASSERT_TRUE(envelope) << envelope.error();
        EXPECT_EQ(envelope->suite, QuantumSignatureSuite::SlhDsa);
        EXPECT_EQ(envelope->public_key, copy_of(key.public_key()));
        EXPECT_TRUE(envelope->verify(kMessage));
        const Bytes32 digest =
            envelope_digest(QuantumSignatureSuite::SlhDsa, key.public_key(), kMessage);
        // As with ML-DSA, calling the scheme directly shows that the tagged digest was signed and
        // not the message.
        EXPECT_TRUE(slh_dsa_verify(set, key.public_key(), digest, envelope->signature));
        EXPECT_FALSE(slh_dsa_verify(set, key.public_key(), kMessage, envelope->signature));
    }
    // Zero-filled inputs are enough here, because this key is wiped before it signs anything.
    SlhDsaSecretKey wiped = SlhDsaSecretKey::generate_with_randomness(
                                SlhDsaParameterSet::Sha2_128f, Bytes(16), Bytes(16), Bytes(16))
                                .value();
    wiped.wipe();
    const auto refused = AgileSignatureEnvelope::sign_slh_dsa(wiped, kMessage);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kSlhDsaKeyWipedError);
}

}  // namespace
}  // namespace bnv

// The MlDsa suite of the signature envelope with signatures from this library's own
// signer: the signer signs SHA3-256("fips204_ml_dsa_verify:" || public_key ||
// message) with an empty context, and the envelope picks the parameter set from
// the public key's length.

#include <gtest/gtest.h>

#include "bnv/crypto_agility.hpp"
#include "bnv/ml_dsa.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto_agility/envelope_verify.hpp"

namespace bnv {
namespace {

// Keys made from fixed seeds sign the envelope digest, and the results are wrapped in envelopes
// that must verify or fail. One group of tests runs for each parameter set and goes through the
// real verifier, starting from an accepted envelope and changing one thing at a time. The last
// test swaps in a counting function that accepts everything, which shows whether a rejection came
// before the signature check was reached.
constexpr std::array kSets{MlDsaParameterSet::MlDsa44, MlDsaParameterSet::MlDsa65,
                           MlDsaParameterSet::MlDsa87};

// The seed is one byte repeated, so the same set and fill give the same key each time. A failure
// is thrown, since a function that returns a value cannot use the ASSERT macros; GoogleTest
// reports the exception as a test failure.
MlDsaSecretKey key_from(MlDsaParameterSet set, std::uint8_t fill) {
    std::array<std::uint8_t, kMlDsaSeedSize> seed{};
    seed.fill(fill);
    auto key = MlDsaSecretKey::generate_with_randomness(set, seed);
    if (!key) throw std::runtime_error(key.error());
    // Without std::move, *key would be an lvalue and the return would ask for a copy of the secret
    // key.
    return std::move(*key);
}

Bytes copy_of(ByteView bytes) { return {bytes.begin(), bytes.end()}; }

// Signs exactly the bytes it is given and adds no tag or hash, so the caller decides between the
// envelope digest and something that must be refused. A refused signature makes value() throw.
Bytes sign_envelope_message(const MlDsaSecretKey& key, ByteView signed_message,
                            ByteView context = {}) {
    return ml_dsa_sign_deterministic(key, signed_message, context).value();
}

// Going through string_view leaves out the terminating zero of the literal, which would otherwise
// become part of the signed bytes.
const Bytes kMessage = [] {
    const std::string_view text = "0xBNV_a:0xBNV_b:10:tx_mock_hash_001";
    return Bytes(text.begin(), text.end());
}();

class MlDsaEnvelope : public testing::TestWithParam<MlDsaParameterSet> {};

INSTANTIATE_TEST_SUITE_P(AllSets, MlDsaEnvelope, testing::ValuesIn(kSets),
                         [](const testing::TestParamInfo<MlDsaParameterSet>& param_info) {
                             // GoogleTest requires each parameter's name to be unique and made of
                             // letters, digits and underscores; the enumerator's underlying value
                             // meets both rules.
                             return "MlDsa" + std::to_string(static_cast<int>(param_info.param));
                         });

TEST_P(MlDsaEnvelope, SignatureOverTaggedDigestVerifies) {
    const MlDsaSecretKey key = key_from(GetParam(), 0x11);
    const Bytes32 digest =
        envelope_digest(QuantumSignatureSuite::MlDsa, key.public_key(), kMessage);
    // Recomputing the digest from its parts pins the tag and the order tag, public key, message.
    // Without this, signer and verifier could share a wrong digest and the checks below would
    // still pass.
    EXPECT_EQ(digest, crypto::sha3_256({crypto::as_bytes("fips204_ml_dsa_verify:"),
                                        key.public_key(), kMessage}));

    const AgileSignatureEnvelope envelope{copy_of(key.public_key()),
                                          sign_envelope_message(key, digest),
                                          QuantumSignatureSuite::MlDsa};
    EXPECT_TRUE(envelope.verify(kMessage));
    // Flipping the lowest bit of the last byte keeps the length the same, so just the content of
    // the message differs.
    Bytes other = kMessage;
    other.back() ^= 1;
    EXPECT_FALSE(envelope.verify(other));
    EXPECT_FALSE(envelope.verify({}));

    // A hedged signature over the same digest verifies as well.
    std::array<std::uint8_t, kMlDsaRandomnessSize> rnd{};
    rnd.fill(0x5A);
    const AgileSignatureEnvelope hedged{copy_of(key.public_key()),
                                        ml_dsa_sign_with_randomness(key, digest, {}, rnd).value(),
                                        QuantumSignatureSuite::MlDsa};
    // The inequality shows that the randomness took effect; otherwise the next check would verify
    // the same signature a second time.
    EXPECT_NE(hedged.signature, envelope.signature);
    EXPECT_TRUE(hedged.verify(kMessage));
}

// Signatures over anything but the MlDsa-tagged digest with an empty context, or
// envelopes whose fields no longer fit together, are false.
TEST_P(MlDsaEnvelope, MismatchedEnvelopesAreFalse) {
    const MlDsaParameterSet set = GetParam();
    const MlDsaSecretKey key = key_from(set, 0x22);
    const MlDsaSecretKey other_key = key_from(set, 0x33);
    const Bytes pk = copy_of(key.public_key());
    const Bytes32 digest = envelope_digest(QuantumSignatureSuite::MlDsa, pk, kMessage);
    const Bytes good = sign_envelope_message(key, digest);
    const Bytes context{'x'};

    Bytes pk_plus_one = pk;
    pk_plus_one.push_back(0);
    Bytes sig_plus_one = good;
    sig_plus_one.push_back(0);
    // Dropping the last byte needs a non-empty signature, which good is, as the signer succeeded.
    const Bytes sig_minus_one(good.begin(), good.end() - 1);
    // A signature of another set's length with the right key length.
    const MlDsaParameterSet other_set =
        set == MlDsaParameterSet::MlDsa44 ? MlDsaParameterSet::MlDsa65 : MlDsaParameterSet::MlDsa44;
    // For MlDsa44 the other set is MlDsa65, and for MlDsa65 and MlDsa87 it is MlDsa44, so the
    // signature length differs from the one that belongs to pk.
    const Bytes other_set_signature = sign_envelope_message(key_from(other_set, 0x22), digest);

    struct Case {
        const char* name;
        Bytes public_key;
        Bytes signature;
        QuantumSignatureSuite suite;
    };
    // Each row differs from the accepted envelope in one respect, and its name says which, so a
    // failure points at the check that let it through.
    const Case cases[] = {
        {"signed over the SLH-DSA-tagged digest", pk,
         sign_envelope_message(key, envelope_digest(QuantumSignatureSuite::SlhDsa, pk, kMessage)),
         QuantumSignatureSuite::MlDsa},
        {"signed over the plain SHA3-256 of the message", pk,
         sign_envelope_message(key, crypto::sha3_256({kMessage})), QuantumSignatureSuite::MlDsa},
        {"signed over the message itself", pk, sign_envelope_message(key, kMessage),
         QuantumSignatureSuite::MlDsa},
        {"signed with a non-empty context", pk, sign_envelope_message(key, digest, context),
         QuantumSignatureSuite::MlDsa},
        {"another key of the same set", copy_of(other_key.public_key()), good,
         QuantumSignatureSuite::MlDsa},
        {"suite changed to SlhDsa", pk, good, QuantumSignatureSuite::SlhDsa},
        {"suite changed to Winternitz", pk, good, QuantumSignatureSuite::Winternitz},
        {"key one byte long: no parameter set", pk_plus_one, good, QuantumSignatureSuite::MlDsa},
        {"signature one byte long", pk, sig_plus_one, QuantumSignatureSuite::MlDsa},
        {"signature one byte short", pk, sig_minus_one, QuantumSignatureSuite::MlDsa},
        {"signature of another set's length", pk, other_set_signature,
         QuantumSignatureSuite::MlDsa},
    };
    // The unchanged envelope must pass first, or the rejections below would prove nothing. The
    // extra parentheses are needed because the preprocessor would split the macro argument at the
    // commas inside the braces.
    ASSERT_TRUE((AgileSignatureEnvelope{pk, good, QuantumSignatureSuite::MlDsa}.verify(kMessage)));
    for (const Case& c : cases) {
        const AgileSignatureEnvelope envelope{c.public_key, c.signature, c.suite};
        EXPECT_FALSE(envelope.verify(kMessage)) << c.name;
    }
}

// A stand-in for the ML-DSA verifier that counts its calls and accepts everything,
// so a false answer can only come from the envelope's own checks.
int g_standard_calls = 0;
// The verifiers are passed as plain function pointers, which cannot carry captured state, so the
// count is kept in a global variable.
bool accept_all(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                std::span<const std::uint8_t>) noexcept {
    ++g_standard_calls;
    return true;
}

TEST(MlDsaEnvelopeLengths, ShortKeyOrSignatureIsFalseBeforeHashing) {
    const MlDsaSecretKey key = key_from(MlDsaParameterSet::MlDsa44, 0x44);
    const Bytes pk = copy_of(key.public_key());
    const Bytes good =
        sign_envelope_message(key, envelope_digest(QuantumSignatureSuite::MlDsa, pk, kMessage));

    struct Case {
        const char* name;
        Bytes public_key;
        Bytes signature;
    };
    const Case cases[] = {
        {"31-byte key", Bytes(pk.begin(), pk.begin() + 31), good},
        {"empty signature", pk, Bytes{}},
        {"63-byte signature", pk, Bytes(good.begin(), good.begin() + 63)},
    };
    // Both slots hold the counting function, so a call through either one would show up in the
    // count.
    const crypto_agility::StandardVerifiers spies{&accept_all, &accept_all};
    for (const Case& c : cases) {
        const AgileSignatureEnvelope envelope{c.public_key, c.signature,
                                              QuantumSignatureSuite::MlDsa};
        EXPECT_FALSE(envelope.verify(kMessage)) << c.name;
        // The count is reset for each row, so a call made for one row cannot be blamed on the
        // next.
        g_standard_calls = 0;
        EXPECT_FALSE(crypto_agility::verify_envelope(envelope, kMessage, spies)) << c.name;
        EXPECT_EQ(g_standard_calls, 0) << c.name;
    }

    // The stand-in is reached once the lengths pass.
    g_standard_calls = 0;
    const AgileSignatureEnvelope full{pk, good, QuantumSignatureSuite::MlDsa};
    // This result comes from the counting function, not from a real check. It shows that the zero
    // counts above were caused by the lengths and not by a function that is never reached.
    EXPECT_TRUE(crypto_agility::verify_envelope(full, kMessage, spies));
    EXPECT_EQ(g_standard_calls, 1);
}

}  // namespace
}  // namespace bnv

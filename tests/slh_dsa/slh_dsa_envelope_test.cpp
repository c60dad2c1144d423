// The SlhDsa suite of the signature envelope with signatures from this library's
// own signer: the signer signs SHA3-256("fips205_slh_dsa_verify:" || public_key ||
// message) with an empty context, and the envelope picks the parameter set from
// the key and signature lengths, trying both hash families of that size.

#include <gtest/gtest.h>

#include <string>

#include "bnv/crypto_agility.hpp"
#include "bnv/slh_dsa.hpp"
#include "crypto/keccak/sha3.hpp"

namespace bnv {
namespace {

// Checks that an envelope verifies only when its signature covers the digest its suite prescribes.
// A signer with a fixed key signs whatever bytes a test hands it and packs the signature with its
// public key and the suite value. The tests then vary what was signed, the message given to
// verify(), or the finished envelope itself. Keys and signatures are deterministic, so a failure
// repeats.
const Bytes kMessage = [] {
    const std::string_view text = "0xBNV_a:0xBNV_b:10:tx_mock_hash_001";
    return Bytes(text.begin(), text.end());
}();

// The key is declared before public_key because members are initialised in that order and
// public_key is copied from the key.
struct Signer {
    SlhDsaSecretKey key;
    Bytes public_key;

    explicit Signer(SlhDsaParameterSet set) : key(make(set)), public_key(copy(key.public_key())) {}

    // The three seeds have different fills, so mixing up their roles would change the key. A
    // failure throws from value() and fails the test.
    static SlhDsaSecretKey make(SlhDsaParameterSet set) {
        const std::size_t n = slh_dsa_sizes(set).n;
        return std::move(SlhDsaSecretKey::generate_with_randomness(set, Bytes(n, 0x21),
                                                                   Bytes(n, 0x43), Bytes(n, 0x65))
                             .value());
    }
    static Bytes copy(ByteView bytes) { return {bytes.begin(), bytes.end()}; }

    // Signs the bytes as they are, adding neither tag nor hash, so a test can pass a wrong digest
    // and still get a valid signature over it.
    AgileSignatureEnvelope envelope_for(ByteView signed_message) const {
        return {public_key, slh_dsa_sign_deterministic(key, signed_message).value(),
                QuantumSignatureSuite::SlhDsa};
    }
};

class SlhDsaEnvelope : public testing::TestWithParam<SlhDsaParameterSet> {};

// The two 128f sets have equal key and signature lengths and differ only in hash family, while
// Sha2_256f adds another size.
INSTANTIATE_TEST_SUITE_P(OneSetPerFamily, SlhDsaEnvelope,
                         testing::Values(SlhDsaParameterSet::Sha2_128f,
                                         SlhDsaParameterSet::Shake_128f,
                                         SlhDsaParameterSet::Sha2_256f),
                         [](const testing::TestParamInfo<SlhDsaParameterSet>& param_info) {
                             // GoogleTest names may not contain dashes, so "SLH-DSA-SHA2-128f"
                             // becomes "SLH_DSA_SHA2_128f".
                             std::string name(slh_dsa_name(param_info.param));
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST_P(SlhDsaEnvelope, SignatureOverTaggedDigestVerifies) {
    const Signer signer(GetParam());
    const Bytes32 digest =
        envelope_digest(QuantumSignatureSuite::SlhDsa, signer.public_key, kMessage);
    // The digest is rebuilt here from its parts; otherwise signer and verifier could agree on a
    // wrong tag or order unnoticed.
    EXPECT_EQ(digest, crypto::sha3_256({crypto::as_bytes("fips205_slh_dsa_verify:"),
                                        signer.public_key, kMessage}));

    const AgileSignatureEnvelope envelope = signer.envelope_for(digest);
    EXPECT_TRUE(envelope.verify(kMessage));
    Bytes other = kMessage;
    // Turns the final '1' into '0', so the text ends in 000: a message of the same length that
    // differs in one bit.
    other.back() ^= 1;
    EXPECT_FALSE(envelope.verify(other));
    EXPECT_FALSE(envelope.verify({}));

    // The same signature under another suite byte is not an SLH-DSA envelope.
    AgileSignatureEnvelope as_ml_dsa = envelope;
    as_ml_dsa.suite = QuantumSignatureSuite::MlDsa;
    EXPECT_FALSE(as_ml_dsa.verify(kMessage));
}

// Signatures over the wrong digest: the other standard suite's tag, the untagged
// digest of the hash-chain suites, and the message itself.
TEST_P(SlhDsaEnvelope, SignatureOverAnotherDigestIsFalse) {
    const Signer signer(GetParam());
    const Bytes32 ml_dsa_digest =
        envelope_digest(QuantumSignatureSuite::MlDsa, signer.public_key, kMessage);
    EXPECT_EQ(ml_dsa_digest, crypto::sha3_256({crypto::as_bytes("fips204_ml_dsa_verify:"),
                                               signer.public_key, kMessage}));
    // Each of these signatures is valid for the bytes that were signed, so only the choice of
    // those bytes can make verify() false.
    EXPECT_FALSE(signer.envelope_for(ml_dsa_digest).verify(kMessage));
    EXPECT_FALSE(signer.envelope_for(crypto::sha3_256({kMessage})).verify(kMessage));
    EXPECT_FALSE(signer.envelope_for(kMessage).verify(kMessage));
}

TEST(SlhDsaEnvelopeLengths, MalformedEnvelopesAreFalse) {
    const Signer signer(SlhDsaParameterSet::Shake_128f);
    const AgileSignatureEnvelope good = signer.envelope_for(
        envelope_digest(QuantumSignatureSuite::SlhDsa, signer.public_key, kMessage));
    // The undamaged envelope must verify first, or the false results below would prove nothing.
    ASSERT_TRUE(good.verify(kMessage));

    struct Case {
        const char* name;
        void (*damage)(AgileSignatureEnvelope&);
    };
    // Most entries break a length. A 48-byte key fits no set with this signature's length, whereas
    // 7856 bytes with a 32-byte key do name a set, so that case must fail in the verification
    // itself. The flipped bit keeps both lengths and lies beyond the 16-byte R at the start of the
    // signature.
    static const Case kCases[] = {
        {"31-byte key", [](AgileSignatureEnvelope& e) { e.public_key.resize(31); }},
        {"33-byte key", [](AgileSignatureEnvelope& e) { e.public_key.push_back(0); }},
        {"48-byte key", [](AgileSignatureEnvelope& e) { e.public_key.resize(48); }},
        {"empty signature", [](AgileSignatureEnvelope& e) { e.signature.clear(); }},
        {"63-byte signature", [](AgileSignatureEnvelope& e) { e.signature.resize(63); }},
        {"one byte short", [](AgileSignatureEnvelope& e) { e.signature.pop_back(); }},
        {"one byte long", [](AgileSignatureEnvelope& e) { e.signature.push_back(0); }},
        {"128s length", [](AgileSignatureEnvelope& e) { e.signature.resize(7856); }},
        {"flipped bit", [](AgileSignatureEnvelope& e) { e.signature[100] ^= 0x02; }},
        {"suite 0", [](AgileSignatureEnvelope& e) { e.suite = QuantumSignatureSuite{0}; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case keeps one damage from hiding another.
        AgileSignatureEnvelope damaged = good;
        c.damage(damaged);
        EXPECT_FALSE(damaged.verify(kMessage));
    }
}

}  // namespace
}  // namespace bnv

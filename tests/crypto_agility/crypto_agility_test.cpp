// The signature envelope: suite dispatch, length checks and tagged digests.

#include "bnv/crypto_agility.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "crypto_agility/envelope_verify.hpp"
#include "support/text_bytes.hpp"
#include "support/vector_file.hpp"

namespace bnv {
namespace {

// Checks signature envelopes along two paths. Hash-chain suites run through envelope.verify() with
// a real key pair, each case altering one valid envelope. Standard suites run through
// verify_envelope() with kRecorders, whose static state shows which verifier was called and with
// what bytes, so a test resets it and sets the accepted digest before the call. The last test
// returns to envelope.verify() for the standard suites. The assertion here pins the suite to one
// byte.
static_assert(sizeof(QuantumSignatureSuite) == 1);

using test::bytes_of;

// Fills all 32 bytes with one value, so a key pair made from it is the same on every run.
Bytes32 seed_of(std::uint8_t value) {
    Bytes32 s;
    s.fill(value);
    return s;
}

TEST(EnvelopeDigest, KnownAnswersAndHashChainDigest) {
    for (const auto& rec :
         test::load_vectors("envelope_digest.txt", {"suite", "public_key", "message", "digest"})) {
        SCOPED_TRACE(rec.where());
        // The vector file stores the suite as a number, so it is cast to the enum before the
        // digest is computed.
        const auto suite = static_cast<QuantumSignatureSuite>(rec.number("suite"));
        EXPECT_EQ(to_hex(envelope_digest(suite, rec.bytes("public_key"), rec.bytes("message"))),
                  rec.text("digest"));
    }
    // For the hash-chain suites the public key does not enter the digest: with a key of 32
    // one-bytes the result is still plain SHA3-256 of the message.
    const Bytes message = bytes_of("pay 5 BNV");
    for (auto suite : {QuantumSignatureSuite::Winternitz, QuantumSignatureSuite::Lms})
        EXPECT_EQ(envelope_digest(suite, Bytes(32, 1), message), sha3_256(message));
}

// Hash-chain suites, through the real entry point.
class HashChainEnvelope : public ::testing::Test {
protected:
    const QuantumKeyPair key = QuantumKeyPair::from_seed(seed_of(0x11));
    const Bytes message = bytes_of("0xBNV_a:0xBNV_b:5:tx");
    // Signs the SHA3-256 digest, since that is what verify() recomputes for hash-chain suites. It
    // builds a new envelope on each call, so a case can damage its copy freely.
    AgileSignatureEnvelope valid() const {
        const QuantumSignature sig = key.sign(sha3_256(message)).value();
        return {Bytes(key.public_key().begin(), key.public_key().end()),
                Bytes(sig.begin(), sig.end()), QuantumSignatureSuite::Winternitz};
    }
};

TEST_F(HashChainEnvelope, SuitesKeysSignaturesAndMessages) {
    // 32 bytes signed as they are, not their digest.
    const Bytes raw32 = bytes_of("0123456789abcdef0123456789abcdef");
    // Passes the 32 text bytes to sign() as if they were already a digest; the table below uses
    // this signature as a wrong one.
    const QuantumSignature raw_sig = key.sign(Digest32View(raw32.data(), 32)).value();

    struct Case {
        const char* name;
        // Takes the envelope and the message by reference, so a case can alter either one or both.
        std::function<void(AgileSignatureEnvelope&, Bytes&)> change;
        bool valid;
    };
    // Relabelling to Lms stays valid because both hash-chain suites sign the same digest. The
    // length cases sit one byte to each side of the exact sizes, 32 for the key and 2144 (67 times
    // 32) for the signature. The single-bit case hits byte 1000, which is byte 8 of the 32-byte
    // piece number 31.
    const Case cases[] = {
        {"as signed", [](auto&, auto&) {}, true},
        {"suite Lms", [](auto& e, auto&) { e.suite = QuantumSignatureSuite::Lms; }, true},
        {"other message", [](auto&, auto& m) { m.back() ^= 1; }, false},
        {"empty message", [](auto&, auto& m) { m.clear(); }, false},
        {"31-byte key", [](auto& e, auto&) { e.public_key.pop_back(); }, false},
        {"33-byte key, first 32 right", [](auto& e, auto&) { e.public_key.push_back(0); }, false},
        {"2143-byte signature", [](auto& e, auto&) { e.signature.pop_back(); }, false},
        {"2145-byte signature", [](auto& e, auto&) { e.signature.push_back(0); }, false},
        {"empty signature", [](auto& e, auto&) { e.signature.clear(); }, false},
        {"one signature bit", [](auto& e, auto&) { e.signature[1000] ^= 4; }, false},
        {"signature over the message bytes, not their digest",
         [&](auto& e, auto& m) {
             // Message and signature are replaced together. verify() hashes the message first, so
             // a signature over the 32 bytes themselves must not match, even though they have the
             // length of a digest.
             m = raw32;
             e.signature.assign(raw_sig.begin(), raw_sig.end());
         },
         false},
        {"suite byte 0", [](auto& e, auto&) { e.suite = static_cast<QuantumSignatureSuite>(0); },
         false},
        {"suite byte 5", [](auto& e, auto&) { e.suite = static_cast<QuantumSignatureSuite>(5); },
         false},
        {"suite SlhDsa", [](auto& e, auto&) { e.suite = QuantumSignatureSuite::SlhDsa; }, false},
        {"suite MlDsa", [](auto& e, auto&) { e.suite = QuantumSignatureSuite::MlDsa; }, false},
    };
    for (const Case& c : cases) {
        // The envelope and message are made anew for each case, so that one change does not carry
        // over into the next.
        AgileSignatureEnvelope envelope = valid();
        Bytes m = message;
        c.change(envelope, m);
        EXPECT_EQ(envelope.verify(m), c.valid) << c.name;
    }
    // The same signature also verifies 32 raw bytes as a message when they are hashed first.
    AgileSignatureEnvelope raw_envelope = valid();
    // The same key and the same 32 bytes as raw_sig, but hashed before signing. This shows that
    // the rejection in the table came from the missing hash and not from the message's length.
    const QuantumSignature hashed_sig = key.sign(sha3_256(raw32)).value();
    raw_envelope.signature.assign(hashed_sig.begin(), hashed_sig.end());
    EXPECT_TRUE(raw_envelope.verify(raw32));
}

// Standard suites, with stand-in verifiers that record what reaches them.
struct Recorder {
    // The state is static because the verifiers are passed as plain function pointers, which have
    // no object to write to. It therefore outlives a test and has to be reset.
    static inline int slh_calls = 0;
    static inline int ml_calls = 0;
    static inline Bytes last_key, last_message, last_signature;
    static inline Bytes accepted_message;  // the one signed message the stand-ins accept

    // Clears the counters and the recorded inputs but leaves accepted_message alone, so a test
    // that expects acceptance must set that itself.
    static void reset() {
        slh_calls = ml_calls = 0;
        last_key.clear();
        last_message.clear();
        last_signature.clear();
    }
    // Copies the three inputs so that they can be compared after the call has returned. Only the
    // message decides the verdict; key and signature are recorded but not judged.
    static bool record(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> msg,
                       std::span<const std::uint8_t> sig) noexcept {
        last_key.assign(pk.begin(), pk.end());
        last_message.assign(msg.begin(), msg.end());
        last_signature.assign(sig.begin(), sig.end());
        return last_message == accepted_message;
    }
    static bool slh(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> msg,
                    std::span<const std::uint8_t> sig) noexcept {
        ++slh_calls;
        return record(pk, msg, sig);
    }
    static bool ml(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> msg,
                   std::span<const std::uint8_t> sig) noexcept {
        ++ml_calls;
        return record(pk, msg, sig);
    }
};

// The SLH-DSA function goes first and the ML-DSA one second. Swapping them would show up in the
// per-suite call counts below.
constexpr crypto_agility::StandardVerifiers kRecorders{&Recorder::slh, &Recorder::ml};

// Turns the fixed-size digest into Bytes, the type of accepted_message.
Bytes digest_bytes(QuantumSignatureSuite suite, ByteView pk, ByteView message) {
    const Bytes32 d = envelope_digest(suite, pk, message);
    return {d.begin(), d.end()};
}

TEST(StandardSuiteEnvelope, EachSuiteGetsItsOwnTaggedDigestKeyAndSignature) {
    const Bytes message = bytes_of("transfer");
    const AgileSignatureEnvelope base{Bytes(1312, 0xA5), Bytes(2420, 0x5A),
                                      QuantumSignatureSuite::MlDsa};
    struct Case {
        QuantumSignatureSuite suite;
        std::string_view tag;
        int slh_calls, ml_calls;
    };
    const Case cases[] = {
        {QuantumSignatureSuite::SlhDsa, kSlhDsaEnvelopeTag, 1, 0},
        {QuantumSignatureSuite::MlDsa, kMlDsaEnvelopeTag, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        AgileSignatureEnvelope envelope = base;
        envelope.suite = c.suite;
        // Without a reset for each suite, the SLH-DSA call of the first case would still be
        // counted in the second.
        Recorder::reset();
        // Builds the hashed input by hand as tag, public key, message, in that order, instead of
        // calling envelope_digest(), so the layout is checked independently of the library's own
        // function.
        Bytes tagged = bytes_of(c.tag);
        tagged.insert(tagged.end(), envelope.public_key.begin(), envelope.public_key.end());
        tagged.insert(tagged.end(), message.begin(), message.end());
        const Bytes32 expected = sha3_256(tagged);
        Recorder::accepted_message.assign(expected.begin(), expected.end());

        EXPECT_TRUE(crypto_agility::verify_envelope(envelope, message, kRecorders));
        EXPECT_EQ(Recorder::slh_calls, c.slh_calls);
        EXPECT_EQ(Recorder::ml_calls, c.ml_calls);
        EXPECT_EQ(Recorder::last_key, envelope.public_key);
        EXPECT_EQ(Recorder::last_signature, envelope.signature);
        // The changed last letter gives another digest, which the recorder refuses. This call
        // comes last because it overwrites the recorded inputs and raises the counters checked
        // above.
        EXPECT_FALSE(crypto_agility::verify_envelope(envelope, bytes_of("transfeR"), kRecorders));
    }
}

TEST(StandardSuiteEnvelope, ShortKeysAndSignaturesNeverReachTheVerifier) {
    const Bytes message = bytes_of("m");
    struct Case {
        std::size_t key_size, signature_size;
        bool reaches_verifier;
    };
    // The minimums are 32 key bytes and 64 signature bytes: 31 with 64 and 32 with 63 each miss by
    // one, while 32 with 64 gets through. They are lower bounds and not exact sizes, as 1312 with
    // 64 also passes.
    const Case cases[] = {
        {31, 2420, false}, {0, 2420, false}, {32, 0, false},   {32, 63, false},
        {32, 64, true},    {31, 64, false},  {1312, 64, true}, {2592, 4627, true},
    };
    for (auto suite : {QuantumSignatureSuite::SlhDsa, QuantumSignatureSuite::MlDsa}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "suite " << static_cast<int>(suite) << ", key "
                                            << c.key_size << ", signature " << c.signature_size);
            const AgileSignatureEnvelope envelope{Bytes(c.key_size, 1), Bytes(c.signature_size, 2),
                                                  suite};
            Recorder::reset();
            Recorder::accepted_message = digest_bytes(suite, envelope.public_key, message);
            EXPECT_EQ(crypto_agility::verify_envelope(envelope, message, kRecorders),
                      c.reaches_verifier);
            // The count separates an envelope stopped early from one that a verifier saw and
            // refused.
            EXPECT_EQ(Recorder::slh_calls + Recorder::ml_calls, c.reaches_verifier ? 1 : 0);
        }
    }
}

TEST(StandardSuiteEnvelope, DigestOfOneSuiteIsRejectedUnderTheOther) {
    const Bytes message = bytes_of("m");
    const AgileSignatureEnvelope envelope{Bytes(1952, 3), Bytes(3309, 4),
                                          QuantumSignatureSuite::MlDsa};
    // A signer that signed the SLH-DSA-tagged digest but labelled it ML-DSA.
    Recorder::reset();
    Recorder::accepted_message =
        digest_bytes(QuantumSignatureSuite::SlhDsa, envelope.public_key, message);
    EXPECT_FALSE(crypto_agility::verify_envelope(envelope, message, kRecorders));
    // One call proves that the lengths were accepted and that the rejection came from the digest,
    // which carries the ML-DSA tag and so differs from the accepted one.
    EXPECT_EQ(Recorder::ml_calls, 1);
    EXPECT_NE(Recorder::last_message, Recorder::accepted_message);
}

TEST(StandardSuiteEnvelope, HashChainSuitesNeverCallTheStandardVerifiers) {
    for (auto suite : {QuantumSignatureSuite::Winternitz, QuantumSignatureSuite::Lms}) {
        Recorder::reset();
        // These are the exact hash-chain sizes, so length is not the reason for the rejection.
        // They also exceed the standard suites' minimums, so a wrong dispatch would reach a
        // recorder and be counted.
        const AgileSignatureEnvelope envelope{Bytes(32, 1), Bytes(2144, 2), suite};
        EXPECT_FALSE(crypto_agility::verify_envelope(envelope, bytes_of("m"), kRecorders));
        EXPECT_EQ(Recorder::slh_calls + Recorder::ml_calls, 0);
    }
}

// Through the library's own FIPS 204 / FIPS 205 entry points: bytes of a standard
// key and signature size that no signer made are false. Valid envelopes of these
// suites are made with the schemes' signers in their own tests.
TEST(StandardSuiteEnvelope, UnsignedBytesOfStandardSizesAreRejected) {
    const Bytes message = bytes_of("m");
    // For each standard these are the sizes of its smallest and largest parameter sets: ML-DSA-44
    // and ML-DSA-87, then SLH-DSA-128s and SLH-DSA-256f.
    const AgileSignatureEnvelope envelopes[] = {
        {Bytes(1312, 7), Bytes(2420, 8), QuantumSignatureSuite::MlDsa},
        {Bytes(2592, 7), Bytes(4627, 8), QuantumSignatureSuite::MlDsa},
        {Bytes(32, 7), Bytes(7856, 8), QuantumSignatureSuite::SlhDsa},
        {Bytes(64, 7), Bytes(49856, 8), QuantumSignatureSuite::SlhDsa},
    };
    for (const auto& e : envelopes) EXPECT_FALSE(e.verify(message)) << e.public_key.size();
}

}  // namespace
}  // namespace bnv

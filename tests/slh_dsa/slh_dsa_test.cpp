// SLH-DSA (FIPS 205): known answers for key generation, signing and verification
// in all twelve parameter sets, rejection of tampered or malformed input, the
// signing API's contracts, and the signature envelope's entry point.
//
// Signing a small ("s") set costs about a second under the sanitizers, so each
// small set signs once (its deterministic NIST vector) and the round-trip and
// API tests sign with fast sets.

#include "bnv/slh_dsa.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/keccak/keccak_lanes.hpp"
#include "crypto/keccak/keccak_p1600.hpp"
#include "crypto/sha2/sha2_lane_kernels.hpp"
#include "crypto_agility/pq_signature_entry.hpp"
#include "support/backends.hpp"
#include "support/text_bytes.hpp"
#include "support/vector_file.hpp"

namespace bnv {
namespace {

using test::load_vectors;
using test::VectorRecord;

SlhDsaParameterSet set_of(const VectorRecord& rec) {
    const auto set = slh_dsa_from_name(rec.section);
    if (!set) ADD_FAILURE() << rec.where() << ": unknown parameter set";
    return set.value_or(SlhDsaParameterSet::Sha2_128f);
}

// The sets whose hedged and repeated signing the tests run: the fast ones. Every
// small set signs once, its deterministic NIST vector.
bool cheap_to_sign(SlhDsaParameterSet set) {
    switch (set) {
        case SlhDsaParameterSet::Sha2_128f:
        case SlhDsaParameterSet::Shake_128f:
        case SlhDsaParameterSet::Sha2_192f:
        case SlhDsaParameterSet::Shake_192f:
        case SlhDsaParameterSet::Sha2_256f:
        case SlhDsaParameterSet::Shake_256f:
            return true;
        default:
            return false;
    }
}

// NIST sigGen, external/pure: one deterministic and one hedged test per set.
std::vector<VectorRecord> siggen_vectors() {
    return load_vectors("slh_dsa_siggen.txt", {"sk", "pk", "message", "context", "signature"},
                        {"opt_rand"});
}

// noble: 32-byte message, empty context, deterministic; with the key's seeds.
std::vector<VectorRecord> noble_vectors() {
    return load_vectors("slh_dsa_noble.txt",
                        {"sk_seed", "sk_prf", "pk_seed", "pk", "message", "signature"});
}

using test::bytes_of;

Bytes copy_of(ByteView bytes) { return {bytes.begin(), bytes.end()}; }

// A deterministic key from seeds 0x01.., 0x02.., 0x03.. of the set's n bytes.
SlhDsaSecretKey test_key(SlhDsaParameterSet set) {
    const std::size_t n = slh_dsa_sizes(set).n;
    auto key = SlhDsaSecretKey::generate_with_randomness(set, Bytes(n, 0x01), Bytes(n, 0x02),
                                                         Bytes(n, 0x03));
    EXPECT_TRUE(key.has_value());
    return std::move(*key);
}

TEST(SlhDsaKnownAnswers, KeyGenerationFromSeeds) {
    test::for_each_backend(
        {&crypto::keccak_kernels(), &crypto::keccak_lane_kernels(), &crypto::sha2_kernels()}, [&] {
            std::size_t checked = 0;
            for (const auto& rec :
                 load_vectors("slh_dsa_keygen.txt", {"sk_seed", "sk_prf", "pk_seed", "sk", "pk"})) {
                SCOPED_TRACE(rec.where());
                const auto key = SlhDsaSecretKey::generate_with_randomness(
                    set_of(rec), rec.bytes("sk_seed"), rec.bytes("sk_prf"), rec.bytes("pk_seed"));
                ASSERT_TRUE(key.has_value()) << key.error();
                EXPECT_EQ(copy_of(key->public_key()), rec.bytes("pk"));
                EXPECT_EQ(copy_of(key->bytes()), rec.bytes("sk"));
                ++checked;
            }
            EXPECT_EQ(checked, 24u);
        });
}

// The NIST signatures verify with their own context and fail with any other;
// the internal verification, which leaves out the pure variant's domain byte and
// context, rejects them too.
TEST(SlhDsaKnownAnswers, NistSignaturesVerifyUnderTheirContextOnly) {
    test::for_each_backend(
        {&crypto::keccak_kernels(), &crypto::keccak_lane_kernels(), &crypto::sha2_kernels()}, [&] {
            std::size_t checked = 0;
            for (const auto& rec : siggen_vectors()) {
                SCOPED_TRACE(rec.where());
                const SlhDsaParameterSet set = set_of(rec);
                const auto pk = rec.bytes("pk");
                const auto msg = rec.bytes("message");
                const auto sig = rec.bytes("signature");
                auto ctx = rec.bytes("context");
                EXPECT_TRUE(slh_dsa_verify(set, pk, msg, sig, ctx));
                EXPECT_FALSE(slh_dsa_verify_internal(set, pk, msg, sig));
                if (ctx.empty())
                    ctx.push_back(0x00);
                else
                    ctx.pop_back();
                EXPECT_FALSE(slh_dsa_verify(set, pk, msg, sig, ctx));
                ++checked;
            }
            EXPECT_EQ(checked, 24u);
        });
}

// Signs the vector's message and context with its key (deterministically, or
// hedged with its opt_rand) and compares with its signature byte for byte.
void expect_signature_reproduced(const VectorRecord& rec) {
    SCOPED_TRACE(rec.where());
    const auto key = SlhDsaSecretKey::from_bytes(set_of(rec), rec.bytes("sk"));
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(copy_of(key->public_key()), rec.bytes("pk"));
    const auto sig =
        rec.has("opt_rand")
            ? slh_dsa_sign_with_randomness(*key, rec.bytes("message"), rec.bytes("context"),
                                           rec.bytes("opt_rand"))
            : slh_dsa_sign_deterministic(*key, rec.bytes("message"), rec.bytes("context"));
    ASSERT_TRUE(sig.has_value()) << sig.error();
    EXPECT_EQ(*sig, rec.bytes("signature"));
}

// The fast sets reproduce both NIST signatures: the deterministic one
// (opt_rand = PK.seed) and the hedged one (the given randomness).
TEST(SlhDsaKnownAnswers, FastSetsReproduceNistSignatures) {
    test::for_each_backend(
        {&crypto::keccak_kernels(), &crypto::keccak_lane_kernels(), &crypto::sha2_kernels()}, [&] {
            std::size_t signed_count = 0;
            for (const auto& rec : siggen_vectors()) {
                if (!cheap_to_sign(set_of(rec))) continue;
                expect_signature_reproduced(rec);
                ++signed_count;
            }
            EXPECT_EQ(signed_count, 12u);
        });
}

// The small sets reproduce their deterministic NIST signature; hedged signing
// differs from it only in opt_rand, which the fast sets cover.
TEST(SlhDsaKnownAnswers, SmallSetsReproduceDeterministicNistSignatures) {
    test::for_each_backend(
        {&crypto::keccak_kernels(), &crypto::keccak_lane_kernels(), &crypto::sha2_kernels()}, [&] {
            std::size_t signed_count = 0;
            for (const auto& rec : siggen_vectors()) {
                if (cheap_to_sign(set_of(rec)) || rec.has("opt_rand")) continue;
                expect_signature_reproduced(rec);
                ++signed_count;
            }
            EXPECT_EQ(signed_count, 6u);
        });
}

// slh_verify_internal against NIST's verdicts, including signatures one byte
// too long or short. A valid internal signature must fail the pure verification
// with an empty context, which frames the message with 0x00 0x00.
TEST(SlhDsaKnownAnswers, InternalVerificationVerdicts) {
    test::for_each_backend(
        {&crypto::keccak_kernels(), &crypto::keccak_lane_kernels(), &crypto::sha2_kernels()}, [&] {
            std::size_t valid = 0, invalid = 0;
            for (const auto& rec : load_vectors("slh_dsa_sigver_internal.txt",
                                                {"pk", "message", "signature", "valid"})) {
                SCOPED_TRACE(rec.where());
                const SlhDsaParameterSet set = set_of(rec);
                const bool expected = rec.text("valid") == "true";
                const auto pk = rec.bytes("pk");
                const auto msg = rec.bytes("message");
                const auto sig = rec.bytes("signature");
                EXPECT_EQ(slh_dsa_verify_internal(set, pk, msg, sig), expected);
                if (expected) {
                    EXPECT_FALSE(slh_dsa_verify(set, pk, msg, sig, {}));
                }
                (expected ? valid : invalid)++;
            }
            EXPECT_EQ(valid, 12u);
            EXPECT_EQ(invalid, 12u);
        });
}

// Independent fixtures in the envelope's shape (32-byte message, empty context):
// key generation from their seeds, verification, and deterministic signing (the
// fast sets only; the small ones sign in the NIST test above).
TEST(SlhDsaKnownAnswers, NobleEmptyContextSignatures) {
    test::for_each_backend(
        {&crypto::keccak_kernels(), &crypto::keccak_lane_kernels(), &crypto::sha2_kernels()}, [&] {
            for (const auto& rec : noble_vectors()) {
                SCOPED_TRACE(rec.where());
                const SlhDsaParameterSet set = set_of(rec);
                const auto key = SlhDsaSecretKey::generate_with_randomness(
                    set, rec.bytes("sk_seed"), rec.bytes("sk_prf"), rec.bytes("pk_seed"));
                ASSERT_TRUE(key.has_value()) << key.error();
                EXPECT_EQ(copy_of(key->public_key()), rec.bytes("pk"));
                const auto msg = rec.bytes("message");
                const auto expected = rec.bytes("signature");
                EXPECT_TRUE(slh_dsa_verify(set, key->public_key(), msg, expected));
                if (!cheap_to_sign(set)) continue;
                const auto sig = slh_dsa_sign_deterministic(*key, msg);
                ASSERT_TRUE(sig.has_value()) << sig.error();
                EXPECT_EQ(*sig, expected);
            }
        });
}

// Every kind of damage to a valid signature, its key or its inputs is rejected,
// in every parameter set. Bit flips fall in R (byte 0), the first FORS secret
// (byte n), and at a quarter, half, three quarters and the end of the
// signature, which lie in FORS authentication paths and in WOTS+ values and
// authentication paths of the hypertree's lower and upper layers.
TEST(SlhDsaRejects, DamagedSignaturesKeysAndInputs) {
    struct Damage {
        const char* name;
        void (*apply)(Bytes& pk, Bytes& msg, Bytes& sig, Bytes& ctx, std::size_t n);
    };
    static const Damage kDamages[] = {
        {"R", [](Bytes&, Bytes&, Bytes& s, Bytes&, std::size_t) { s[0] ^= 0x01; }},
        {"FORS secret", [](Bytes&, Bytes&, Bytes& s, Bytes&, std::size_t n) { s[n] ^= 0x01; }},
        {"quarter", [](Bytes&, Bytes&, Bytes& s, Bytes&, std::size_t) { s[s.size() / 4] ^= 0x80; }},
        {"half", [](Bytes&, Bytes&, Bytes& s, Bytes&, std::size_t) { s[s.size() / 2] ^= 0x10; }},
        {"three quarters",
         [](Bytes&, Bytes&, Bytes& s, Bytes&, std::size_t) { s[3 * s.size() / 4] ^= 0x01; }},
        {"last byte", [](Bytes&, Bytes&, Bytes& s, Bytes&, std::size_t) { s.back() ^= 0x01; }},
        {"one byte short", [](Bytes&, Bytes&, Bytes& s, Bytes&, std::size_t) { s.pop_back(); }},
        {"one byte long", [](Bytes&, Bytes&, Bytes& s, Bytes&, std::size_t) { s.push_back(0); }},
        {"empty signature", [](Bytes&, Bytes&, Bytes& s, Bytes&, std::size_t) { s.clear(); }},
        {"message", [](Bytes&, Bytes& m, Bytes&, Bytes&, std::size_t) { m.push_back(0); }},
        {"context", [](Bytes&, Bytes&, Bytes&, Bytes& c, std::size_t) { c.push_back(0); }},
        {"PK.seed", [](Bytes& p, Bytes&, Bytes&, Bytes&, std::size_t) { p[0] ^= 0x01; }},
        {"PK.root", [](Bytes& p, Bytes&, Bytes&, Bytes&, std::size_t) { p.back() ^= 0x01; }},
        {"key one byte short", [](Bytes& p, Bytes&, Bytes&, Bytes&, std::size_t) { p.pop_back(); }},
        {"key one byte long",
         [](Bytes& p, Bytes&, Bytes&, Bytes&, std::size_t) { p.push_back(0); }},
    };
    std::size_t sets = 0;
    for (const auto& rec : siggen_vectors()) {
        if (rec.has("opt_rand")) continue;  // one signature per set suffices
        SCOPED_TRACE(rec.where());
        const SlhDsaParameterSet set = set_of(rec);
        const std::size_t n = slh_dsa_sizes(set).n;
        for (const Damage& damage : kDamages) {
            SCOPED_TRACE(damage.name);
            Bytes pk = rec.bytes("pk"), msg = rec.bytes("message");
            Bytes sig = rec.bytes("signature"), ctx = rec.bytes("context");
            damage.apply(pk, msg, sig, ctx, n);
            EXPECT_FALSE(slh_dsa_verify(set, pk, msg, sig, ctx));
        }
        ++sets;
    }
    EXPECT_EQ(sets, 12u);
}

// The same key bytes read under the other hash family of the same size do not
// verify: the family is part of the key's identity, not only its length.
TEST(SlhDsaRejects, OtherFamilyOfTheSameSize) {
    for (const auto& rec : siggen_vectors()) {
        SCOPED_TRACE(rec.where());
        const auto set = static_cast<std::size_t>(set_of(rec));
        const auto twin = kSlhDsaParameterSets[set < 6 ? set + 6 : set - 6];
        EXPECT_FALSE(slh_dsa_verify(twin, rec.bytes("pk"), rec.bytes("message"),
                                    rec.bytes("signature"), rec.bytes("context")));
    }
}

class SlhDsaSigning : public testing::TestWithParam<SlhDsaParameterSet> {};

// Sign and verify round trips for the sets that sign quickly, with contexts of
// 0, 1 and 255 bytes and an empty message.
TEST_P(SlhDsaSigning, RoundTripsDeterministicAndHedged) {
    const SlhDsaParameterSet set = GetParam();
    const auto key = test_key(set);
    const std::size_t n = slh_dsa_sizes(set).n;
    const Bytes message = bytes_of("transfer 10 BNV");
    const Bytes long_context(kSlhDsaMaxContextSize, 0xC7);

    for (const Bytes& ctx : {Bytes{}, Bytes{0x00}, long_context}) {
        const auto sig = slh_dsa_sign_deterministic(key, message, ctx);
        ASSERT_TRUE(sig.has_value()) << sig.error();
        EXPECT_EQ(sig->size(), slh_dsa_sizes(set).signature);
        EXPECT_TRUE(slh_dsa_verify(set, key.public_key(), message, *sig, ctx));
        EXPECT_FALSE(slh_dsa_verify(set, key.public_key(), {}, *sig, ctx));
    }

    const auto det1 = slh_dsa_sign_deterministic(key, {}, {});
    const auto det2 = slh_dsa_sign_deterministic(key, {}, {});
    const auto hedged1 = slh_dsa_sign_with_randomness(key, {}, {}, Bytes(n, 0x11));
    const auto hedged2 = slh_dsa_sign_with_randomness(key, {}, {}, Bytes(n, 0x22));
    ASSERT_TRUE(det1 && det2 && hedged1 && hedged2);
    EXPECT_EQ(*det1, *det2);
    EXPECT_NE(*hedged1, *hedged2);
    EXPECT_NE(*hedged1, *det1);
    EXPECT_TRUE(slh_dsa_verify(set, key.public_key(), {}, *det1, {}));
    EXPECT_TRUE(slh_dsa_verify(set, key.public_key(), {}, *hedged1, {}));
    EXPECT_TRUE(slh_dsa_verify(set, key.public_key(), {}, *hedged2, {}));

    // Deterministic signing is hedged signing with opt_rand = PK.seed, and the
    // internal form signs M' = 0x00 || 0x00 || M for an empty context.
    const auto with_seed = slh_dsa_sign_with_randomness(key, message, {}, Bytes(n, 0x03));
    const auto det = slh_dsa_sign_deterministic(key, message, {});
    Bytes framed = {0x00, 0x00};
    framed.insert(framed.end(), message.begin(), message.end());
    const auto internal = slh_dsa_sign_internal(key, framed, Bytes(n, 0x03));
    ASSERT_TRUE(with_seed && det && internal);
    EXPECT_EQ(*with_seed, *det);
    EXPECT_EQ(*internal, *det);
    EXPECT_TRUE(slh_dsa_verify_internal(set, key.public_key(), framed, *det));
}

INSTANTIATE_TEST_SUITE_P(FastSets, SlhDsaSigning,
                         testing::Values(SlhDsaParameterSet::Sha2_128f,
                                         SlhDsaParameterSet::Shake_128f,
                                         SlhDsaParameterSet::Sha2_256f),
                         [](const auto& param_info) {
                             std::string name(slh_dsa_name(param_info.param));
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST(SlhDsaApi, ArgumentErrors) {
    const SlhDsaParameterSet set = SlhDsaParameterSet::Shake_128f;
    const auto key = test_key(set);

    struct SeedCase {
        std::size_t sk_seed, sk_prf, pk_seed;
    };
    for (const SeedCase c :
         {SeedCase{15, 16, 16}, SeedCase{16, 17, 16}, SeedCase{16, 16, 0}, SeedCase{24, 24, 24}}) {
        const auto r = SlhDsaSecretKey::generate_with_randomness(
            set, Bytes(c.sk_seed, 1), Bytes(c.sk_prf, 2), Bytes(c.pk_seed, 3));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), kSlhDsaSeedLengthError);
    }

    const Bytes too_long_context(kSlhDsaMaxContextSize + 1, 0);
    const auto long_ctx = slh_dsa_sign_deterministic(key, {}, too_long_context);
    ASSERT_FALSE(long_ctx.has_value());
    EXPECT_EQ(long_ctx.error(), kSlhDsaContextLengthError);
    const auto long_ctx_hedged = slh_dsa_sign_with_randomness(key, {}, too_long_context, Bytes(16));
    ASSERT_FALSE(long_ctx_hedged.has_value());
    EXPECT_EQ(long_ctx_hedged.error(), kSlhDsaContextLengthError);

    for (std::size_t size : {0u, 15u, 17u, 32u}) {
        const auto hedged = slh_dsa_sign_with_randomness(key, {}, {}, Bytes(size));
        ASSERT_FALSE(hedged.has_value());
        EXPECT_EQ(hedged.error(), kSlhDsaRandomnessLengthError);
        const auto internal = slh_dsa_sign_internal(key, {}, Bytes(size));
        ASSERT_FALSE(internal.has_value());
        EXPECT_EQ(internal.error(), kSlhDsaRandomnessLengthError);
    }

    for (std::size_t size : {0u, 63u, 65u, 96u}) {
        const auto imported = SlhDsaSecretKey::from_bytes(set, Bytes(size, 7));
        ASSERT_FALSE(imported.has_value());
        EXPECT_EQ(imported.error(), kSlhDsaSecretKeyLengthError);
    }

    // A context over 255 bytes is plain false for the verifier.
    const auto sig = slh_dsa_sign_deterministic(key, {}, {});
    ASSERT_TRUE(sig.has_value());
    EXPECT_FALSE(slh_dsa_verify(set, key.public_key(), {}, *sig, too_long_context));
    // A value outside the enumeration names no set.
    EXPECT_FALSE(
        slh_dsa_verify(static_cast<SlhDsaParameterSet>(12), key.public_key(), {}, *sig, {}));
    EXPECT_FALSE(slh_dsa_from_name("SLH-DSA-SHA2-128").has_value());
    EXPECT_EQ(slh_dsa_from_name("SLH-DSA-SHAKE-256f"), SlhDsaParameterSet::Shake_256f);
}

// The envelope's entry point: the set follows from the key and signature
// lengths, either family of that size is accepted, the context is empty, and
// every other length is false.
// Import recomputes PK.root: a stored key whose root does not follow from its
// SK.seed and PK.seed is refused, whichever of the three was changed, while
// SK.prf, which the root does not depend on, may be anything. Both hash families.
TEST(SlhDsaApi, ImportRefusesAForeignRoot) {
    for (const SlhDsaParameterSet set :
         {SlhDsaParameterSet::Shake_128f, SlhDsaParameterSet::Sha2_192f}) {
        SCOPED_TRACE(std::string(slh_dsa_name(set)));
        const auto key = test_key(set);
        const std::size_t n = slh_dsa_sizes(set).n;
        ASSERT_TRUE(SlhDsaSecretKey::from_bytes(set, key.bytes()).has_value());
        struct Flip {
            const char* part;
            std::size_t offset;
            bool accepted;
        };
        for (const Flip flip :
             {Flip{"SK.seed", 0, false}, Flip{"SK.prf", n, true},
              Flip{"PK.seed", 2 * n + n / 2, false}, Flip{"PK.root", 4 * n - 1, false}}) {
            SCOPED_TRACE(flip.part);
            Bytes encoded = copy_of(key.bytes());
            encoded[flip.offset] ^= 0x01;
            const auto imported = SlhDsaSecretKey::from_bytes(set, encoded);
            ASSERT_EQ(imported.has_value(), flip.accepted);
            if (!flip.accepted) {
                EXPECT_EQ(imported.error(), kSlhDsaSecretKeyRootError);
            }
        }
    }
}

TEST(SlhDsaEnvelopeEntry, ChoosesTheSetByLengthsAndAcceptsBothFamilies) {
    const Bytes digest(32, 0x5A);
    for (const SlhDsaParameterSet set :
         {SlhDsaParameterSet::Sha2_128f, SlhDsaParameterSet::Shake_128f}) {
        SCOPED_TRACE(std::string(slh_dsa_name(set)));
        const auto key = test_key(set);
        const auto sig = slh_dsa_sign_deterministic(key, digest, {});
        ASSERT_TRUE(sig.has_value());
        Bytes other_digest = digest;
        other_digest[31] ^= 1;
        // Twice: the second time the family that accepted the key is tried first,
        // which must not change any answer.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_TRUE(crypto::slh_dsa_verify_empty_context(key.public_key(), digest, *sig));
            EXPECT_FALSE(
                crypto::slh_dsa_verify_empty_context(key.public_key(), other_digest, *sig));
        }

        // A signature with a non-empty context is not an envelope signature.
        const auto with_ctx = slh_dsa_sign_deterministic(key, digest, Bytes{0x01});
        ASSERT_TRUE(with_ctx.has_value());
        EXPECT_FALSE(crypto::slh_dsa_verify_empty_context(key.public_key(), digest, *with_ctx));

        Bytes pk = copy_of(key.public_key());
        pk.push_back(0);
        EXPECT_FALSE(crypto::slh_dsa_verify_empty_context(pk, digest, *sig));
        Bytes short_sig(sig->begin(), sig->end() - 1);
        EXPECT_FALSE(crypto::slh_dsa_verify_empty_context(key.public_key(), digest, short_sig));
    }
    // Lengths of no set: a 48-byte key with a 128-bit signature, and so on.
    EXPECT_FALSE(crypto::slh_dsa_verify_empty_context(Bytes(48), digest, Bytes(17088)));
    EXPECT_FALSE(crypto::slh_dsa_verify_empty_context(Bytes(32), digest, Bytes(16224)));
    EXPECT_FALSE(crypto::slh_dsa_verify_empty_context(Bytes(40), digest, Bytes(7856)));
    EXPECT_FALSE(crypto::slh_dsa_verify_empty_context({}, digest, {}));
}

// The noble fixtures are empty-context signatures of a 32-byte message: exactly
// what the entry point checks, for both families at 128 bits.
TEST(SlhDsaEnvelopeEntry, AcceptsIndependentEmptyContextSignatures) {
    for (const auto& rec : noble_vectors()) {
        SCOPED_TRACE(rec.where());
        auto sig = rec.bytes("signature");
        EXPECT_TRUE(
            crypto::slh_dsa_verify_empty_context(rec.bytes("pk"), rec.bytes("message"), sig));
        sig[sig.size() / 2] ^= 0x04;
        EXPECT_FALSE(
            crypto::slh_dsa_verify_empty_context(rec.bytes("pk"), rec.bytes("message"), sig));
    }
}

}  // namespace
}  // namespace bnv

// NIST ACVP known answers for ML-DSA: key generation, signing (deterministic and
// hedged; pure with a context, internal on M', internal from mu; keys given as seed
// or as encoded secret key) and verification verdicts, all three parameter sets,
// each run once per kernel backend the processor has (portable, AVX2, AVX-512).

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "bnv/ml_dsa.hpp"
#include "crypto/ml_dsa/kernels.hpp"
#include "support/backends.hpp"
#include "support/vector_file.hpp"

namespace bnv {
namespace {

using test::load_vectors;
using test::VectorRecord;

MlDsaParameterSet set_of(const VectorRecord& rec) {
    if (rec.section == "ML-DSA-44") return MlDsaParameterSet::MlDsa44;
    if (rec.section == "ML-DSA-65") return MlDsaParameterSet::MlDsa65;
    EXPECT_EQ(rec.section, "ML-DSA-87");
    return MlDsaParameterSet::MlDsa87;
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed_field(const VectorRecord& rec, std::string_view key) {
    const Bytes bytes = rec.bytes(key);
    std::array<std::uint8_t, N> out{};
    EXPECT_EQ(bytes.size(), N) << key;
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

// The record's key: from its seed through key generation, or imported from its
// encoded secret key.
MlDsaSecretKey key_of(const VectorRecord& rec) {
    auto key = rec.has("seed") ? MlDsaSecretKey::generate_with_randomness(
                                     set_of(rec), fixed_field<kMlDsaSeedSize>(rec, "seed"))
                               : MlDsaSecretKey::from_bytes(set_of(rec), rec.bytes("sk"));
    if (!key) throw std::runtime_error(rec.where() + ": " + key.error());
    return std::move(*key);
}

namespace ml = crypto::ml_dsa;

// Runs each test with every kernel family on the backend of its parameter (or its
// portable table where a family has none), and puts the earlier tables back.
class MlDsaKnownAnswers : public testing::TestWithParam<crypto::Backend> {
protected:
    void SetUp() override {
        if (!ml::ml_dsa_kernels().has(GetParam())) GTEST_SKIP() << "backend not available here";
        m_on = std::make_unique<test::OnBackend>(GetParam());
    }
    void TearDown() override { m_on.reset(); }

private:
    std::unique_ptr<test::OnBackend> m_on;
};

INSTANTIATE_TEST_SUITE_P(Backends, MlDsaKnownAnswers,
                         testing::Values(crypto::Backend::Portable, crypto::Backend::Avx2,
                                         crypto::Backend::Avx512),
                         [](const testing::TestParamInfo<crypto::Backend>& backend) {
                             std::string name(crypto::backend_name(backend.param));
                             std::erase(name, '-');
                             return name;
                         });

TEST_P(MlDsaKnownAnswers, KeyGenerationFromSeed) {
    for (const auto& rec : load_vectors("ml_dsa_keygen.txt", {"seed", "pk", "sk"})) {
        SCOPED_TRACE(rec.where());
        const auto key = MlDsaSecretKey::generate_with_randomness(
            set_of(rec), fixed_field<kMlDsaSeedSize>(rec, "seed"));
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(Bytes(key->public_key().begin(), key->public_key().end()), rec.bytes("pk"));
        EXPECT_EQ(Bytes(key->bytes().begin(), key->bytes().end()), rec.bytes("sk"));

        // Importing the encoded key recomputes the same public key.
        const auto imported = MlDsaSecretKey::from_bytes(set_of(rec), rec.bytes("sk"));
        ASSERT_TRUE(imported) << imported.error();
        EXPECT_EQ(Bytes(imported->public_key().begin(), imported->public_key().end()),
                  rec.bytes("pk"));
    }
}

// Each record is signed through the interface it names, compared byte for byte,
// and then verified through the matching verifier under the key's public key.
TEST_P(MlDsaKnownAnswers, SignatureGeneration) {
    const auto records = load_vectors("ml_dsa_siggen.txt", {"interface", "signature"},
                                      {"seed", "sk", "message", "mu", "context", "rnd"});
    for (const auto& rec : records) {
        SCOPED_TRACE(rec.where());
        const MlDsaSecretKey key = key_of(rec);
        const MlDsaParameterSet set = set_of(rec);
        const auto rnd = rec.has("rnd") ? fixed_field<kMlDsaRandomnessSize>(rec, "rnd")
                                        : std::array<std::uint8_t, kMlDsaRandomnessSize>{};
        const Bytes expected = rec.bytes("signature");
        const std::string& interface = rec.text("interface");

        if (interface == "external") {
            const Bytes message = rec.bytes("message");
            const Bytes context = rec.bytes("context");
            const auto signature = ml_dsa_sign_with_randomness(key, message, context, rnd);
            ASSERT_TRUE(signature) << signature.error();
            EXPECT_EQ(*signature, expected);
            if (!rec.has("rnd")) {
                const auto deterministic = ml_dsa_sign_deterministic(key, message, context);
                ASSERT_TRUE(deterministic);
                EXPECT_EQ(*deterministic, expected);
            }
            EXPECT_TRUE(ml_dsa_verify(set, key.public_key(), message, expected, context));
        } else if (interface == "internal") {
            const Bytes message = rec.bytes("message");
            const auto signature = ml_dsa_sign_internal(key, message, rnd);
            ASSERT_TRUE(signature) << signature.error();
            EXPECT_EQ(*signature, expected);
            EXPECT_TRUE(ml_dsa_verify_internal(set, key.public_key(), message, expected));
        } else {
            ASSERT_EQ(interface, "mu");
            const auto mu = fixed_field<kMlDsaMuSize>(rec, "mu");
            const auto signature = ml_dsa_sign_mu(key, mu, rnd);
            ASSERT_TRUE(signature) << signature.error();
            EXPECT_EQ(*signature, expected);
            EXPECT_TRUE(ml_dsa_verify_mu(set, key.public_key(), mu, expected));
        }
    }
}

// Valid signatures and NIST's modified messages, commitments, responses and hints.
TEST_P(MlDsaKnownAnswers, SignatureVerificationVerdicts) {
    const auto records =
        load_vectors("ml_dsa_sigver.txt", {"interface", "pk", "signature", "valid"},
                     {"message", "mu", "context"});
    for (const auto& rec : records) {
        SCOPED_TRACE(rec.where());
        const MlDsaParameterSet set = set_of(rec);
        const Bytes pk = rec.bytes("pk");
        const Bytes signature = rec.bytes("signature");
        const std::string& interface = rec.text("interface");
        bool verdict = false;
        if (interface == "external") {
            verdict = ml_dsa_verify(set, pk, rec.bytes("message"), signature, rec.bytes("context"));
        } else if (interface == "internal") {
            verdict = ml_dsa_verify_internal(set, pk, rec.bytes("message"), signature);
        } else {
            ASSERT_EQ(interface, "mu");
            verdict = ml_dsa_verify_mu(set, pk, fixed_field<kMlDsaMuSize>(rec, "mu"), signature);
        }
        ASSERT_TRUE(rec.text("valid") == "true" || rec.text("valid") == "false");
        EXPECT_EQ(verdict, rec.text("valid") == "true");
    }
}

}  // namespace
}  // namespace bnv

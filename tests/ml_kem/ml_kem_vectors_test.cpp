// NIST ACVP known answers for ML-KEM (both revisions of encapDecap, with the key
// checks): through the public interface, and through the internal algorithms on
// every backend this processor runs.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <type_traits>

#include "bnv/ml_kem.hpp"
#include "crypto/ml_kem/scheme.hpp"
#include "support/backends.hpp"
#include "support/vector_file.hpp"

namespace bnv {
namespace {

namespace kem = crypto::ml_kem;
using test::load_vectors;
using test::VectorRecord;

// Section headings in the vector files are the public set names. An unknown one throws with the
// record's position, so a mistyped heading fails the test instead of skipping records.
MlKemParameterSet set_of(const VectorRecord& rec) {
    const auto set = ml_kem_from_name(rec.section);
    if (!set) throw std::runtime_error(rec.where() + ": unknown section");
    return *set;
}

// Turns the run-time set into a compile-time type. `fn` gets an empty std::type_identity tag from
// which a templated lambda deduces the scheme, so no Scheme object is built. A value outside the
// three cases would return without calling `fn`; callers pass the result of set_of, which comes
// from a successful name lookup.
template <typename Fn>
void with_scheme(MlKemParameterSet set, Fn&& fn) {
    switch (set) {
        case MlKemParameterSet::MlKem512:
            return fn(std::type_identity<kem::Scheme<kem::MlKem512>>{});
        case MlKemParameterSet::MlKem768:
            return fn(std::type_identity<kem::Scheme<kem::MlKem768>>{});
        case MlKemParameterSet::MlKem1024:
            return fn(std::type_identity<kem::Scheme<kem::MlKem1024>>{});
    }
}

// Converts a run-time length to the fixed extent that the internal algorithms take, throwing on a
// mismatch. The span owns nothing: when `bytes` is a temporary, the result is good only until the
// end of the full expression, so use it directly as a call argument.
template <std::size_t N>
std::span<const std::uint8_t, N> exactly(const Bytes& bytes) {
    if (bytes.size() != N) throw std::runtime_error("field has the wrong length");
    return std::span<const std::uint8_t, N>(bytes.data(), N);
}

Bytes to_bytes(ByteView view) { return Bytes(view.begin(), view.end()); }

// The file is parsed on first use and then shared by the interface test and each backend's test.
// Records are handed out const, so no test can change what another sees.
const std::vector<VectorRecord>& keygen_records() {
    static const auto records = load_vectors("ml_kem_keygen.txt", {"d", "z", "ek", "dk"});
    return records;
}

const std::vector<VectorRecord>& encap_decap_records() {
    // Only `function` is common to all of these records. The second list names fields that depend
    // on the kind of record, which is why readers of the seeds ask has("d") first.
    static const auto records = load_vectors("ml_kem_encap_decap.txt", {"function"},
                                             {"ek", "dk", "d", "z", "m", "c", "k", "valid"});
    return records;
}

// The record's decapsulation key through the public interface: from its seeds or
// imported in expanded form.
MlKemDecapsulationKey key_of(const VectorRecord& rec) {
    // A record with d is taken to carry z as well; one without d must carry the expanded dk.
    auto key = rec.has("d")
                   ? MlKemDecapsulationKey::generate_with_randomness(
                         set_of(rec), exactly<32>(rec.bytes("d")), exactly<32>(rec.bytes("z")))
                   : MlKemDecapsulationKey::from_bytes(set_of(rec), rec.bytes("dk"));
    // Throwing here fails the running test with the record's position, so callers can use the key
    // without checking it.
    if (!key) throw std::runtime_error(rec.where() + ": " + key.error());
    return std::move(*key);
}

TEST(MlKemKnownAnswers, KeyGenerationThroughTheInterface) {
    for (const auto& rec : keygen_records()) {
        SCOPED_TRACE(rec.where());
        const auto key = MlKemDecapsulationKey::generate_with_randomness(
            set_of(rec), exactly<32>(rec.bytes("d")), exactly<32>(rec.bytes("z")));
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(to_bytes(key->encapsulation_key()), rec.bytes("ek"));
        EXPECT_EQ(to_bytes(key->bytes()), rec.bytes("dk"));
        // The public seed form is d followed by z, so the expected value is joined in that order.
        Bytes seed = rec.bytes("d");
        const Bytes z = rec.bytes("z");
        seed.insert(seed.end(), z.begin(), z.end());
        EXPECT_EQ(to_bytes(key->seed()), seed);

        // Importing the known dk must find the same ek inside it, while the seed stays empty
        // because dk does not contain d.
        const auto imported = MlKemDecapsulationKey::from_bytes(set_of(rec), rec.bytes("dk"));
        ASSERT_TRUE(imported) << imported.error();
        EXPECT_EQ(to_bytes(imported->encapsulation_key()), rec.bytes("ek"));
        EXPECT_TRUE(imported->seed().empty());
    }
}

TEST(MlKemKnownAnswers, EncapsulationDecapsulationAndKeyChecksThroughTheInterface) {
    for (const auto& rec : encap_decap_records()) {
        SCOPED_TRACE(rec.where());
        const MlKemParameterSet set = set_of(rec);
        const std::string& function = rec.text("function");
        if (function == "encapsulation") {
            const auto out = ml_kem_encapsulate_with_randomness(set, rec.bytes("ek"),
                                                                exactly<32>(rec.bytes("m")));
            ASSERT_TRUE(out) << out.error();
            EXPECT_EQ(out->ciphertext, rec.bytes("c"));
            EXPECT_EQ(to_bytes(out->shared_secret.view()), rec.bytes("k"));
            // Encapsulation records also carry the matching key, so the known ciphertext is opened
            // again and must give the same k.
            const auto back = ml_kem_decapsulate(key_of(rec), rec.bytes("c"));
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(to_bytes(back->view()), rec.bytes("k"));
        } else if (function == "decapsulation") {
            const auto k = ml_kem_decapsulate(key_of(rec), rec.bytes("c"));
            ASSERT_TRUE(k) << k.error();
            EXPECT_EQ(to_bytes(k->view()), rec.bytes("k"));
        } else if (function == "ek_check") {
            // Only acceptance of ek is tested here and the output is not compared, so any m of the
            // right length would do.
            const auto out = ml_kem_encapsulate_with_randomness(set, rec.bytes("ek"),
                                                                std::array<std::uint8_t, 32>{});
            EXPECT_EQ(out.has_value(), rec.text("valid") == "true");
            if (!out) {
                // The exact error matters: a rejected ek in these records has the right length and
                // must fail on its coefficients.
                EXPECT_EQ(out.error(), kMlKemEncapsulationKeyModulusError);
            }
        } else {
            // The last branch asserts the name, so a function that the test does not know fails
            // instead of passing unchecked.
            ASSERT_EQ(function, "dk_check");
            const auto key = MlKemDecapsulationKey::from_bytes(set, rec.bytes("dk"));
            EXPECT_EQ(key.has_value(), rec.text("valid") == "true");
            if (!key) {
                EXPECT_EQ(key.error(), kMlKemDecapsulationKeyHashError);
            }
        }
    }
}

// The same records on each backend's kernels, through the internal algorithms.
// The other families (Keccak) run the same backend, or their portable tables.
class MlKemBackendKnownAnswers : public ::testing::TestWithParam<crypto::Backend> {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run. m_on is then still null,
        // and the reset in TearDown does nothing.
        if (!kem::ml_kem_kernels().has(GetParam())) GTEST_SKIP() << "backend not available here";
        // The object is held from SetUp to TearDown, so the chosen backend covers the whole test
        // body, hashing included.
        m_on = std::make_unique<test::OnBackend>(GetParam());
    }
    void TearDown() override { m_on.reset(); }
    // The ML-KEM table is picked by the parameter and passed to each call explicitly, so these
    // tests do not depend on which table would be chosen by default.
    const kem::Kernels& kernels() const { return kem::ml_kem_kernels().table(GetParam()); }

private:
    std::unique_ptr<test::OnBackend> m_on;
};

TEST_P(MlKemBackendKnownAnswers, KeyGeneration) {
    for (const auto& rec : keygen_records()) {
        SCOPED_TRACE(rec.where());
        // S is deduced from the tag, and its Params size the arrays below at compile time. A
        // failed ASSERT inside such a lambda leaves only the lambda, so the loop goes on to the
        // next record.
        with_scheme(set_of(rec), [&]<typename S>(std::type_identity<S>) {
            using P = typename S::Params;
            std::array<std::uint8_t, P::ek_bytes> ek;
            std::array<std::uint8_t, P::dk_bytes> dk;
            // generate also hands back the expanded matrix. It has no known answer to compare with
            // here; the decapsulation test checks it by using it.
            typename S::Matrix matrix;
            S::generate(kernels(), exactly<32>(rec.bytes("d")), exactly<32>(rec.bytes("z")), ek, dk,
                        matrix);
            EXPECT_EQ(to_bytes(ek), rec.bytes("ek"));
            EXPECT_EQ(to_bytes(dk), rec.bytes("dk"));
        });
    }
}

TEST_P(MlKemBackendKnownAnswers, EncapsulationDecapsulationAndKeyChecks) {
    for (const auto& rec : encap_decap_records()) {
        SCOPED_TRACE(rec.where());
        with_scheme(set_of(rec), [&]<typename S>(std::type_identity<S>) {
            using P = typename S::Params;
            const std::string& function = rec.text("function");
            std::array<std::uint8_t, 32> k{};
            if (function == "ek_check") {
                // The two check functions take only the encoded key, so these records return
                // before any key or matrix is set up.
                EXPECT_EQ(S::modulus_check(exactly<P::ek_bytes>(rec.bytes("ek"))),
                          rec.text("valid") == "true");
                return;
            }
            if (function == "dk_check") {
                EXPECT_EQ(S::hash_check(exactly<P::dk_bytes>(rec.bytes("dk"))),
                          rec.text("valid") == "true");
                return;
            }
            std::array<std::uint8_t, P::dk_bytes> dk;
            typename S::Matrix matrix;
            // Both branches must leave dk and matrix filled, since the second decapsulation below
            // uses the two together.
            if (rec.has("d")) {
                std::array<std::uint8_t, P::ek_bytes> ek;
                S::generate(kernels(), exactly<32>(rec.bytes("d")), exactly<32>(rec.bytes("z")), ek,
                            dk, matrix);
            } else {
                const Bytes given = rec.bytes("dk");
                ASSERT_EQ(given.size(), dk.size());
                std::copy(given.begin(), given.end(), dk.begin());
                // An imported dk comes without its matrix, so it is expanded from the ek stored at
                // dk_ek_offset. The `template` keyword is needed because the span's type depends
                // on S.
                S::expand(kernels(), std::span(dk).template subspan<P::dk_ek_offset, P::ek_bytes>(),
                          matrix);
            }
            if (function == "encapsulation") {
                std::array<std::uint8_t, P::ct_bytes> c;
                S::encapsulate(kernels(), exactly<P::ek_bytes>(rec.bytes("ek")),
                               exactly<32>(rec.bytes("m")), c, k);
                EXPECT_EQ(to_bytes(c), rec.bytes("c"));
                EXPECT_EQ(to_bytes(k), rec.bytes("k"));
                // k now holds the right answer. Clearing it keeps the next comparison from passing
                // on that leftover if decapsulation wrote nothing.
                k = {};
            }
            // With the matrix expanded during decapsulation, and with the key's own.
            S::decapsulate(kernels(), dk, exactly<P::ct_bytes>(rec.bytes("c")), k);
            EXPECT_EQ(to_bytes(k), rec.bytes("k"));
            k = {};
            // Passing the matrix may change only the work done, not the result, so the same k is
            // expected from both calls.
            S::decapsulate(kernels(), dk, exactly<P::ct_bytes>(rec.bytes("c")), k, &matrix);
            EXPECT_EQ(to_bytes(k), rec.bytes("k"));
        });
    }
}

// All four backends are listed whatever the processor; those it can't run show up as skipped, not
// as absent.
INSTANTIATE_TEST_SUITE_P(Backends, MlKemBackendKnownAnswers,
                         ::testing::Values(crypto::Backend::Portable, crypto::Backend::Avx2,
                                           crypto::Backend::Avx512, crypto::Backend::Avx512Vbmi2),
                         [](const ::testing::TestParamInfo<crypto::Backend>& param) {
                             std::string name(crypto::backend_name(param.param));
                             // GoogleTest parameter names can't contain hyphens, so any in the
                             // backend name are removed.
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace bnv

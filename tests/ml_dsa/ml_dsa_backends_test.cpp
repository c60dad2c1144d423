// Every vector backend of the ML-DSA kernels against the scalar one, on random
// inputs and on inputs at the edges of the stated bounds: the results must agree
// coefficient for coefficient, not merely modulo q.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crypto/ml_dsa/kernels.hpp"

namespace bnv {
namespace {

namespace ml = crypto::ml_dsa;

// The table in use is the widest backend available; each table names its own.
TEST(MlDsaBackendChoice, WidestAvailable) {
    const std::vector<crypto::Backend> all = ml::ml_dsa_kernels().backends();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), crypto::Backend::Portable);
    EXPECT_EQ(ml::kernels().backend, all.front());
    for (const crypto::Backend b : all) EXPECT_EQ(ml::ml_dsa_kernels().table(b).backend, b);
}

class MlDsaBackend : public testing::TestWithParam<crypto::Backend> {
protected:
    void SetUp() override {
        if (!ml::ml_dsa_kernels().has(GetParam())) GTEST_SKIP() << "backend not available here";
    }
    const ml::Kernels& vec() const { return ml::ml_dsa_kernels().table(GetParam()); }
    const ml::Kernels& ref() const { return ml::kScalarKernels; }

    std::mt19937_64 rng{0x6d6c647361};

    ml::Poly random_poly(std::int32_t bound) {
        std::uniform_int_distribution<std::int32_t> any(-(bound - 1), bound - 1);
        ml::Poly p;
        for (auto& x : p.c) x = any(rng);
        return p;
    }

    // Random polynomials with |x| < q, plus the constant extremes +-(q - 1).
    std::vector<ml::Poly> inputs() {
        std::vector<ml::Poly> out;
        ml::Poly high, low;
        high.c.fill(ml::kQ - 1);
        low.c.fill(-(ml::kQ - 1));
        out.push_back(high);
        out.push_back(low);
        for (int i = 0; i < 20; ++i) out.push_back(random_poly(ml::kQ));
        return out;
    }
};

std::string backend_name(const testing::TestParamInfo<crypto::Backend>& info) {
    return std::string(crypto::backend_name(info.param));
}

INSTANTIATE_TEST_SUITE_P(Vector, MlDsaBackend,
                         testing::Values(crypto::Backend::Avx2, crypto::Backend::Avx512),
                         backend_name);

TEST_P(MlDsaBackend, TransformsMatchScalar) {
    for (const ml::Poly& input : inputs()) {
        ml::Poly a = input, b = input;
        ref().ntt(a);
        vec().ntt(b);
        ASSERT_EQ(a.c, b.c) << "ntt";
        // The inverse on a transform's output and on the widest input it accepts.
        ref().inverse_ntt(a);
        vec().inverse_ntt(b);
        ASSERT_EQ(a.c, b.c) << "inverse_ntt";
        a = input;
        b = input;
        ref().inverse_ntt(a);
        vec().inverse_ntt(b);
        ASSERT_EQ(a.c, b.c) << "inverse_ntt of raw input";
    }
}

TEST_P(MlDsaBackend, ProductsMatchScalar) {
    const std::vector<ml::Poly> in = inputs();
    for (std::size_t n = 1; n <= 8; ++n) {
        for (std::size_t start = 0; start + 2 * n <= in.size(); start += 3) {
            const ml::Poly* a = &in[start];
            const ml::Poly* b = &in[start + n];
            ml::Poly want, got;
            ref().multiply_accumulate(want, a, b, n);
            vec().multiply_accumulate(got, a, b, n);
            ASSERT_EQ(want.c, got.c) << "n " << n << " start " << start;
            ref().multiply(want, *a, *b);
            vec().multiply(got, *a, *b);
            ASSERT_EQ(want.c, got.c) << "multiply at " << start;
        }
    }
}

// Byte strings whose top bits make about a third of the groups exceed q, starting
// from several partial counts, with lengths that leave tails of every size.
TEST_P(MlDsaBackend, UniformSamplingMatchesScalar) {
    std::vector<std::uint8_t> bytes(3 * 300 + ml::kSampleReadSlack);
    for (int round = 0; round < 50; ++round) {
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        for (std::size_t g = 2; g < 300; g += 3) bytes[3 * g + 2] |= 0x7F;  // rejected
        const std::size_t start = static_cast<std::size_t>(round) * 5 % 200;
        const std::size_t groups = 100 + static_cast<std::size_t>(round) * 4;
        ml::Poly want{}, got{};
        const std::size_t n_want = ref().sample_uniform(want, start, bytes.data(), groups);
        const std::size_t n_got = vec().sample_uniform(got, start, bytes.data(), groups);
        ASSERT_EQ(n_want, n_got);
        ASSERT_TRUE(
            std::equal(want.c.begin(), want.c.begin() + static_cast<long>(n_want), got.c.begin()));
    }
}

TEST_P(MlDsaBackend, BoundedSamplingMatchesScalar) {
    std::vector<std::uint8_t> bytes(300 + ml::kSampleReadSlack);
    for (const std::int32_t eta : {2, 4}) {
        for (int round = 0; round < 50; ++round) {
            for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
            const std::size_t start = static_cast<std::size_t>(round) * 7 % 150;
            const std::size_t length = 50 + static_cast<std::size_t>(round) * 5;
            ml::Poly want{}, got{};
            const std::size_t n_want = ref().sample_bounded(want, start, bytes.data(), length, eta);
            const std::size_t n_got = vec().sample_bounded(got, start, bytes.data(), length, eta);
            ASSERT_EQ(n_want, n_got) << "eta " << eta;
            ASSERT_TRUE(std::equal(want.c.begin(), want.c.begin() + static_cast<long>(n_want),
                                   got.c.begin()))
                << "eta " << eta;
        }
    }
}

// Unpacking reads exactly its input: the buffer ends right after it, so a vector
// load past the end would be caught by the sanitizers.
TEST_P(MlDsaBackend, UnpackingMatchesScalar) {
    for (const int bits : {10, 18, 20}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::uint8_t> bytes(32 * static_cast<std::size_t>(bits));
            for (auto& b : bytes) b = round == 0 ? 0xFF : static_cast<std::uint8_t>(rng());
            ml::Poly want, got;
            if (bits == 10) {
                ref().unpack_t1(want, bytes.data());
                vec().unpack_t1(got, bytes.data());
            } else {
                ref().unpack_z(want, bytes.data(), bits);
                vec().unpack_z(got, bytes.data(), bits);
            }
            ASSERT_EQ(want.c, got.c) << bits << " bits";
        }
    }
}

// The rounding kernels for both values of gamma2, on random coefficients and on
// every value around the decomposition boundaries (multiples of 2 gamma2 plus or
// minus gamma2, and the wrap at q - 1) that a random input would rarely hit.
TEST_P(MlDsaBackend, RoundingMatchesScalar) {
    for (const std::int32_t gamma2 : {(ml::kQ - 1) / 88, (ml::kQ - 1) / 32}) {
        SCOPED_TRACE(gamma2);
        std::vector<std::int32_t> edges;
        for (std::int32_t m = 0; m <= (ml::kQ - 1) / gamma2 + 1; ++m)
            for (std::int32_t d = -2; d <= 2; ++d) edges.push_back(m * gamma2 + d);
        for (std::int32_t d = 0; d < 4; ++d) edges.push_back(ml::kQ - 1 - d);
        std::vector<ml::Poly> polys = inputs();
        for (std::size_t at = 0; at < edges.size(); at += ml::kN) {
            ml::Poly p = random_poly(ml::kQ);
            for (std::size_t i = 0; i < ml::kN && at + i < edges.size(); ++i)
                p.c[i] = std::min(edges[at + i], ml::kQ - 1) - (i % 2 == 1 ? ml::kQ : 0);
            polys.push_back(p);
        }
        for (std::size_t t = 0; t + 1 < polys.size(); ++t) {
            const ml::Poly& a = polys[t];
            const ml::Poly& b = polys[t + 1];
            ml::Poly w_ref = a, w_vec = a, w1_ref, w1_vec;
            ref().high_bits(w1_ref, w_ref, gamma2);
            vec().high_bits(w1_vec, w_vec, gamma2);
            ASSERT_EQ(w_ref.c, w_vec.c);
            ASSERT_EQ(w1_ref.c, w1_vec.c);

            ml::Poly z_ref, z_vec;
            ref().add_centered(z_ref, a, b);
            vec().add_centered(z_vec, a, b);
            ASSERT_EQ(z_ref.c, z_vec.c);
            for (const std::int32_t bound : {gamma2, ml::kQ / 2, ml::kQ / 2 + 1, 1}) {
                ASSERT_EQ(ref().below(z_ref, bound), vec().below(z_vec, bound)) << bound;
                ASSERT_EQ(ref().below(z_ref, bound), ml::norm_below(z_ref, bound));
            }

            ml::Poly r_ref, r_vec, r0_ref, r0_vec;
            ref().low_bits(r0_ref, r_ref, w_ref, b, gamma2);
            vec().low_bits(r0_vec, r_vec, w_ref, b, gamma2);
            ASSERT_EQ(r_ref.c, r_vec.c);
            ASSERT_EQ(r0_ref.c, r0_vec.c);

            // ct0 small enough that some hints are set and most are not.
            ml::Poly ct0 = random_poly(gamma2 / 4), ct0_vec, h_ref, h_vec;
            ct0.c[0] = -(ml::kQ - 1);
            ct0_vec = ct0;
            const std::int32_t ones_ref = ref().make_hints(h_ref, ct0, r_ref, gamma2);
            const std::int32_t ones_vec = vec().make_hints(h_vec, ct0_vec, r_ref, gamma2);
            ASSERT_EQ(ones_ref, ones_vec);
            ASSERT_EQ(ct0.c, ct0_vec.c);
            ASSERT_EQ(h_ref.c, h_vec.c);

            std::array<std::uint8_t, ml::kN> hint_bytes{};
            for (std::size_t i = 0; i < ml::kN; ++i) hint_bytes[i] = (rng() & 1) != 0;
            ml::Poly u_ref, u_vec;
            ref().use_hints(u_ref, a, hint_bytes.data(), gamma2);
            vec().use_hints(u_vec, a, hint_bytes.data(), gamma2);
            ASSERT_EQ(u_ref.c, u_vec.c);
        }
    }
}

}  // namespace
}  // namespace bnv

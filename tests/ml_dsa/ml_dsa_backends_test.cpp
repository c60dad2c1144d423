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

class MlDsaBackend : public testing::TestWithParam<ml::Backend> {
protected:
    void SetUp() override {
        if (!ml::backend_available(GetParam())) GTEST_SKIP() << "backend not available here";
    }
    const ml::Kernels& vec() const { return ml::kernels_for(GetParam()); }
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

std::string backend_name(const testing::TestParamInfo<ml::Backend>& info) {
    return info.param == ml::Backend::Avx2 ? "Avx2" : "Avx512";
}

INSTANTIATE_TEST_SUITE_P(Vector, MlDsaBackend,
                         testing::Values(ml::Backend::Avx2, ml::Backend::Avx512), backend_name);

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

}  // namespace
}  // namespace bnv

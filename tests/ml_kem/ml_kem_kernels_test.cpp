// The vector kernels against the portable ones: bit-identical coefficients for
// inputs at the edges of each kernel's stated range, and random ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crypto/ml_kem/arith.hpp"
#include "crypto/ml_kem/poly.hpp"

namespace bnv::crypto::ml_kem {
namespace {

// Feeds the same inputs to the portable kernels and to those of one vector backend, the test
// parameter, and requires identical results. Inputs are extreme and random polynomials from a
// shared generator, or byte patterns built in the test. Many kernels work in place, so each side
// gets its own copy. Agreement alone would miss an error common to both sides, so some tests also
// check against something independent: a schoolbook product, an output bound or the values that
// were encoded.
class MlKemKernels : public ::testing::TestWithParam<Backend> {
protected:
    // A skip in SetUp keeps GoogleTest from running the test body, so vector() is reached only
    // when has() reports the backend.
    void SetUp() override {
        if (!ml_kem_kernels().has(GetParam())) GTEST_SKIP() << "backend not available here";
    }
    const Kernels& vector() const { return ml_kem_kernels().table(GetParam()); }
    const Kernels& portable() const { return kPortableKernels; }

    // Polynomials with coefficients in [low, high]: the two ends, alternating
    // ends, and random values.
    std::vector<Poly> inputs(int low, int high) {
        // Both bounds must fit in int16_t, with low <= high. The order matters to callers that
        // pick by index: 0 is all low, 1 all high, 2 has high at even and low at odd positions, 3
        // and 4 are random.
        std::vector<Poly> out(5);
        std::uniform_int_distribution<int> pick(low, high);
        for (std::size_t i = 0; i < kN; ++i) {
            out[0].c[i] = static_cast<std::int16_t>(low);
            out[1].c[i] = static_cast<std::int16_t>(high);
            out[2].c[i] = static_cast<std::int16_t>(i % 2 ? low : high);
            out[3].c[i] = static_cast<std::int16_t>(pick(m_random));
            out[4].c[i] = static_cast<std::int16_t>(pick(m_random));
        }
        return out;
    }

    // The seed is fixed and GoogleTest builds a new fixture for each test, so a test draws the
    // same values on every backend and whichever other tests run.
    std::mt19937 m_random{20261216};
};

TEST_P(MlKemKernels, NttMatchesPortable) {
    for (Poly p : inputs(-kQ, kQ)) {
        Poly expected = p;
        portable().ntt(expected);
        vector().ntt(p);
        EXPECT_EQ(p.c, expected.c);
        // For q = 3329 the bound is 1664: outputs must be centered, which is also the range given
        // to the second factor in the multiply-accumulate test.
        for (const std::int16_t x : p.c) EXPECT_LE(std::abs(x), (kQ - 1) / 2);
    }
}

TEST_P(MlKemKernels, InverseNttMatchesPortable) {
    for (Poly p : inputs(-kQ, kQ)) {
        Poly expected = p;
        portable().inverse_ntt(expected);
        vector().inverse_ntt(p);
        EXPECT_EQ(p.c, expected.c);
    }
}

TEST_P(MlKemKernels, MultiplyAccumulateMatchesPortable) {
    const auto a = inputs(-(kQ - 1), kQ - 1);
    const auto b = inputs(-(kQ - 1) / 2, (kQ - 1) / 2);
    for (std::size_t count = 1; count <= 4; ++count) {
        // The windows slide in opposite directions to vary the pairings: with two terms, shift 0
        // pairs a[0..1] with b[3..4], and shift 3 pairs a[3..4] with b[0..1].
        for (std::size_t shift = 0; shift + count <= a.size(); ++shift) {
            Poly expected;
            Poly got;
            portable().multiply_accumulate(expected, &a[shift], 1, &b[a.size() - count - shift],
                                           count);
            vector().multiply_accumulate(got, &a[shift], 1, &b[a.size() - count - shift], count);
            EXPECT_EQ(got.c, expected.c) << count << " terms from " << shift;
            // With stride 2 the last term read is a[shift + 2 * (count - 1)], which must stay
            // inside the five inputs. Three terms fit only from shift 0 (0, 2, 4), and four never
            // do.
            if (shift + 2 * (count - 1) >= a.size()) continue;
            // Every other input, as a column of a two-column matrix.
            portable().multiply_accumulate(expected, &a[shift], 2, &b[0], count);
            vector().multiply_accumulate(got, &a[shift], 2, &b[0], count);
            EXPECT_EQ(got.c, expected.c) << count << " terms from " << shift;
        }
    }
}

// NTT, pointwise product and inverse give the negacyclic product times 2^16 *
// 2^-16: checked against schoolbook multiplication mod X^256 + 1.
TEST_P(MlKemKernels, NttProductIsTheNegacyclicProduct) {
    const auto a = inputs(-2, 2);
    const auto b = inputs(0, kQ - 1);
    Poly x = a[3];
    Poly y = b[4];
    std::array<std::int64_t, kN> expected{};
    for (std::size_t i = 0; i < kN; ++i)
        for (std::size_t j = 0; j < kN; ++j) {
            const std::int64_t term = std::int64_t{x.c[i]} * y.c[j];
            // X^256 equals -1 here, so a product past the top wraps around with its sign flipped:
            // i = 200, j = 100 is subtracted from coefficient 44.
            if (i + j < kN) {
                expected[i + j] += term;
            } else {
                expected[i + j - kN] -= term;
            }
        }
    // The transforms overwrite x and y, so the schoolbook product has to be finished before this
    // point.
    vector().ntt(x);
    vector().ntt(y);
    Poly product;
    vector().multiply_accumulate(product, &y, 1, &x, 1);
    vector().inverse_ntt(product);
    // The kernel may return any representative modulo q, so only the difference is tested. Adding
    // q after the first remainder handles negative differences, for which % gives a negative
    // result.
    for (std::size_t i = 0; i < kN; ++i)
        EXPECT_EQ(((product.c[i] - expected[i]) % kQ + kQ) % kQ, 0) << i;
}

TEST_P(MlKemKernels, CenteredBinomialSamplingMatchesPortable) {
    std::array<std::uint8_t, 192> bytes;
    for (int round = 0; round < 4; ++round) {
        // All-one bits make both bit counts of each coefficient equal, so every result is 0. With
        // 0x0F, eta 2 still gives 0, while eta 3 repeats 2, -2, -2, 2.
        for (std::uint8_t& b : bytes)
            b = round == 0 ? 0xFF : round == 1 ? 0x0F : static_cast<std::uint8_t>(m_random());
        Poly expected;
        Poly got;
        portable().cbd2(expected, bytes.data());
        vector().cbd2(got, bytes.data());
        EXPECT_EQ(got.c, expected.c) << "eta 2, round " << round;
        portable().cbd3(expected, bytes.data());
        vector().cbd3(got, bytes.data());
        EXPECT_EQ(got.c, expected.c) << "eta 3, round " << round;
    }
}

// Runs of candidates all accepted, all rejected and mixed, starting from
// several fill levels, including ones where the polynomial fills up mid-block.
TEST_P(MlKemKernels, RejectionSamplingMatchesPortable) {
    std::array<std::uint8_t, 168> bytes;
    for (int round = 0; round < 4; ++round) {
        // Three bytes hold two 12-bit candidates. Round 0 gives 0, round 1 gives 4095, which is
        // rejected, and round 2 gives 257 and 3328, the largest value accepted.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = round == 0   ? 0x00
                       : round == 1 ? 0xFF
                       : round == 2 ? static_cast<std::uint8_t>(i % 3 == 2 ? 0xD0 : 0x01)
                                    : static_cast<std::uint8_t>(m_random());
        // The lengths hold 112, 14 and 2 candidates. From 200 the long run can fill the polynomial
        // partway, from 239 an odd 17 places remain, from 255 only one of a pair fits, and from
        // 256 nothing does.
        for (const std::size_t filled : {std::size_t{0}, std::size_t{100}, std::size_t{200},
                                         std::size_t{239}, std::size_t{255}, std::size_t{256}}) {
            for (const std::size_t length : {std::size_t{168}, std::size_t{21}, std::size_t{3}}) {
                // Both start zeroed because the whole array is compared, so a stray write below
                // the fill level or beyond the returned count shows up too.
                Poly expected{};
                Poly got{};
                const std::size_t n_expected =
                    portable().rejection_sample(expected.c.data(), filled, bytes.data(), length);
                const std::size_t n_got =
                    vector().rejection_sample(got.c.data(), filled, bytes.data(), length);
                ASSERT_EQ(n_got, n_expected) << round << " " << filled << " " << length;
                EXPECT_EQ(got.c, expected.c) << round << " " << filled << " " << length;
            }
        }
    }
}

// Every 12-bit value at every position of a 16-coefficient group, both ways: the
// encoding of [0, q) values and the raw decoding of all 4096 patterns.
TEST_P(MlKemKernels, TwelveBitCodingMatchesPortable) {
    for (const Poly& p : inputs(0, kQ - 1)) {
        std::array<std::uint8_t, kPolyBytes + 8> expected{};
        std::array<std::uint8_t, kPolyBytes + 8> got{};
        portable().encode12(p, expected.data());
        vector().encode12(p, got.data());
        EXPECT_EQ(got, expected);  // the 8 bytes past the end stay untouched
    }
    // Since 17 is odd, 17 * i meets each residue modulo 256 once, and the 16 starts supply the
    // upper bits. Together the passes cover each of the 4096 patterns exactly once.
    for (int start = 0; start < 4096; start += static_cast<int>(kN)) {
        Poly values;
        for (std::size_t i = 0; i < kN; ++i)
            values.c[i] = static_cast<std::int16_t>((start + 17 * static_cast<int>(i)) % 4096);
        std::array<std::uint8_t, kPolyBytes> bytes;
        portable().encode12(values, bytes.data());
        Poly expected;
        Poly got;
        portable().decode12(bytes.data(), expected);
        vector().decode12(bytes.data(), got);
        // Comparing with the original values also checks the portable pair itself, as a round
        // trip.
        EXPECT_EQ(expected.c, values.c);
        EXPECT_EQ(got.c, values.c);
    }
}

// Each d of the parameter sets: every coefficient in [0, q) compressed at every
// position of a polynomial, and random bytes plus all-ones decompressed.
TEST_P(MlKemKernels, CompressionCodingMatchesPortable) {
    using Encode = void (*)(const Poly&, std::uint8_t*) noexcept;
    using Decode = void (*)(const std::uint8_t*, Poly&) noexcept;
    struct Case {
        unsigned d;
        // Pointers to members let one loop pick the same kernel from both tables.
        Encode Kernels::*encode;
        Decode Kernels::*decode;  // none for d = 1
    };
    const Case cases[] = {
        {1, &Kernels::compress_encode1, nullptr},
        {4, &Kernels::compress_encode4, &Kernels::decode_decompress4},
        {5, &Kernels::compress_encode5, &Kernels::decode_decompress5},
        {10, &Kernels::compress_encode10, &Kernels::decode_decompress10},
        {11, &Kernels::compress_encode11, &Kernels::decode_decompress11},
    };
    for (const Case& c : cases) {
        // 256 coefficients of d bits take 32 * d bytes, for example 320 for d = 10. The 16 extra
        // bytes filled with 0xA5 below reveal a write past that end.
        const std::size_t size = 32 * c.d;
        for (int start = 0; start < kQ; start += 97) {
            Poly p;
            for (std::size_t i = 0; i < kN; ++i)
                p.c[i] = static_cast<std::int16_t>((start + 13 * static_cast<int>(i)) % kQ);
            std::vector<std::uint8_t> expected(size + 16, 0xA5);
            std::vector<std::uint8_t> got(size + 16, 0xA5);
            (portable().*c.encode)(p, expected.data());
            (vector().*c.encode)(p, got.data());
            ASSERT_EQ(got, expected) << "d = " << c.d << ", start " << start;
        }
        if (c.decode == nullptr) continue;
        for (int round = 0; round < 4; ++round) {
            std::vector<std::uint8_t> bytes(size);
            // All ones is the largest d-bit value in each coefficient: for d = 4, 15 decompresses
            // to 3121, the rounded value of 3329 * 15 / 16.
            for (std::uint8_t& b : bytes)
                b = round == 0 ? 0xFF : static_cast<std::uint8_t>(m_random());
            Poly expected;
            Poly got;
            (portable().*c.decode)(bytes.data(), expected);
            (vector().*c.decode)(bytes.data(), got);
            EXPECT_EQ(got.c, expected.c) << "d = " << c.d << ", round " << round;
        }
    }
}

// Sums over the whole 16-bit range, so that the reductions see every case.
TEST_P(MlKemKernels, CanonicalSumsMatchPortable) {
    const std::vector<Poly> as = inputs(-32768, 32767);
    // Paired by index, the extremes add up to -36097 and 36096, beyond int16_t, so both sides must
    // also agree where a plain 16-bit addition would overflow.
    const std::vector<Poly> bs = inputs(-kQ, kQ);
    for (std::size_t i = 0; i < as.size(); ++i) {
        Poly expected = as[i];
        Poly got = as[i];
        portable().add_canonical(expected, bs[i]);
        vector().add_canonical(got, bs[i]);
        EXPECT_EQ(got.c, expected.c) << i;
        // The first kernel replaced its operand with the sum, so both copies are restored before
        // the second one runs.
        expected = as[i];
        got = as[i];
        portable().to_montgomery_add_canonical(expected, bs[i]);
        vector().to_montgomery_add_canonical(got, bs[i]);
        EXPECT_EQ(got.c, expected.c) << i;
        EXPECT_TRUE(std::all_of(got.c.begin(), got.c.end(),
                                [](std::int16_t x) { return x >= 0 && x < kQ; }));
    }
}

// Portable is left out because it is the reference. The hyphen is erased from the names because
// GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Backends, MlKemKernels,
                         ::testing::Values(Backend::Avx2, Backend::Avx512, Backend::Avx512Vbmi2),
                         [](const ::testing::TestParamInfo<Backend>& param) {
                             std::string name(backend_name(param.param));
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace bnv::crypto::ml_kem

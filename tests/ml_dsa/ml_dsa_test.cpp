// ML-DSA behaviour beyond the published vectors: contexts and their limit, length
// checks, strict hint decoding, the secret-key type, and the arithmetic at the
// edges that random vectors rarely reach.

#include "bnv/ml_dsa.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <type_traits>

#include "crypto/ml_dsa/packing.hpp"
#include "crypto/ml_dsa/poly.hpp"
#include "crypto/ml_dsa/scheme.hpp"
#include "support/text_bytes.hpp"

namespace bnv {
namespace {

namespace ml = crypto::ml_dsa;

// The first group of tests runs for each parameter set through the public interface: a key from a
// fixed seed signs, and verification must accept the result and reject it once one input changes.
// The later tests go below that interface to the hint decoder, the signer template and the
// polynomial arithmetic, where exact edge values can be set up directly. There the expected
// results come from plain definitions written out in the tests, such as division with remainder or
// schoolbook multiplication. Seeds and random generators are fixed, so a failure can be repeated.
constexpr std::array kSets{MlDsaParameterSet::MlDsa44, MlDsaParameterSet::MlDsa65,
                           MlDsaParameterSet::MlDsa87};

// The bytes count up from first, so filled(44) is 44, 45, ..., 75. A start above 224 would wrap
// past 255 to 0, as the values are single bytes.
std::array<std::uint8_t, 32> filled(std::uint8_t first) {
    std::array<std::uint8_t, 32> out{};
    std::iota(out.begin(), out.end(), first);
    return out;
}

// The set's number in its name: 44, 65 or 87.
int number_of(MlDsaParameterSet set) { return std::stoi(std::string(ml_dsa_name(set).substr(7))); }

// The seed starts at the set's number, so repeated calls for one set give the same key, while
// MlDsa44 uses bytes 44 to 75 and MlDsa65 uses 65 to 96.
MlDsaSecretKey make_key(MlDsaParameterSet set) {
    auto key = MlDsaSecretKey::generate_with_randomness(
        set, filled(static_cast<std::uint8_t>(number_of(set))));
    if (!key) throw std::runtime_error(key.error());
    return std::move(*key);
}

using test::bytes_of;

Bytes copy_of(ByteView bytes) { return {bytes.begin(), bytes.end()}; }

class MlDsaPerSet : public testing::TestWithParam<MlDsaParameterSet> {};

INSTANTIATE_TEST_SUITE_P(AllSets, MlDsaPerSet, testing::ValuesIn(kSets),
                         [](const testing::TestParamInfo<MlDsaParameterSet>& param_info) {
                             return "MlDsa" + std::to_string(number_of(param_info.param));
                         });

TEST_P(MlDsaPerSet, SignaturesBindKeyMessageAndContext) {
    const MlDsaParameterSet set = GetParam();
    const MlDsaSecretKey key = make_key(set);
    // This seed holds bytes 200 to 231 and differs from the one make_key uses for each of the
    // three sets.
    const MlDsaSecretKey other_key =
        MlDsaSecretKey::generate_with_randomness(set, filled(200)).value();
    const Bytes message = bytes_of("transfer 10 BNV");
    const Bytes max_context(kMlDsaMaxContextSize, 0xC7);

    // The three lengths are the shortest possible context, one byte, and the longest one allowed.
    for (const Bytes& context : {Bytes{}, Bytes{0x01}, max_context}) {
        SCOPED_TRACE(context.size());
        const auto signature = ml_dsa_sign_with_randomness(key, message, context, filled(9));
        ASSERT_TRUE(signature) << signature.error();
        ASSERT_EQ(signature->size(), ml_dsa_sizes(set).signature);
        EXPECT_TRUE(ml_dsa_verify(set, key.public_key(), message, *signature, context));

        // The message with its last bit flipped ('V' ^ 1 is 'W').
        const Bytes other_message = bytes_of("transfer 10 BNW");
        EXPECT_FALSE(ml_dsa_verify(set, key.public_key(), other_message, *signature, context));
        // A zero byte is appended because it would go unnoticed if contexts were padded rather
        // than bound by length. For the longest context it also takes the length over the limit.
        Bytes other_context = context;
        other_context.push_back(0);
        EXPECT_FALSE(ml_dsa_verify(set, key.public_key(), message, *signature, other_context));
        EXPECT_FALSE(ml_dsa_verify(set, other_key.public_key(), message, *signature, context));
        // A signature stores the challenge hash first, then the response z, then the hints. The
        // first, middle and last bytes therefore touch all three parts.
        for (const std::size_t at :
             {std::size_t{0}, signature->size() / 2, signature->size() - 1}) {
            Bytes flipped = *signature;
            flipped[at] ^= 0x10;
            EXPECT_FALSE(ml_dsa_verify(set, key.public_key(), message, flipped, context)) << at;
        }
    }
}

TEST_P(MlDsaPerSet, DeterministicAndHedgedSigning) {
    const MlDsaParameterSet set = GetParam();
    const MlDsaSecretKey key = make_key(set);
    const Bytes message = bytes_of("block 7");

    const auto first = ml_dsa_sign_deterministic(key, message);
    const auto second = ml_dsa_sign_deterministic(key, message);
    const std::array<std::uint8_t, 32> zeros{};
    const auto zero_rnd = ml_dsa_sign_with_randomness(key, message, {}, zeros);
    ASSERT_TRUE(first && second && zero_rnd);
    EXPECT_EQ(*first, *second);
    // The deterministic form must be the same as signing with 32 zero bytes of randomness.
    EXPECT_EQ(*first, *zero_rnd);

    const auto hedged_a = ml_dsa_sign_with_randomness(key, message, {}, filled(1));
    const auto hedged_b = ml_dsa_sign_with_randomness(key, message, {}, filled(2));
    ASSERT_TRUE(hedged_a && hedged_b);
    // Both signatures cover the same message under the same key, so the difference comes from the
    // randomness alone.
    EXPECT_NE(*hedged_a, *hedged_b);
    EXPECT_NE(*hedged_a, *first);
    EXPECT_TRUE(ml_dsa_verify(set, key.public_key(), message, *hedged_a));
    EXPECT_TRUE(ml_dsa_verify(set, key.public_key(), message, *hedged_b));
}

// The pure form is the internal form on M' = 0 || len(ctx) || ctx || M, and the
// internal form on M' is the mu form on H(H(pk) || M').
TEST_P(MlDsaPerSet, PureInternalAndMuFormsAgree) {
    const MlDsaParameterSet set = GetParam();
    const MlDsaSecretKey key = make_key(set);
    const Bytes message = bytes_of("abc");
    const Bytes context = bytes_of("ctx");
    // For this input the result is eight bytes: 0, 3, then the three bytes of ctx and the three of
    // abc.
    Bytes formatted{0x00, static_cast<std::uint8_t>(context.size())};
    formatted.insert(formatted.end(), context.begin(), context.end());
    formatted.insert(formatted.end(), message.begin(), message.end());

    const auto pure = ml_dsa_sign_with_randomness(key, message, context, filled(5));
    const auto internal = ml_dsa_sign_internal(key, formatted, filled(5));
    ASSERT_TRUE(pure && internal);
    EXPECT_EQ(*pure, *internal);
    EXPECT_TRUE(ml_dsa_verify_internal(set, key.public_key(), formatted, *pure));

    // Hashing the public key gives tr, and hashing tr with the formatted message gives mu.
    // Computing both here, outside the signer, checks its hashing order as well.
    std::array<std::uint8_t, 64> tr{};
    crypto::shake256({key.public_key()}, tr);
    std::array<std::uint8_t, 64> mu{};
    crypto::shake256({tr, formatted}, mu);
    const auto from_mu = ml_dsa_sign_mu(key, mu, filled(5));
    ASSERT_TRUE(from_mu);
    EXPECT_EQ(*from_mu, *pure);
    EXPECT_TRUE(ml_dsa_verify_mu(set, key.public_key(), mu, *pure));
    mu[0] ^= 1;
    // One changed bit in mu must be enough to reject the signature, which shows that verification
    // uses the mu it is given.
    EXPECT_FALSE(ml_dsa_verify_mu(set, key.public_key(), mu, *pure));
}

// A context over 255 bytes cannot be signed, and cannot be verified either: a
// verifier that wrapped its length byte would accept a signature made with an empty
// context over the message ctx || M, since both give M' = 0 || 0 || ctx || M.
TEST_P(MlDsaPerSet, ContextOver255BytesIsRefused) {
    const MlDsaParameterSet set = GetParam();
    const MlDsaSecretKey key = make_key(set);
    const Bytes message = bytes_of("m");
    // 256 is the first length that does not fit in the length byte: cut to eight bits it becomes
    // 0, the same as an empty context.
    const Bytes long_context(256, 0x41);

    const auto refused = ml_dsa_sign_with_randomness(key, message, long_context, filled(3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kMlDsaContextLengthError);
    EXPECT_FALSE(ml_dsa_sign_deterministic(key, message, long_context));

    // This is the 256-byte context followed by the one-byte message, 257 bytes in all, to be
    // signed with an empty context.
    Bytes spliced = long_context;
    spliced.insert(spliced.end(), message.begin(), message.end());
    const auto signature = ml_dsa_sign_deterministic(key, spliced);
    ASSERT_TRUE(signature);
    // The signature has to be valid for the spliced message, so that the refusal below is due to
    // the long context and not to a bad signature.
    ASSERT_TRUE(ml_dsa_verify(set, key.public_key(), spliced, *signature));
    EXPECT_FALSE(ml_dsa_verify(set, key.public_key(), message, *signature, long_context));
}

// Seeds, randomness and mu arrive as spans of run-time length: one byte short or
// over is refused with the input's own error, and a refused mu verifies nothing.
TEST_P(MlDsaPerSet, RunTimeLengthInputsOfTheWrongLengthAreRefused) {
    const MlDsaParameterSet set = GetParam();
    const MlDsaSecretKey key = make_key(set);
    const Bytes message = bytes_of("m");
    const Bytes mu(kMlDsaMuSize, 0x11);
    const auto signature = ml_dsa_sign_mu(key, mu, Bytes(kMlDsaRandomnessSize, 0x22));
    ASSERT_TRUE(signature) << signature.error();
    ASSERT_TRUE(ml_dsa_verify_mu(set, key.public_key(), mu, *signature));

    for (const bool longer : {false, true}) {
        // Gives a buffer one byte away from the right length: for a length of 32 it has 31 bytes,
        // or 33 when longer is set.
        const auto sized = [&](std::size_t right) {
            return Bytes(longer ? right + 1 : right - 1, 0x33);
        };
        SCOPED_TRACE(longer ? "one byte over" : "one byte short");
        const auto seeded = MlDsaSecretKey::generate_with_randomness(set, sized(kMlDsaSeedSize));
        ASSERT_FALSE(seeded);
        EXPECT_EQ(seeded.error(), kMlDsaSeedLengthError);
        const auto hedged =
            ml_dsa_sign_with_randomness(key, message, {}, sized(kMlDsaRandomnessSize));
        ASSERT_FALSE(hedged);
        EXPECT_EQ(hedged.error(), kMlDsaRandomnessLengthError);
        const auto internal = ml_dsa_sign_internal(key, message, sized(kMlDsaRandomnessSize));
        ASSERT_FALSE(internal);
        EXPECT_EQ(internal.error(), kMlDsaRandomnessLengthError);
        // The randomness has its right length here, so the error can be traced to mu alone.
        const auto from_mu = ml_dsa_sign_mu(key, sized(kMlDsaMuSize), Bytes(kMlDsaRandomnessSize));
        ASSERT_FALSE(from_mu);
        EXPECT_EQ(from_mu.error(), kMlDsaMuLengthError);
        // The copy keeps the bytes of the signed mu and changes just its length. A verifier that
        // ignored the length, or read a fixed number of bytes, could otherwise accept the longer
        // one.
        Bytes other_mu(mu);
        if (longer)
            other_mu.push_back(0);
        else
            other_mu.pop_back();
        EXPECT_FALSE(ml_dsa_verify_mu(set, key.public_key(), other_mu, *signature));
    }
    // An empty seed is refused like the other wrong lengths and does not stand for a default seed.
    EXPECT_FALSE(MlDsaSecretKey::generate_with_randomness(set, {}));
}

TEST_P(MlDsaPerSet, KeyAndSignatureLengthsMustMatchTheSet) {
    const MlDsaParameterSet set = GetParam();
    const MlDsaSecretKey key = make_key(set);
    const Bytes message = bytes_of("m");
    const Bytes signature = ml_dsa_sign_deterministic(key, message).value();
    const Bytes pk = copy_of(key.public_key());
    ASSERT_TRUE(ml_dsa_verify(set, pk, message, signature));

    Bytes longer_pk = pk;
    longer_pk.push_back(0);
    Bytes longer_sig = signature;
    longer_sig.push_back(0);
    // The cases below hold views into these buffers, so pk, signature and the two longer copies
    // must stay alive and unchanged until the loop ends.
    const ByteView pk_view = pk;
    const ByteView sig_view = signature;
    struct Case {
        const char* name;
        ByteView public_key;
        ByteView signature;
    };
    const Case cases[] = {
        {"key one byte short", pk_view.first(pk.size() - 1), sig_view},
        {"key one byte long", longer_pk, sig_view},
        {"empty key", {}, sig_view},
        {"signature one byte short", pk_view, sig_view.first(signature.size() - 1)},
        {"signature one byte long", pk_view, longer_sig},
        {"empty signature", pk_view, {}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(ml_dsa_verify(set, c.public_key, message, c.signature)) << c.name;

    // The same bytes under another set's name, and under no set at all.
    for (const MlDsaParameterSet other : kSets)
        if (other != set) {
            EXPECT_FALSE(ml_dsa_verify(other, pk, message, signature));
        }
    EXPECT_FALSE(ml_dsa_verify(static_cast<MlDsaParameterSet>(kMlDsaParameterSets.size()), pk,
                               message, signature));
    // The mapping has to work in the other direction too: the length of the key alone identifies
    // its set.
    EXPECT_EQ(ml_dsa_from_public_key_length(pk.size()), set);
}

// The secret-key type: import checks, moves and wiping.
TEST_P(MlDsaPerSet, SecretKeyImportRejectsCorruptKeys) {
    const MlDsaParameterSet set = GetParam();
    const MlDsaSecretKey key = make_key(set);
    const Bytes encoded(key.bytes().begin(), key.bytes().end());

    // The unmodified encoding must import first; otherwise the rejections below could come from an
    // encoding that was never accepted.
    const auto imported = MlDsaSecretKey::from_bytes(set, encoded);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(copy_of(imported->public_key()), copy_of(key.public_key()));

    // skEncode is rho(32) || K(32) || tr(64) || s1 || s2 || t0, with t0 taking 416
    // bytes for each of the k polynomials (and pkEncode 320 bytes for each t1).
    const std::size_t k = (ml_dsa_sizes(set).public_key - 32) / 320;
    // This is 32 + 32 + 64, the lengths of rho, K and tr, which come before s1.
    const std::size_t s1_offset = 128;
    // Counting back from the end avoids having to know the packed size of s1 and s2, which depends
    // on eta. For ML-DSA-44, k is (1312 - 32) / 320 = 4 and the offset is 2560 - 416 * 4 = 896.
    const std::size_t t0_offset = encoded.size() - 416 * k;
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint8_t value;  // stored at offset
    };
    // In the first row the lowest field decodes to 2 - 7 = -5 when eta is 2, or to 4 - 15 = -11
    // when eta is 4. The other rows flip one bit of the stored byte, so the new value is certain
    // to differ from the old one.
    const Case cases[] = {
        // 0xFF holds fields 7 (eta 2, 3 bits) or 15 (eta 4, 4 bits): coefficient
        // eta - field < -eta.
        {"s1 coefficient below -eta", s1_offset, 0xFF},
        {"tr byte changed", 64, static_cast<std::uint8_t>(encoded[64] ^ 1)},
        {"t0 byte changed", t0_offset, static_cast<std::uint8_t>(encoded[t0_offset] ^ 1)},
        {"rho byte changed", 0, static_cast<std::uint8_t>(encoded[0] ^ 1)},
    };
    for (const Case& c : cases) {
        Bytes corrupt = encoded;
        corrupt[c.offset] = c.value;
        const auto result = MlDsaSecretKey::from_bytes(set, corrupt);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), kMlDsaSecretKeyInvalidError) << c.name;
    }

    Bytes short_key = encoded;
    short_key.pop_back();
    const auto wrong_length = MlDsaSecretKey::from_bytes(set, short_key);
    ASSERT_FALSE(wrong_length);
    // A wrong length has its own error, separate from the one for a key of the right length with
    // bad contents.
    EXPECT_EQ(wrong_length.error(), kMlDsaSecretKeyLengthError);
    for (const MlDsaParameterSet other : kSets)
        if (other != set) {
            EXPECT_FALSE(MlDsaSecretKey::from_bytes(other, encoded));
        }
}

// HintBitUnpack on crafted encodings (ML-DSA-44: omega = 80, k = 4). Indices must
// strictly increase within one polynomial only; counts must not decrease or pass
// omega; unused index bytes must be zero.
TEST(MlDsaHintDecoding, StrictEncodingOnly) {
    using Scheme = ml::Scheme<ml::MlDsa44>;
    constexpr std::size_t kOmega = ml::MlDsa44::omega;
    using Encoded = std::array<std::uint8_t, kOmega + 4>;
    // The index bytes fill the array from the front and the four counts go after position 80; what
    // is left between them stays zero. A count is a running total, so {1, 3, 3, 3} gives one index
    // to polynomial 0, two to polynomial 1 and none to the rest. At most 80 indices may be passed.
    auto encode = [](std::initializer_list<std::uint8_t> indices,
                     std::array<std::uint8_t, 4> counts) {
        Encoded e{};
        std::copy(indices.begin(), indices.end(), e.begin());
        std::copy(counts.begin(), counts.end(), e.begin() + kOmega);
        return e;
    };
    Encoded full{};
    // Each polynomial receives the 20 indices 0, 12, ..., 228, starting again at 0 when i reaches
    // 20, 40 and 60. With the counts 20, 40, 60 and 80 set below, all index slots are in use.
    for (std::size_t i = 0; i < kOmega; ++i) full[i] = static_cast<std::uint8_t>(i % 20 * 12);
    for (std::size_t i = 0; i < 4; ++i) full[kOmega + i] = static_cast<std::uint8_t>(20 * (i + 1));
    Encoded padded = encode({3, 7}, {2, 2, 2, 2});
    // With two indices in use, slot 79 is the unused byte furthest from them, which catches a zero
    // check that stops early.
    padded[kOmega - 1] = 1;

    struct Case {
        const char* name;
        Encoded encoded;
        bool valid;
    };
    // The valid rows sit right beside the invalid ones. Indices 5, 2 are allowed when the counts
    // put them in different polynomials, while 7, 3 inside one polynomial are not; a total of 80
    // is allowed and 81 is not.
    const Case cases[] = {
        {"no hints", encode({}, {0, 0, 0, 0}), true},
        {"two in the first polynomial", encode({3, 7}, {2, 2, 2, 2}), true},
        {"restart in the next polynomial", encode({5, 2}, {1, 2, 2, 2}), true},
        {"exactly omega ones", full, true},
        {"indices decrease", encode({7, 3}, {2, 2, 2, 2}), false},
        {"index repeated", encode({3, 3}, {2, 2, 2, 2}), false},
        {"count decreases", encode({3, 7}, {2, 1, 2, 2}), false},
        {"count beyond omega", encode({}, {0, 0, 0, kOmega + 1}), false},
        {"count 255", encode({}, {255, 255, 255, 255}), false},
        {"unused index byte set", encode({3, 7, 9}, {2, 2, 2, 2}), false},
        {"last unused index byte set", padded, false},
    };
    for (const Case& c : cases) {
        Scheme::Hints hints{};
        EXPECT_EQ(Scheme::decode_hints(c.encoded, hints), c.valid) << c.name;
    }

    Scheme::Hints hints{};
    // Index 5 belongs to polynomial 0, and indices 2 and 255 to polynomial 1. 255 is the highest
    // coefficient position, so it tests the top of the range.
    ASSERT_TRUE(Scheme::decode_hints(encode({5, 2, 255}, {1, 3, 3, 3}), hints));
    EXPECT_TRUE(hints[0][5] && hints[1][2] && hints[1][255]);
    // The count shows that polynomial 1 received no hint beyond the two that were encoded.
    EXPECT_EQ(std::count(hints[1].begin(), hints[1].end(), true), 2);
}

// Re-encodings of a genuine signature that keep the same set of hints: a lenient
// decoder would accept them, so only the strict decoding rejects them.
TEST(MlDsaHintDecoding, VerifierRejectsNonCanonicalHintsOfValidSignature) {
    using P = ml::MlDsa44;
    const MlDsaSecretKey key = make_key(MlDsaParameterSet::MlDsa44);
    const Bytes pk = copy_of(key.public_key());

    // A signature with a polynomial holding at least two hints and a spare slot.
    Bytes message = bytes_of("hint search 0");
    Bytes signature;
    std::size_t poly = 0;
    std::size_t begin = 0;
    // Candidates differ in the last message byte alone. Signing is deterministic, so the search
    // settles on the same signature in each run.
    for (std::uint8_t attempt = 0; signature.empty(); ++attempt) {
        message.back() = attempt;
        const Bytes candidate = ml_dsa_sign_deterministic(key, message).value();
        const std::uint8_t* counts = candidate.data() + P::sig_hint_offset + P::omega;
        // At least one index slot must be free, both for the stray padding byte and for the
        // repeated index, which lengthens the list by one.
        if (counts[P::k - 1] >= P::omega) continue;
        std::size_t previous = 0;
        for (std::size_t i = 0; i < P::k; ++i) {
            // The counts are running totals, so the number of hints in polynomial i is counts[i] -
            // previous. With counts 1, 1, 4, 6 the first two polynomials hold one and none, and
            // the third is chosen with begin = 1.
            if (counts[i] >= previous + 2) {
                signature = candidate;
                poly = i;
                begin = previous;
                break;
            }
            previous = counts[i];
        }
    }
    ASSERT_TRUE(ml_dsa_verify(MlDsaParameterSet::MlDsa44, pk, message, signature));
    std::uint8_t* const hint = signature.data() + P::sig_hint_offset;
    std::uint8_t* const counts = hint + P::omega;
    // The last running total is the number of index slots in use, and the search made sure that it
    // is below omega.
    const std::size_t used = counts[P::k - 1];

    Bytes swapped = signature;
    // Both slots belong to the chosen polynomial, whose indices increase strictly, so swapping
    // them keeps the same set but breaks the order.
    std::swap(swapped[P::sig_hint_offset + begin], swapped[P::sig_hint_offset + begin + 1]);
    Bytes padded = signature;
    // The last index slot is unused here because used is below omega, so this byte belongs to no
    // polynomial.
    padded[P::sig_hint_offset + P::omega - 1] = 1;
    // The first index of the polynomial written twice, every later count one higher.
    Bytes repeated = signature;
    std::uint8_t* const r = repeated.data() + P::sig_hint_offset;
    // The slots from begin to used move up by one while the old value at begin stays in place.
    // With begin 0 and used 3, indices 3, 7, 9 become 3, 3, 7, 9. The source is the untouched
    // signature, so no value is overwritten before it is read.
    std::copy_backward(hint + begin, hint + used, r + used + 1);
    // Raising the counts from the chosen polynomial onwards keeps later indices assigned to their
    // own polynomials. The last count becomes used + 1, at most omega, so the repeated index is
    // the sole reason for rejection.
    for (std::size_t i = poly; i < P::k; ++i) ++r[P::omega + i];

    for (const auto& [name, bytes] :
         {std::pair{"indices swapped", swapped}, std::pair{"padding byte set", padded},
          std::pair{"index written twice", repeated}}) {
        EXPECT_NE(bytes, signature) << name;
        EXPECT_FALSE(ml_dsa_verify(MlDsaParameterSet::MlDsa44, pk, message, bytes)) << name;
    }
}

// No honest signature has ||z|| >= gamma1 - beta, so the verifier's norm test is
// tested with a signer whose bound is raised to gamma1: its signatures are exactly
// right apart from z, and the verifier must accept them exactly when z is in bound.
TEST(MlDsaResponseBound, VerifierRejectsResponsesAtOrAboveTheBound) {
    using P = ml::MlDsa44;
    using S = ml::Scheme<P>;
    // For ML-DSA-44 this is 131072 - 78 = 130994, and the comparison is strict: 130993 is in
    // bound, 130994 is not.
    constexpr std::int32_t kBound = P::gamma1 - P::beta;
    const MlDsaSecretKey key = make_key(MlDsaParameterSet::MlDsa44);
    // The constructor of a fixed-length span does not check a run-time length, so the count passed
    // here must match the template argument.
    const auto sk =
        std::span<const std::uint8_t, P::secret_key_bytes>(key.bytes().data(), P::secret_key_bytes);
    const auto tr = sk.subspan<P::sk_tr_offset, ml::kTrBytes>();

    int over = 0;
    int under = 0;
    // The loop stops once both outcomes have been seen, or after 64 messages; the two checks after
    // it fail if one outcome is missing.
    for (std::uint8_t attempt = 0; attempt < 64 && (over == 0 || under == 0); ++attempt) {
        const std::array<std::uint8_t, 1> message{attempt};
        std::array<std::uint8_t, ml::kMuBytes> mu{};
        S::message_representative(tr, {message}, mu);
        Bytes signature(P::signature_bytes);
        // The template argument is the bound the signer applies to z. Raising it lets through
        // responses that normal signing would reject and retry.
        S::sign<P::gamma1>(
            sk, mu, filled(attempt),
            std::span<std::uint8_t, P::signature_bytes>(signature.data(), P::signature_bytes));
        std::int32_t largest = 0;
        for (std::size_t r = 0; r < P::l; ++r) {
            ml::Poly z;
            ml::unpack_offset<P::z_bits, P::gamma1>(
                z, ByteView(signature).subspan(P::sig_z_offset + r * P::poly_z_bytes,
                                               P::poly_z_bytes));
            // The largest absolute value over all l polynomials is the norm the verifier has to
            // judge, computed here from the packed bytes without the verifier's own norm test.
            for (const std::int32_t x : z.c) largest = std::max(largest, std::abs(x));
        }
        const bool in_bound = largest < kBound;
        // The answer must equal in_bound, so the test fails both when a large response is accepted
        // and when a small one is refused.
        EXPECT_EQ(ml_dsa_verify_mu(MlDsaParameterSet::MlDsa44, key.public_key(), mu, signature),
                  in_bound)
            << "largest |z| " << largest;
        // The conditional yields one of the two variables itself, not a copy, so the increment
        // reaches the right counter.
        ++(in_bound ? under : over);
    }
    EXPECT_GT(over, 0) << "no signature reached the bound";
    EXPECT_GT(under, 0) << "no signature stayed below the bound";
}

// Decompose (FIPS 204 Algorithm 36) without division, checked against its
// definition for every r in [0, q).
template <std::int32_t Gamma2>
void check_decompose_everywhere() {
    constexpr std::int32_t alpha = 2 * Gamma2;
    std::int32_t mismatches = 0;
    for (std::int32_t r = 0; r < ml::kQ; ++r) {
        // The remainder starts in [0, alpha) and is moved into (-Gamma2, Gamma2]. With Gamma2
        // 95232 and r = 190463, the remainder exceeds Gamma2, so low becomes -1 and high becomes
        // 1.
        std::int32_t low = r % alpha;
        if (low > Gamma2) low -= alpha;
        std::int32_t high = (r - low) / alpha;
        // The top of the range wraps to high value 0. With Gamma2 95232 and r = q - 1 = 8380416,
        // plain division gives high 44 and low 0; the rule turns these into 0 and -1, which still
        // stand for r modulo q.
        if (r - low == ml::kQ - 1) {
            high = 0;
            low -= 1;
        }
        const ml::Split s = ml::decompose<Gamma2>(r);
        if (s.high != high || s.low != low) {
            // The first three mismatches are reported one by one and the rest are just counted,
            // since a systematic error could otherwise print millions of lines.
            if (++mismatches <= 3) ADD_FAILURE() << "gamma2 " << Gamma2 << " r " << r;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(MlDsaArithmetic, DecomposeMatchesDefinitionForEveryValue) {
    check_decompose_everywhere<ml::MlDsa44::gamma2>();
    // ML-DSA-87 has the same gamma2 as ML-DSA-65, so these two calls cover the three sets.
    check_decompose_everywhere<ml::MlDsa65::gamma2>();
}

TEST(MlDsaArithmetic, Power2RoundAndCenteringForEveryValue) {
    std::int32_t mismatches = 0;
    for (std::int32_t r = 0; r < ml::kQ; ++r) {
        std::int32_t low = r % (1 << ml::kD);
        // Low ends up in (-4096, 4096] with kD = 13. For r = 4097 it is 4097 - 8192 = -4095, and
        // high is 1; r = 4096 stays at low 4096 and high 0.
        if (low > (1 << (ml::kD - 1))) low -= 1 << ml::kD;
        const ml::Split s = ml::power2round(r);
        // The representative nearest zero: 4190208 is (q - 1) / 2 and stays, while 4190209 becomes
        // -4190208.
        const std::int32_t centered = r > (ml::kQ - 1) / 2 ? r - ml::kQ : r;
        // The difference r - low is a multiple of 2^kD, so the shift divides without loss.
        // Centering is tried on r and on r - q, as both name the same residue and must give the
        // same answer.
        if (s.low != low || s.high != (r - low) >> ml::kD || ml::centered(r) != centered ||
            ml::centered(r - ml::kQ) != centered)
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

// UseHint(MakeHint(z, r), r) = HighBits(r + z) for |z| <= gamma2 (FIPS 204,
// section 7.4), including the wrap of the top high value to 0.
template <std::int32_t Gamma2>
void check_hint_round_trip() {
    // The offsets are both ends of the allowed range, their inner neighbours, and the values
    // around zero, where a hint is most likely to be wrong by one.
    const std::int32_t zs[] = {-Gamma2, -Gamma2 + 1, -1, 0, 1, Gamma2 - 1, Gamma2};
    std::int32_t mismatches = 0;
    // The step keeps the run short: it visits 137384 values of r with seven offsets each, spread
    // over the whole range.
    for (std::int32_t r = 0; r < ml::kQ; r += 61) {
        for (const std::int32_t z : zs) {
            const std::int32_t hint = ml::make_hint<Gamma2>(z, r);
            // The sum r + z can be negative or reach q, while decompose is used on [0, q), so it
            // is reduced first. This is also where the wrap comes in: r = q - 1 with z = 1 becomes
            // 0.
            const std::int32_t expected = ml::decompose<Gamma2>(ml::freeze(r + z)).high;
            if (ml::use_hint<Gamma2>(hint != 0, r) != expected) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(MlDsaArithmetic, HintRecoversHighBits) {
    check_hint_round_trip<ml::MlDsa44::gamma2>();
    check_hint_round_trip<ml::MlDsa65::gamma2>();
}

// The norm test at its bound: gamma1 - beta itself is rejected, on either sign.
TEST(MlDsaArithmetic, NormBoundIsExclusive) {
    // For ML-DSA-65 this is 524288 - 196 = 524092, so 524091 passes on either sign and 524092
    // fails.
    constexpr std::int32_t bound = ml::MlDsa65::gamma1 - ml::MlDsa65::beta;
    for (const auto& [value, below] :
         {std::pair{bound - 1, true}, std::pair{-(bound - 1), true}, std::pair{bound, false},
          std::pair{-bound, false}, std::pair{ml::kQ / 2, false}}) {
        ml::Poly p{};
        // The other coefficients are zero, so the answer depends on this one alone, and a test
        // that skipped its position would be noticed.
        p.c[137] = value;
        EXPECT_EQ(ml::norm_below(p, bound), below) << value;
    }
}

// NTT multiplication against schoolbook multiplication in Z_q[X]/(X^256 + 1), with
// coefficients at +-(q - 1), where the lazy reductions come closest to overflow.
TEST(MlDsaArithmetic, NttProductMatchesSchoolbook) {
    // A fixed seed gives the same polynomials each time, so a failing coefficient can be found
    // again.
    std::mt19937 rng(2024);
    std::uniform_int_distribution<std::int32_t> any(-(ml::kQ - 1), ml::kQ - 1);
    ml::Poly high{}, low{}, random_a{}, random_b{};
    high.c.fill(ml::kQ - 1);
    low.c.fill(-(ml::kQ - 1));
    for (auto& x : random_a.c) x = any(rng);
    for (auto& x : random_b.c) x = any(rng);

    for (const auto& [a, b] : {std::pair{high, high}, std::pair{high, low}, std::pair{low, low},
                               std::pair{random_a, random_b}, std::pair{high, random_b}}) {
        std::array<std::int64_t, ml::kN> expected{};
        for (std::size_t i = 0; i < ml::kN; ++i) {
            for (std::size_t j = 0; j < ml::kN; ++j) {
                // The factor is widened before multiplying because a product can reach (q - 1)^2,
                // about 7 * 10^13, far beyond 32 bits. Reducing each product keeps a sum of 256 of
                // them below 256 * q in absolute value.
                const std::int64_t product = std::int64_t{a.c[i]} * b.c[j] % ml::kQ;
                // X^256 equals -1 in this ring, so terms of degree 256 and above come back with
                // the opposite sign: i = 200 and j = 100 give degree 300, which is subtracted at
                // position 44.
                if (i + j < ml::kN)
                    expected[i + j] += product;
                else
                    expected[i + j - ml::kN] -= product;
            }
        }
        ml::Poly a_hat = a, b_hat = b, product{};
        ml::ntt(a_hat);
        ml::ntt(b_hat);
        // The transformed coefficients must lie strictly between -q and q before they are
        // multiplied; checking here separates a transform that grew too large from a wrong
        // product.
        for (std::size_t i = 0; i < ml::kN; ++i) {
            ASSERT_LT(std::abs(a_hat.c[i]), ml::kQ);
            ASSERT_LT(std::abs(b_hat.c[i]), ml::kQ);
        }
        // Multiplication is coefficient by coefficient in the transformed domain. No factor is
        // corrected afterwards, so any scaling left by multiply has to be cancelled by
        // inverse_ntt.
        ml::multiply(product, a_hat, b_hat);
        ml::inverse_ntt(product);
        for (std::size_t i = 0; i < ml::kN; ++i) {
            ASSERT_LT(std::abs(product.c[i]), ml::kQ);
            // In C++ the remainder takes the sign of the dividend, so q is added and the remainder
            // taken again: -5 becomes q - 5, and 0 stays 0. This gives the range [0, q) that the
            // frozen coefficient is compared in.
            const std::int64_t want = ((expected[i] % ml::kQ) + ml::kQ) % ml::kQ;
            ASSERT_EQ(ml::freeze(product.c[i]), want) << i;
        }
    }
}

}  // namespace
}  // namespace bnv

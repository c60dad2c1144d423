// ML-KEM through the public interface: round trips, implicit rejection, and the
// refusal of malformed keys and ciphertexts.

#include "bnv/ml_kem.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "crypto/keccak/sha3.hpp"

namespace bnv {
namespace {

// This one list drives both the name test and, through ValuesIn at the end, the MlKemPerSet suite,
// so a set added here gets all of those tests.
constexpr std::array kSets{MlKemParameterSet::MlKem512, MlKemParameterSet::MlKem768,
                           MlKemParameterSet::MlKem1024};

// Bytes count up from `first`, wrapping at 256: filled(1) is 1..32 and filled(101) is 101..132. As
// d and z these differ at each position, so swapped or mixed halves change the key.
std::array<std::uint8_t, 32> filled(std::uint8_t first) {
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

Bytes to_bytes(ByteView view) { return Bytes(view.begin(), view.end()); }

// J(z || c), the secret a rejected ciphertext must give.
Bytes rejection_key(ByteView z, ByteView ciphertext) {
    // The size of `out` sets how much SHAKE256 output is taken, so the 32 must be in place before
    // the call.
    Bytes out(32);
    crypto::shake256({z, ciphertext}, out);
    return out;
}

// Sets the 12-bit value `index` of a ByteEncode_12 string to `value`.
void set_coefficient(Bytes& bytes, std::size_t offset, std::size_t index, std::uint16_t value) {
    // Two 12-bit values share three bytes, so the pair holding `index` starts at 3 * (index / 2).
    // Index 5 is the odd half of pair 2, at byte 6 after `offset`; that leaves bytes 7 and 8 for
    // its bits.
    std::uint8_t* b = bytes.data() + offset + 3 * (index / 2);
    if (index % 2 == 0) {
        b[0] = static_cast<std::uint8_t>(value);
        // The high nibble of b[1] is the low end of the odd neighbour and must survive. Writing
        // 3329 (0xD01) at an even index gives b[0] = 0x01 and a low nibble of 0xD here.
        b[1] = static_cast<std::uint8_t>((b[1] & 0xF0) | (value >> 8));
    } else {
        // Here the low nibble belongs to the even neighbour. For 3329 (0xD01) the high nibble
        // becomes 1 and b[2] becomes 0xD0; the cast drops the bits of value << 4 above the byte.
        b[1] = static_cast<std::uint8_t>((b[1] & 0x0F) | (value << 4));
        b[2] = static_cast<std::uint8_t>(value >> 4);
    }
}

TEST(MlKemNames, RoundTripAndUnknown) {
    for (const auto set : kSets) {
        EXPECT_EQ(ml_kem_from_name(ml_kem_name(set)), set);
        // The seven-character prefix is also what the suite's name generator cuts off with
        // substr(7), so a change of prefix would garble the test names.
        EXPECT_EQ(ml_kem_name(set).substr(0, 7), "ML-KEM-");
    }
    EXPECT_EQ(ml_kem_name(MlKemParameterSet::MlKem768), "ML-KEM-768");
    // Near misses show that the match is exact: an empty name, a size that does not exist, lower
    // case, a trailing space, and a name from another scheme.
    for (const char* bad : {"", "ML-KEM-256", "ml-kem-768", "ML-KEM-768 ", "ML-DSA-65"})
        EXPECT_FALSE(ml_kem_from_name(bad)) << bad;

    // The cast makes an enum value equal to the number of known sets, which must name none of
    // them.
    const auto unknown = static_cast<MlKemParameterSet>(kMlKemParameterSets.size());
    EXPECT_TRUE(ml_kem_name(unknown).empty());
    EXPECT_EQ(MlKemDecapsulationKey::generate(unknown).error(), kMlKemParameterSetUnknownError);
    // 1184 bytes is the right length of an ML-KEM-768 encapsulation key (3 * 384 + 32), so the
    // refusal has to come from the unknown set and not from the length.
    EXPECT_EQ(ml_kem_encapsulate(unknown, Bytes(1184)).error(), kMlKemParameterSetUnknownError);
}

class MlKemPerSet : public ::testing::TestWithParam<MlKemParameterSet> {
protected:
    MlKemSizes sizes() const { return ml_kem_sizes(GetParam()); }
    // Fixed seeds make this deterministic: each call in a test gives the same key, with d = 1..32
    // and z = 101..132.
    MlKemDecapsulationKey key() const {
        return MlKemDecapsulationKey::generate_with_randomness(GetParam(), filled(1), filled(101))
            .value();
    }
};

TEST_P(MlKemPerSet, RoundTripWithFreshRandomness) {
    const auto key = MlKemDecapsulationKey::generate(GetParam());
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->encapsulation_key().size(), sizes().encapsulation_key);
    EXPECT_EQ(key->bytes().size(), sizes().decapsulation_key);
    EXPECT_EQ(key->seed().size(), kMlKemSeedSize);

    const auto first = ml_kem_encapsulate(GetParam(), key->encapsulation_key());
    const auto second = ml_kem_encapsulate(GetParam(), key->encapsulation_key());
    // Both results are dereferenced below, so the test must stop here if either call failed.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->ciphertext.size(), sizes().ciphertext);
    // Encapsulation draws a new m each time. Equal ciphertexts or secrets for one key would mean
    // that the randomness did not change between the calls.
    EXPECT_NE(first->ciphertext, second->ciphertext);
    EXPECT_FALSE(first->shared_secret == second->shared_secret);
    for (const auto* enc : {&*first, &*second}) {
        const auto shared = ml_kem_decapsulate(*key, enc->ciphertext);
        ASSERT_TRUE(shared) << shared.error();
        EXPECT_TRUE(*shared == enc->shared_secret);
    }
}

// The seed form, the two seed halves and the expanded form are one key.
TEST_P(MlKemPerSet, KeyFormsAgree) {
    const MlKemDecapsulationKey from_halves = key();
    std::array<std::uint8_t, 64> seed{};
    // Each filled() temporary lives to the end of its own statement, long enough for copy_n to
    // read it.
    std::copy_n(filled(1).begin(), 32, seed.begin());
    std::copy_n(filled(101).begin(), 32, seed.begin() + 32);
    // The stored seed form d || z, read back as its two halves.
    const auto from_seed =
        MlKemDecapsulationKey::generate_with_randomness(GetParam(), from_halves.seed().first(32),
                                                        from_halves.seed().last(32))
            .value();
    const auto imported =
        MlKemDecapsulationKey::from_bytes(GetParam(), from_halves.bytes()).value();
    EXPECT_EQ(to_bytes(from_seed.bytes()), to_bytes(from_halves.bytes()));
    EXPECT_EQ(to_bytes(from_halves.seed()), to_bytes(seed));
    // The expanded form holds z but not d, and d cannot be worked back from it, so an imported key
    // has no seed to report.
    EXPECT_TRUE(imported.seed().empty());
    EXPECT_EQ(to_bytes(imported.encapsulation_key()), to_bytes(from_halves.encapsulation_key()));

    // Equal bytes alone don't show that a key works. One encapsulation is opened with the imported
    // key and the seed-made key, which exercises whatever each builds beyond its stored bytes.
    const auto enc =
        ml_kem_encapsulate_with_randomness(GetParam(), from_halves.encapsulation_key(), filled(50))
            .value();
    EXPECT_TRUE(ml_kem_decapsulate(imported, enc.ciphertext).value() == enc.shared_secret);
    EXPECT_TRUE(ml_kem_decapsulate(from_seed, enc.ciphertext).value() == enc.shared_secret);
}

// Any change to the ciphertext, in c1 or in c2, gives J(z || c), never the
// encapsulated secret and never an error.
TEST_P(MlKemPerSet, TamperedCiphertextGivesTheImplicitRejectionKey) {
    const MlKemDecapsulationKey k = key();
    const auto enc =
        ml_kem_encapsulate_with_randomness(GetParam(), k.encapsulation_key(), filled(7)).value();
    // The seed is d || z, so its last 32 bytes are the z that the rejection hash takes.
    const ByteView z = k.seed().last(32);
    const std::size_t n = enc.ciphertext.size();
    // The first two positions fall in c1 and the last two in c2. For ML-KEM-768, n is 1088 and c1
    // takes 960 bytes, so the positions are 0, 544, 1055 and 1087.
    for (const std::size_t position : {std::size_t{0}, n / 2, n - 33, n - 1}) {
        for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
            Bytes tampered = enc.ciphertext;
            tampered[position] ^= flip;
            SCOPED_TRACE(std::to_string(position) + " ^ " + std::to_string(flip));
            const auto shared = ml_kem_decapsulate(k, tampered);
            ASSERT_TRUE(shared) << shared.error();
            // The expected key hashes the tampered bytes, not the original ciphertext, so each
            // altered ciphertext has its own rejection secret.
            EXPECT_EQ(to_bytes(shared->view()), rejection_key(z, tampered));
            EXPECT_FALSE(*shared == enc.shared_secret);
        }
    }
    // An all-zero ciphertext of the right length is still well formed, so it too must yield a
    // rejection key and not an error.
    const Bytes zeros(n, 0);
    EXPECT_EQ(to_bytes(ml_kem_decapsulate(k, zeros).value().view()), rejection_key(z, zeros));
}

TEST_P(MlKemPerSet, MalformedEncapsulationKeysAreRefused) {
    const Bytes ek = to_bytes(key().encapsulation_key());
    // The last 32 bytes are the matrix seed; before it, each 384-byte block packs 256 values of 12
    // bits. An 800-byte key gives 768 / 384 * 256 = 512 coefficients.
    const std::size_t coefficients = (ek.size() - 32) / 384 * 256;
    struct Case {
        const char* what;
        Bytes ek;
        std::string_view error;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"one byte short", Bytes(ek.begin(), ek.end() - 1), kMlKemEncapsulationKeyLengthError});
    Bytes longer = ek;
    longer.push_back(0);
    cases.push_back({"one byte long", longer, kMlKemEncapsulationKeyLengthError});
    cases.push_back({"empty", Bytes{}, kMlKemEncapsulationKeyLengthError});
    // These cover q itself in an even slot, the 12-bit maximum in an odd slot, and q in the very
    // last coefficient, which a check that stops early would miss.
    for (const auto& [index, value] :
         {std::pair<std::size_t, std::uint16_t>{0, 3329}, {1, 4095}, {coefficients - 1, 3329}}) {
        Bytes bad = ek;
        set_coefficient(bad, 0, index, value);
        cases.push_back({"coefficient not below q", bad, kMlKemEncapsulationKeyModulusError});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = ml_kem_encapsulate(GetParam(), c.ek);
        // error() may be read only on a failed result, hence ASSERT and not EXPECT.
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error);
    }
    // The largest value that is still canonical is accepted.
    Bytes edge = ek;
    // 3328 is q - 1. The key no longer matches any known decapsulation key, but encapsulation
    // checks only length and range, so it must succeed.
    set_coefficient(edge, 0, 0, 3328);
    EXPECT_TRUE(ml_kem_encapsulate(GetParam(), edge));
}

TEST_P(MlKemPerSet, MalformedDecapsulationKeysAreRefused) {
    const MlKemDecapsulationKey k = key();
    const Bytes dk = to_bytes(k.bytes());
    // The expanded key is laid out as secret vector, ek, H(ek), z, with 32 bytes each for the last
    // two. For ML-KEM-768 that puts ek at 2400 - 64 - 1184 = 1152 and the hash at 2336.
    const std::size_t ek_offset = dk.size() - 64 - k.encapsulation_key().size();
    const std::size_t hash_offset = dk.size() - 64;
    struct Case {
        const char* what;
        Bytes dk;
        std::string_view error;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"one byte short", Bytes(dk.begin(), dk.end() - 1), kMlKemDecapsulationKeyLengthError});
    // from_bytes takes the expanded form only; a seed goes in through generate_with_randomness as
    // two halves.
    cases.push_back({"64-byte seed form", Bytes(dk.begin(), dk.begin() + 64),
                     kMlKemDecapsulationKeyLengthError});
    // These are the first and last byte of the hash, then the first and last byte of ek, so a
    // comparison or hash that leaves out an end of its range is caught.
    for (const std::size_t at : {hash_offset, hash_offset + 31, ek_offset, hash_offset - 1}) {
        Bytes bad = dk;
        bad[at] ^= 0x01;
        cases.push_back({"H(ek) or ek changed", bad, kMlKemDecapsulationKeyHashError});
    }
    // A stored ek that is not canonical, with a matching stored hash.
    Bytes bad = dk;
    // The order matters: the hash is taken after the coefficient is changed and then stored, so
    // the hash check passes and only the modulus check can refuse the key.
    set_coefficient(bad, ek_offset, 5, 3329);
    const auto h =
        crypto::sha3_256({ByteView(bad).subspan(ek_offset, k.encapsulation_key().size())});
    std::copy(h.begin(), h.end(), bad.begin() + static_cast<std::ptrdiff_t>(hash_offset));
    cases.push_back({"stored ek fails the modulus check", bad, kMlKemDecapsulationKeyModulusError});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = MlKemDecapsulationKey::from_bytes(GetParam(), c.dk);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error);
    }
}

TEST_P(MlKemPerSet, CiphertextOfTheWrongLengthIsRefused) {
    const MlKemDecapsulationKey k = key();
    for (const std::size_t length :
         {std::size_t{0}, sizes().ciphertext - 1, sizes().ciphertext + 1}) {
        // A wrong length is an error, unlike a ciphertext of the right length with wrong contents,
        // which gives a rejection key.
        const auto out = ml_kem_decapsulate(k, Bytes(length, 0));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), kMlKemCiphertextLengthError);
    }
}

// Seeds and m arrive as spans of run-time length: one byte short or over, or an
// empty span, is refused with the input's own error, never read past its end.
TEST_P(MlKemPerSet, RunTimeLengthSeedsAndRandomnessOfTheWrongLengthAreRefused) {
    const MlKemDecapsulationKey k = key();
    const auto d_fixed = filled(1);
    const auto z_fixed = filled(101);
    // Copies into Bytes drop the compile-time length of the arrays, so these calls take the path
    // that has to check length at run time.
    const Bytes d(d_fixed.begin(), d_fixed.end());
    const Bytes z(z_fixed.begin(), z_fixed.end());
    const Bytes m(kMlKemRandomnessSize, 0x42);
    // The right lengths must pass first; otherwise the refusals below could have some other cause.
    ASSERT_TRUE(MlKemDecapsulationKey::generate_with_randomness(GetParam(), d, z));
    ASSERT_TRUE(ml_kem_encapsulate_with_randomness(GetParam(), k.encapsulation_key(), m));

    for (const std::size_t length :
         {std::size_t{0}, std::size_t{31}, std::size_t{33}, std::size_t{64}}) {
        SCOPED_TRACE(length);
        const Bytes wrong(length, 0x24);
        // Each half is wrong in turn while the other stays valid, so both lengths must be checked.
        // Length 64 stands for passing a whole d || z seed as one half.
        for (const auto& made :
             {MlKemDecapsulationKey::generate_with_randomness(GetParam(), wrong, z),
              MlKemDecapsulationKey::generate_with_randomness(GetParam(), d, wrong)}) {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error(), kMlKemSeedLengthError);
        }
        const auto encapsulated =
            ml_kem_encapsulate_with_randomness(GetParam(), k.encapsulation_key(), wrong);
        ASSERT_FALSE(encapsulated);
        EXPECT_EQ(encapsulated.error(), kMlKemRandomnessLengthError);
    }
}

TEST_P(MlKemPerSet, WipedAndMovedFromKeysRefuseToDecapsulate) {
    MlKemDecapsulationKey k = key();
    // ek is an owned copy, so it stays usable for comparison after k is moved from and the new key
    // is wiped.
    const Bytes ek = to_bytes(k.encapsulation_key());
    const auto enc = ml_kem_encapsulate(GetParam(), ek).value();

    MlKemDecapsulationKey moved = std::move(k);
    EXPECT_TRUE(k.wiped());  // NOLINT(bugprone-use-after-move): the contract under test
    EXPECT_TRUE(k.seed().empty());
    EXPECT_EQ(ml_kem_decapsulate(k, enc.ciphertext).error(), kMlKemKeyWipedError);
    // This must come before the wipe: it shows that the move carried the secret over and did not
    // merely clear the source.
    EXPECT_TRUE(ml_kem_decapsulate(moved, enc.ciphertext).value() == enc.shared_secret);

    moved.wipe();
    EXPECT_TRUE(moved.wiped());
    EXPECT_TRUE(moved.bytes().empty());
    EXPECT_TRUE(moved.seed().empty());
    // Wiping removes the secret bytes and the seed, but the encapsulation key is public and stays
    // readable.
    EXPECT_EQ(to_bytes(moved.encapsulation_key()), ek);
    EXPECT_EQ(ml_kem_decapsulate(moved, enc.ciphertext).error(), kMlKemKeyWipedError);
}

// GoogleTest allows no hyphens in parameter names, so the full set name can't be used as it
// stands.
INSTANTIATE_TEST_SUITE_P(Sets, MlKemPerSet, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<MlKemParameterSet>& param) {
                             // "MlKem768" from "ML-KEM-768"
                             return "MlKem" + std::string(ml_kem_name(param.param).substr(7));
                         });

}  // namespace
}  // namespace bnv

// The one dialect of the standard signature schemes: ML-DSA and SLH-DSA pass the
// same tests of key making, naming, hedged and deterministic signing, contexts,
// wiping and moves, each through its own functions.

#include <gtest/gtest.h>

#include <array>
#include <type_traits>

#include "bnv/ml_dsa.hpp"
#include "bnv/slh_dsa.hpp"

namespace bnv {
namespace {

// Runs one suite of typed tests once for each signature scheme. Two structs of static functions
// and constants give both schemes the same names, and the fixture builds its keys through the
// struct it gets as type parameter, so no test body calls a scheme's functions directly. Seeded
// keys and given randomness come from fill bytes, which makes them repeat, while generated keys
// and hedged signatures are expected to differ from run to run. Views into a key are copied to
// owning bytes before they are compared or kept past a wipe or a move.
Bytes copy_of(ByteView bytes) { return {bytes.begin(), bytes.end()}; }

struct MlDsa {
    using Key = MlDsaSecretKey;
    using Set = MlDsaParameterSet;
    static constexpr Set kSet = MlDsaParameterSet::MlDsa44;
    static constexpr Set kOtherSet = MlDsaParameterSet::MlDsa87;
    // The sets are numbered from 0, so the size of their list is the first value that names no
    // set.
    static constexpr Set kNoSet = static_cast<Set>(kMlDsaParameterSets.size());
    static constexpr std::string_view kName = "ML-DSA-44";
    static constexpr std::string_view kWipedError = kMlDsaKeyWipedError;
    static constexpr std::string_view kUnknownSetError = kMlDsaParameterSetUnknownError;
    static constexpr std::string_view kContextError = kMlDsaContextLengthError;

    static std::string_view name(Set set) { return ml_dsa_name(set); }
    static std::optional<Set> from_name(std::string_view name) { return ml_dsa_from_name(name); }
    static std::size_t public_key_size(Set set) { return ml_dsa_sizes(set).public_key; }
    // One seed is the only input here: the fill byte is repeated over all of xi, so equal fills
    // give equal keys and 7 and 8 give different ones.
    static std::expected<Key, std::string> generate_with_randomness(Set set, std::uint8_t fill) {
        std::array<std::uint8_t, kMlDsaSeedSize> xi{};
        xi.fill(fill);
        return Key::generate_with_randomness(set, xi);
    }
    static auto sign(const Key& key, ByteView message, ByteView context = {}) {
        return ml_dsa_sign(key, message, context);
    }
    static auto sign_deterministic(const Key& key, ByteView message, ByteView context = {}) {
        return ml_dsa_sign_deterministic(key, message, context);
    }
    static auto sign_with_randomness(const Key& key, ByteView message, ByteView context,
                                     std::uint8_t fill) {
        std::array<std::uint8_t, kMlDsaRandomnessSize> rnd{};
        rnd.fill(fill);
        return ml_dsa_sign_with_randomness(key, message, context, rnd);
    }
    // Takes the message as already formatted and has no context argument, unlike the other signing
    // wrappers.
    static auto sign_internal(const Key& key, ByteView formatted_message) {
        return ml_dsa_sign_internal(key, formatted_message,
                                    std::array<std::uint8_t, kMlDsaRandomnessSize>{});
    }
    static bool verify(Set set, ByteView public_key, ByteView message, ByteView signature,
                       ByteView context = {}) {
        return ml_dsa_verify(set, public_key, message, signature, context);
    }
};

struct SlhDsa {
    using Key = SlhDsaSecretKey;
    using Set = SlhDsaParameterSet;
    static constexpr Set kSet = SlhDsaParameterSet::Shake_128f;
    static constexpr Set kOtherSet = SlhDsaParameterSet::Sha2_192f;
    // The twelve sets have the values 0 to 11, so 12 is the first one outside.
    static constexpr Set kNoSet = static_cast<Set>(12);
    static constexpr std::string_view kName = "SLH-DSA-SHAKE-128f";
    static constexpr std::string_view kWipedError = kSlhDsaKeyWipedError;
    static constexpr std::string_view kUnknownSetError = kSlhDsaParameterSetUnknownError;
    static constexpr std::string_view kContextError = kSlhDsaContextLengthError;

    static std::string_view name(Set set) { return slh_dsa_name(set); }
    static std::optional<Set> from_name(std::string_view name) { return slh_dsa_from_name(name); }
    static std::size_t public_key_size(Set set) { return slh_dsa_sizes(set).public_key; }
    // Three seeds of n bytes are needed, filled with consecutive values: a fill of 7 gives 7, 8
    // and 9. The sum is an int, so the cast brings it back to a byte and 255 + 1 wraps to 0. The
    // sizes are looked up before the set is refused, so that lookup must also cope with kNoSet.
    static std::expected<Key, std::string> generate_with_randomness(Set set, std::uint8_t fill) {
        const std::size_t n = slh_dsa_sizes(set).n;
        return Key::generate_with_randomness(set, Bytes(n, fill),
                                             Bytes(n, static_cast<std::uint8_t>(fill + 1)),
                                             Bytes(n, static_cast<std::uint8_t>(fill + 2)));
    }
    static auto sign(const Key& key, ByteView message, ByteView context = {}) {
        return slh_dsa_sign(key, message, context);
    }
    static auto sign_deterministic(const Key& key, ByteView message, ByteView context = {}) {
        return slh_dsa_sign_deterministic(key, message, context);
    }
    // The randomness must be exactly n bytes, so its length follows the key's own set and not
    // kSet. The wipe test calls this on a wiped key, which therefore still has to report its
    // parameter set.
    static auto sign_with_randomness(const Key& key, ByteView message, ByteView context,
                                     std::uint8_t fill) {
        return slh_dsa_sign_with_randomness(key, message, context,
                                            Bytes(slh_dsa_sizes(key.parameter_set()).n, fill));
    }
    static auto sign_internal(const Key& key, ByteView message) {
        return slh_dsa_sign_internal(key, message, Bytes(slh_dsa_sizes(key.parameter_set()).n));
    }
    static bool verify(Set set, ByteView public_key, ByteView message, ByteView signature,
                       ByteView context = {}) {
        return slh_dsa_verify(set, public_key, message, signature, context);
    }
};

template <typename Scheme>
class SignatureDialect : public testing::Test {
protected:
    using Key = typename Scheme::Key;

    // Throws on failure because a GoogleTest ASSERT needs a function that returns void; the
    // exception still fails the calling test. Keys cannot be copied, so the result is moved out of
    // the expected.
    static Key seeded(std::uint8_t fill, typename Scheme::Set set = Scheme::kSet) {
        auto key = Scheme::generate_with_randomness(set, fill);
        if (!key) throw std::runtime_error(key.error());
        return std::move(*key);
    }

    const Bytes m_message = Bytes{'p', 'a', 'y', ' ', '1', '0'};
};

using Schemes = testing::Types<MlDsa, SlhDsa>;
class SchemeNames {
public:
    // Puts the scheme's name in the test names instead of the type's index, which is the ignored
    // argument. Any type other than MlDsa is called SlhDsa, so a third scheme needs its own
    // branch.
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, MlDsa> ? "MlDsa" : "SlhDsa";
    }
};
TYPED_TEST_SUITE(SignatureDialect, Schemes, SchemeNames);

TYPED_TEST(SignatureDialect, NamesReadBack) {
    using S = TypeParam;
    EXPECT_EQ(S::name(S::kSet), S::kName);
    EXPECT_EQ(S::from_name(S::kName), S::kSet);
    EXPECT_EQ(S::from_name(S::name(S::kOtherSet)), S::kOtherSet);
    // An unknown set has an empty name, and the empty name must not read back as a set, so an
    // invalid value cannot become a valid one by way of its name.
    EXPECT_EQ(S::name(S::kNoSet), "");
    EXPECT_FALSE(S::from_name(""));
    // The lookup is exact: a trailing space is not trimmed. The temporary string lives until the
    // end of the call, so the view of it stays valid.
    EXPECT_FALSE(S::from_name(std::string(S::kName) + " "));
}

TYPED_TEST(SignatureDialect, SeededKeysRepeatAndGeneratedKeysDiffer) {
    using S = TypeParam;
    const auto a = this->seeded(7);
    const auto b = this->seeded(7);
    EXPECT_EQ(a.parameter_set(), S::kSet);
    EXPECT_EQ(copy_of(a.bytes()), copy_of(b.bytes()));
    EXPECT_EQ(copy_of(a.public_key()), copy_of(b.public_key()));
    EXPECT_EQ(a.public_key().size(), S::public_key_size(S::kSet));
    // Guards against a key maker that ignores its seed, which the equal pairs above would not
    // reveal.
    EXPECT_NE(copy_of(this->seeded(8).public_key()), copy_of(a.public_key()));

    auto fresh = S::Key::generate(S::kSet);
    auto other = S::Key::generate(S::kSet);
    // Both results are dereferenced below, so a failure has to stop the test here.
    ASSERT_TRUE(fresh && other);
    EXPECT_EQ(fresh->parameter_set(), S::kSet);
    EXPECT_NE(copy_of(fresh->public_key()), copy_of(other->public_key()));
    const auto signature = S::sign(*fresh, this->m_message);
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_TRUE(S::verify(S::kSet, fresh->public_key(), this->m_message, *signature));
    // The same signature under the other fresh key must fail, which ties it to the key that made
    // it.
    EXPECT_FALSE(S::verify(S::kSet, other->public_key(), this->m_message, *signature));

    // An encoded key reads back as the same key.
    const auto imported = S::Key::from_bytes(S::kSet, a.bytes());
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(copy_of(imported->public_key()), copy_of(a.public_key()));
    EXPECT_EQ(S::sign_deterministic(*imported, this->m_message),
              S::sign_deterministic(a, this->m_message));

    // A failed ASSERT leaves only this lambda, so the remaining ways of making a key are still
    // checked.
    const auto expect_unknown_set = [](const std::expected<typename S::Key, std::string>& made) {
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), S::kUnknownSetError);
    };
    expect_unknown_set(S::generate_with_randomness(S::kNoSet, 1));
    expect_unknown_set(S::Key::generate(S::kNoSet));
    // These bytes are a valid encoding for kSet, so the set is the only thing wrong with the call.
    expect_unknown_set(S::Key::from_bytes(S::kNoSet, a.bytes()));
}

TYPED_TEST(SignatureDialect, HedgedByDefaultDeterministicOnRequest) {
    using S = TypeParam;
    const auto key = this->seeded(3);
    // This view points into the key, which has to stay alive and unmoved while it is used.
    const ByteView pk = key.public_key();
    const ByteView message = this->m_message;

    const auto hedged_a = S::sign(key, message);
    const auto hedged_b = S::sign(key, message);
    const auto det_a = S::sign_deterministic(key, message);
    const auto det_b = S::sign_deterministic(key, message);
    const auto given_a = S::sign_with_randomness(key, message, {}, 0x5A);
    const auto given_b = S::sign_with_randomness(key, message, {}, 0x5A);
    const auto given_c = S::sign_with_randomness(key, message, {}, 0x5B);
    ASSERT_TRUE(hedged_a && hedged_b && det_a && det_b && given_a && given_b && given_c);
    // Both calls have the same key, message and context, so only fresh randomness can make the
    // signatures differ.
    EXPECT_NE(*hedged_a, *hedged_b);
    EXPECT_NE(*hedged_a, *det_a);
    EXPECT_EQ(*det_a, *det_b);
    EXPECT_EQ(*given_a, *given_b);
    EXPECT_NE(*given_a, *given_c);
    // The list holds pointers, so no signature is copied. det_b and given_b are left out because
    // they were just compared with det_a and given_a.
    for (const auto* signature : {&*hedged_a, &*hedged_b, &*det_a, &*given_a, &*given_c})
        EXPECT_TRUE(S::verify(S::kSet, pk, message, *signature));

    // The context is the same argument with the same empty default on both sides.
    const Bytes context{'c', 't', 'x'};
    const auto with_context = S::sign(key, message, context);
    ASSERT_TRUE(with_context);
    EXPECT_TRUE(S::verify(S::kSet, pk, message, *with_context, context));
    // The context is bound in both directions: a signature made with one fails without it, and one
    // made without fails when a context is supplied.
    EXPECT_FALSE(S::verify(S::kSet, pk, message, *with_context));
    EXPECT_FALSE(S::verify(S::kSet, pk, message, *hedged_a, context));

    // The longest context allowed is 255 bytes, so 256 is the shortest that must be refused.
    const Bytes too_long(256, 0x43);
    for (const auto& refused :
         {S::sign(key, message, too_long), S::sign_deterministic(key, message, too_long),
          S::sign_with_randomness(key, message, too_long, 1)}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), S::kContextError);
    }
}

TYPED_TEST(SignatureDialect, WipeKeepsThePublicKeyAndRefusesEverySecretOperation) {
    using S = TypeParam;
    auto key = this->seeded(4);
    // Copied before the wipe: a view taken now would look at the key's own storage, and comparing
    // that with itself later would prove nothing.
    const Bytes public_key = copy_of(key.public_key());
    EXPECT_FALSE(key.wiped());
    key.wipe();
    EXPECT_TRUE(key.wiped());
    EXPECT_TRUE(key.bytes().empty());
    EXPECT_EQ(copy_of(key.public_key()), public_key);
    // Signing must return an error and not a signature made from erased bytes. The internal form
    // gets the plain message without any framing, which is enough because the call has to be
    // refused.
    for (const auto& refused :
         {S::sign(key, this->m_message), S::sign_deterministic(key, this->m_message),
          S::sign_with_randomness(key, this->m_message, {}, 1),
          S::sign_internal(key, this->m_message)}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), S::kWipedError);
    }
    key.wipe();  // again: nothing changes
    EXPECT_EQ(copy_of(key.public_key()), public_key);
}

TYPED_TEST(SignatureDialect, MovesLeaveTheSourceWipedWithoutPublicKey) {
    using S = TypeParam;
    // With no copies, the secret stays with one object at a time, and wiping that object leaves no
    // duplicate behind in another key.
    static_assert(!std::is_copy_constructible_v<typename S::Key> &&
                  !std::is_copy_assignable_v<typename S::Key>);
    static_assert(std::is_nothrow_move_constructible_v<typename S::Key> &&
                  std::is_nothrow_move_assignable_v<typename S::Key>);

    typename S::Key key = this->seeded(5);
    const Bytes public_key = copy_of(key.public_key());
    const auto before = S::sign_deterministic(key, this->m_message);
    // Later checks compare whole expected values, and two equal errors would also be equal, so
    // this one must hold a real signature.
    ASSERT_TRUE(before);

    typename S::Key moved = std::move(key);
    // NOLINTBEGIN(bugprone-use-after-move): the moved-from state is under test
    EXPECT_TRUE(key.wiped());
    EXPECT_TRUE(key.bytes().empty());
    // Differs from wipe(), which keeps the public key: after a move the public key belongs to the
    // destination.
    EXPECT_TRUE(key.public_key().empty());
    const auto refused = S::sign_deterministic(key, this->m_message);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), S::kWipedError);
    // The destination signs exactly as the source did, so the secret part moved along with the
    // public key.
    EXPECT_EQ(S::sign_deterministic(moved, this->m_message), before);

    // Assignment over a live key of another set replaces it.
    typename S::Key target = this->seeded(6, S::kOtherSet);
    target = std::move(moved);
    // The old key had other sizes, so the set, the public key and the secret must all be replaced
    // together; a leftover of any of them would show in these three checks.
    EXPECT_EQ(target.parameter_set(), S::kSet);
    EXPECT_EQ(copy_of(target.public_key()), public_key);
    EXPECT_EQ(S::sign_deterministic(target, this->m_message), before);
    EXPECT_TRUE(moved.wiped());
    EXPECT_TRUE(moved.public_key().empty());
    // NOLINTEND(bugprone-use-after-move)
}

}  // namespace
}  // namespace bnv

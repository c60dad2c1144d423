// The public ML-DSA interface: length and context checks, message formatting
// (FIPS 204 Algorithms 2 and 3), and dispatch to the parameter set's instance.

#include "bnv/ml_dsa.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "bnv/random.hpp"
#include "crypto/ml_dsa/scheme.hpp"

namespace bnv {

namespace {

namespace ml = crypto::ml_dsa;

// Relies on ml_dsa_sizes reporting a zero public key size for an unknown set. This is the guard
// that with_scheme and the index into kNames depend on.
bool is_known(MlDsaParameterSet set) noexcept { return ml_dsa_sizes(set).public_key != 0; }

// The standard's names, in the order of kMlDsaParameterSets.
constexpr std::array<std::string_view, kMlDsaParameterSets.size()> kNames{"ML-DSA-44", "ML-DSA-65",
                                                                          "ML-DSA-87"};

// Calls fn(std::type_identity<Scheme<P>>{}) for the set's parameters. The caller
// has checked that the set is known.
template <typename Fn>
decltype(auto) with_scheme(MlDsaParameterSet set, Fn&& fn) {
    switch (set) {
        case MlDsaParameterSet::MlDsa44:
            return fn(std::type_identity<ml::Scheme<ml::MlDsa44>>{});
        case MlDsaParameterSet::MlDsa65:
            return fn(std::type_identity<ml::Scheme<ml::MlDsa65>>{});
        case MlDsaParameterSet::MlDsa87:
            // The last set leaves the switch so that every path returns a value. An unknown set
            // would also end up here and run as ML-DSA-87, which is why callers check first. All
            // three calls must return the same type for decltype(auto) to deduce.
            break;
    }
    return fn(std::type_identity<ml::Scheme<ml::MlDsa87>>{});
}

// Turns a run-time length into a compile-time extent without checking it: the caller must already
// know that at least N bytes are there. The result is a view, so the buffer has to outlive it.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(ByteView bytes) noexcept {
    return std::span<const std::uint8_t, N>(bytes.data(), N);
}

template <std::size_t N>
std::span<std::uint8_t, N> fixed(std::span<std::uint8_t> bytes) noexcept {
    return std::span<std::uint8_t, N>(bytes.data(), N);
}

// Exact match for an owned buffer, which could otherwise convert to the read-only or the writable
// span.
template <std::size_t N>
std::span<std::uint8_t, N> fixed(Bytes& bytes) noexcept {
    return std::span<std::uint8_t, N>(bytes.data(), N);
}

// Signs with mu = H(tr || parts) unless `mu` is given.
std::expected<Bytes, std::string> sign_with(const MlDsaSecretKey& key,
                                            std::initializer_list<ByteView> message_parts,
                                            const std::uint8_t* given_mu, ByteView randomness) {
    // Must precede the fixed() view of the key bytes below, which does not check their length.
    if (key.wiped()) return std::unexpected(std::string(kMlDsaKeyWipedError));
    if (randomness.size() != kMlDsaRandomnessSize)
        return std::unexpected(std::string(kMlDsaRandomnessLengthError));
    // No is_known check is needed: the functions that build keys refuse an unknown set before
    // constructing one.
    return with_scheme(key.parameter_set(), [&]<typename S>(std::type_identity<S>) {
        const auto secret_key = fixed<S::SecretKey::extent>(key.bytes());
        std::array<std::uint8_t, ml::kMuBytes> mu{};
        // A given mu must point to kMuBytes readable bytes; the pointer carries no length, so
        // ml_dsa_sign_mu checks it beforehand. The message parts are then ignored.
        if (given_mu != nullptr) {
            std::copy(given_mu, given_mu + ml::kMuBytes, mu.begin());
        } else {
            // tr is read from the secret key itself, at bytes 64 to 127 after rho and K, so the
            // public key need not be hashed again.
            S::message_representative(
                secret_key.template subspan<2 * ml::kSeedBytes, ml::kTrBytes>(), message_parts, mu);
        }
        Bytes signature(S::Signature::extent);
        S::sign(secret_key, mu, fixed<kMlDsaRandomnessSize>(randomness),
                fixed<S::Signature::extent>(signature));
        return std::expected<Bytes, std::string>(std::move(signature));
    });
}

// Verifies with mu = H(H(pk) || parts) unless `mu` is given.
bool verify_with(MlDsaParameterSet set, ByteView public_key, ByteView signature,
                 std::initializer_list<ByteView> message_parts,
                 const std::uint8_t* given_mu) noexcept {
    if (!is_known(set)) return false;
    const MlDsaSizes sizes = ml_dsa_sizes(set);
    // Exact lengths are required before fixed() may be used, for example 1312 and 2420 bytes for
    // ML-DSA-44. Verification has no error channel, so malformed input is reported as false like a
    // bad signature.
    if (public_key.size() != sizes.public_key || signature.size() != sizes.signature) return false;
    return with_scheme(set, [&]<typename S>(std::type_identity<S>) {
        const auto pk = fixed<S::PublicKey::extent>(public_key);
        // mu is supplied through a callback, so the public key and message are hashed only when
        // S::verify asks for it.
        return S::verify(pk, fixed<S::Signature::extent>(signature),
                         [&](std::span<std::uint8_t, ml::kMuBytes> mu) {
                             if (given_mu != nullptr) {
                                 std::copy(given_mu, given_mu + ml::kMuBytes, mu.begin());
                             } else {
                                 // Signing takes tr from the secret key while this side recomputes
                                 // it from the public key, so the two agree only when the stored
                                 // tr is the hash of this same key.
                                 S::message_representative(S::public_key_hash(pk), message_parts,
                                                           mu);
                             }
                         });
    });
}

// The two bytes that ML-DSA.Sign and ML-DSA.Verify put before the context: the
// domain byte 0 (pure, not pre-hashed) and the context length.
std::array<std::uint8_t, 2> pure_prefix(ByteView context) noexcept {
    // Callers check the context length first, so the cast to one byte loses nothing. The length
    // keeps the boundary unambiguous: context "ab" with message "c" starts with 0, 2, while "a"
    // with "bc" starts with 0, 1.
    return {0, static_cast<std::uint8_t>(context.size())};
}

}  // namespace

std::string_view ml_dsa_name(MlDsaParameterSet set) noexcept {
    // The enumerator value is the index into kNames, so the set is checked before the array is
    // read; an unknown set gives an empty name.
    return is_known(set) ? kNames[static_cast<std::size_t>(set)] : std::string_view{};
}

// The match is exact and case-sensitive: "ML-DSA-65" is found, "ml-dsa-65" is not.
std::optional<MlDsaParameterSet> ml_dsa_from_name(std::string_view name) noexcept {
    for (const MlDsaParameterSet set : kMlDsaParameterSets)
        if (ml_dsa_name(set) == name) return set;
    return std::nullopt;
}

// Works because the three public key lengths differ: 1312, 1952 and 2592 bytes. A length of 1952
// therefore identifies ML-DSA-65.
std::optional<MlDsaParameterSet> ml_dsa_from_public_key_length(std::size_t length) noexcept {
    for (const MlDsaParameterSet set : kMlDsaParameterSets)
        if (ml_dsa_sizes(set).public_key == length) return set;
    return std::nullopt;
}

// Takes ownership of both buffers and checks nothing; the factory functions below have already
// validated the set and the lengths.
MlDsaSecretKey::MlDsaSecretKey(MlDsaParameterSet set, Secret<> secret, Bytes public_key) noexcept
    : m_set(set), m_secret(std::move(secret)), m_public_key(std::move(public_key)) {}

// The Secret wipes its source; the source's public key goes with the key.
MlDsaSecretKey::MlDsaSecretKey(MlDsaSecretKey&& other) noexcept
    : m_set(other.m_set),
      m_secret(std::move(other.m_secret)),
      m_public_key(std::move(other.m_public_key)) {
    other.m_public_key.clear();
}

MlDsaSecretKey& MlDsaSecretKey::operator=(MlDsaSecretKey&& other) noexcept {
    // Without this test a self-move would reach the clear() below and lose the key's own public
    // key.
    if (this != &other) {
        m_set = other.m_set;
        m_secret = std::move(other.m_secret);
        m_public_key = std::move(other.m_public_key);
        other.m_public_key.clear();
    }
    return *this;
}

MlDsaSecretKey::~MlDsaSecretKey() = default;

// Expands a caller-supplied seed, so the same set and seed give the same key pair. The seed is as
// sensitive as the key.
std::expected<MlDsaSecretKey, std::string> MlDsaSecretKey::generate_with_randomness(
    MlDsaParameterSet set, ByteView seed) {
    if (!is_known(set)) return std::unexpected(std::string(kMlDsaParameterSetUnknownError));
    if (seed.size() != kMlDsaSeedSize) return std::unexpected(std::string(kMlDsaSeedLengthError));
    const MlDsaSizes sizes = ml_dsa_sizes(set);
    Secret<> encoded(sizes.secret_key);
    Bytes public_key(sizes.public_key);
    // The secret key is written straight into the Secret's buffer, so no plain copy of it is made
    // here.
    with_scheme(set, [&]<typename S>(std::type_identity<S>) {
        S::generate(fixed<kMlDsaSeedSize>(seed), fixed<S::PublicKey::extent>(public_key),
                    fixed<S::SecretKey::extent>(encoded.mut()));
    });
    return MlDsaSecretKey(set, std::move(encoded), std::move(public_key));
}

std::expected<MlDsaSecretKey, std::string> MlDsaSecretKey::generate(MlDsaParameterSet set) {
    // Checked here as well as in generate_with_randomness, so that no seed is drawn for an unknown
    // set.
    if (!is_known(set)) return std::unexpected(std::string(kMlDsaParameterSetUnknownError));
    Secret<kMlDsaSeedSize> seed;
    if (auto drawn = random_bytes(seed.mut()); !drawn) return std::unexpected(drawn.error());
    return generate_with_randomness(set, seed.view());
}

std::expected<MlDsaSecretKey, std::string> MlDsaSecretKey::from_bytes(MlDsaParameterSet set,
                                                                      ByteView encoded) {
    if (!is_known(set)) return std::unexpected(std::string(kMlDsaParameterSetUnknownError));
    const MlDsaSizes sizes = ml_dsa_sizes(set);
    if (encoded.size() != sizes.secret_key)
        return std::unexpected(std::string(kMlDsaSecretKeyLengthError));
    Bytes public_key(sizes.public_key);
    // The public key is derived from the encoding rather than supplied by the caller. If the
    // encoding is refused, the partly or fully written public_key is dropped and no key object is
    // created.
    const bool valid = with_scheme(set, [&]<typename S>(std::type_identity<S>) {
        return S::public_key_of(fixed<S::SecretKey::extent>(encoded),
                                fixed<S::PublicKey::extent>(public_key));
    });
    if (!valid) return std::unexpected(std::string(kMlDsaSecretKeyInvalidError));
    return MlDsaSecretKey(set, Secret<>(encoded), std::move(public_key));
}

std::expected<Bytes, std::string> ml_dsa_sign_with_randomness(const MlDsaSecretKey& key,
                                                              ByteView message, ByteView context,
                                                              ByteView randomness) {
    if (context.size() > kMlDsaMaxContextSize)
        return std::unexpected(std::string(kMlDsaContextLengthError));
    // A named local, because the parts hold views: the prefix must live until sign_with has hashed
    // it.
    const auto prefix = pure_prefix(context);
    return sign_with(key, {prefix, context, message}, nullptr, randomness);
}

std::expected<Bytes, std::string> ml_dsa_sign(const MlDsaSecretKey& key, ByteView message,
                                              ByteView context) {
    // The checks come first, so that no randomness is drawn for a refused call.
    if (key.wiped()) return std::unexpected(std::string(kMlDsaKeyWipedError));
    if (context.size() > kMlDsaMaxContextSize)
        return std::unexpected(std::string(kMlDsaContextLengthError));
    // Fresh randomness for each call, so signing the same message twice normally gives different
    // signatures.
    Secret<kMlDsaRandomnessSize> rnd;
    if (auto drawn = random_bytes(rnd.mut()); !drawn) return std::unexpected(drawn.error());
    return ml_dsa_sign_with_randomness(key, message, context, rnd.view());
}

std::expected<Bytes, std::string> ml_dsa_sign_deterministic(const MlDsaSecretKey& key,
                                                            ByteView message, ByteView context) {
    // With rnd fixed, the signature depends only on the key, message and context.
    constexpr std::array<std::uint8_t, kMlDsaRandomnessSize> zeros{};
    return ml_dsa_sign_with_randomness(key, message, context, zeros);
}

std::expected<Bytes, std::string> ml_dsa_sign_internal(const MlDsaSecretKey& key,
                                                       ByteView formatted_message,
                                                       ByteView randomness) {
    // The input is hashed after tr exactly as given, with no domain byte or context added. To
    // match ml_dsa_verify, the caller must have put the prefix and context in front of the
    // message.
    return sign_with(key, {formatted_message}, nullptr, randomness);
}

std::expected<Bytes, std::string> ml_dsa_sign_mu(const MlDsaSecretKey& key, ByteView mu,
                                                 ByteView randomness) {
    if (key.wiped()) return std::unexpected(std::string(kMlDsaKeyWipedError));
    // The length has to be checked here, since only the pointer is passed on and sign_with copies
    // kMuBytes from it.
    if (mu.size() != kMlDsaMuSize) return std::unexpected(std::string(kMlDsaMuLengthError));
    return sign_with(key, {}, mu.data(), randomness);
}

bool ml_dsa_verify(MlDsaParameterSet set, ByteView public_key, ByteView message, ByteView signature,
                   ByteView context) noexcept {
    if (context.size() > kMlDsaMaxContextSize) return false;
    const auto prefix = pure_prefix(context);
    // The parts must be in the same order as in ml_dsa_sign_with_randomness, otherwise mu differs
    // and valid signatures fail.
    return verify_with(set, public_key, signature, {prefix, context, message}, nullptr);
}

bool ml_dsa_verify_internal(MlDsaParameterSet set, ByteView public_key, ByteView formatted_message,
                            ByteView signature) noexcept {
    // Counterpart of ml_dsa_sign_internal: both sides must pass identical formatted bytes.
    return verify_with(set, public_key, signature, {formatted_message}, nullptr);
}

bool ml_dsa_verify_mu(MlDsaParameterSet set, ByteView public_key, ByteView mu,
                      ByteView signature) noexcept {
    // Also keeps a null or short view from reaching verify_with, where a null pointer would mean
    // that mu is to be computed from the parts.
    if (mu.size() != kMlDsaMuSize) return false;
    return verify_with(set, public_key, signature, {}, mu.data());
}

}  // namespace bnv

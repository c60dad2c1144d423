// The public ML-KEM interface: names, length and key checks, and dispatch to the
// parameter set's instance with the kernels of the widest backend.

#include "bnv/ml_kem.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "bnv/random.hpp"
#include "crypto/ml_kem/scheme.hpp"
#include "crypto/secure_wipe.hpp"

namespace bnv {

namespace {

namespace kem = crypto::ml_kem;

// Relies on ml_kem_sizes reporting a zero ciphertext size for a value it does not know, so a new
// set must get a nonzero size there before any function here accepts it.
bool is_known(MlKemParameterSet set) noexcept { return ml_kem_sizes(set).ciphertext != 0; }

// Calls fn(std::type_identity<Scheme<P>>{}) for the set's parameters. The caller
// has checked that the set is known.
template <typename Fn>
decltype(auto) with_scheme(MlKemParameterSet set, Fn&& fn) {
    // Every return must have the same type, since decltype(auto) deduces one type for the whole
    // function. ML-KEM-1024 leaves through break so that the function ends in a return; a value
    // outside the enumerators would also end up there, which is why is_known has to come first.
    switch (set) {
        case MlKemParameterSet::MlKem512:
            return fn(std::type_identity<kem::Scheme<kem::MlKem512>>{});
        case MlKemParameterSet::MlKem768:
            return fn(std::type_identity<kem::Scheme<kem::MlKem768>>{});
        case MlKemParameterSet::MlKem1024:
            break;
    }
    return fn(std::type_identity<kem::Scheme<kem::MlKem1024>>{});
}

// Gives a run-time length view the compile-time extent that the Scheme functions take. Nothing is
// compared here: the caller must already have matched bytes.size() to N, or the result reaches
// past the buffer.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(ByteView bytes) noexcept {
    return std::span<const std::uint8_t, N>(bytes.data(), N);
}

// The writable counterpart, for output buffers. The callers size those from ml_kem_sizes, so that
// size and the scheme's extent have to agree.
template <std::size_t N>
std::span<std::uint8_t, N> fixed(std::span<std::uint8_t> bytes) noexcept {
    return std::span<std::uint8_t, N>(bytes.data(), N);
}

// The order of the tests matters: the length is only meaningful for a known set, and the modulus
// check reads a fixed number of bytes, so the length must match before it runs. For ML-KEM-768
// that is 1184 bytes.
std::expected<void, std::string> check_encapsulation_key(MlKemParameterSet set,
                                                         ByteView encapsulation_key) {
    if (!is_known(set)) return std::unexpected(std::string(kMlKemParameterSetUnknownError));
    if (encapsulation_key.size() != ml_kem_sizes(set).encapsulation_key)
        return std::unexpected(std::string(kMlKemEncapsulationKeyLengthError));
    const bool canonical = with_scheme(set, [&]<typename S>(std::type_identity<S>) {
        return S::modulus_check(fixed<S::EncapsulationKey::extent>(encapsulation_key));
    });
    if (!canonical) return std::unexpected(std::string(kMlKemEncapsulationKeyModulusError));
    return {};
}

// The standard's names, in the order of kMlKemParameterSets.
constexpr std::array<std::string_view, kMlKemParameterSets.size()> kNames{
    "ML-KEM-512", "ML-KEM-768", "ML-KEM-1024"};

}  // namespace

std::string_view ml_kem_name(MlKemParameterSet set) noexcept {
    // The enumerator's value is the index into kNames, so the enumerators must count up from 0 in
    // the order of the names. An unknown set gives an empty view instead of an index past the end.
    return is_known(set) ? kNames[static_cast<std::size_t>(set)] : std::string_view{};
}

// The comparison is exact, including case and hyphens: "ML-KEM-768" is found, "ml-kem-768" gives
// nullopt.
std::optional<MlKemParameterSet> ml_kem_from_name(std::string_view name) noexcept {
    for (const MlKemParameterSet set : kMlKemParameterSets)
        if (ml_kem_name(set) == name) return set;
    return std::nullopt;
}

// The three key lengths, 800, 1184 and 1568 bytes, differ, so at most one set matches. The length
// identifies a set only for bytes known to be an encapsulation key: an ML-KEM-1024 ciphertext also
// has 1568 bytes.
std::optional<MlKemParameterSet> ml_kem_from_encapsulation_key_length(std::size_t length) noexcept {
    for (const MlKemParameterSet set : kMlKemParameterSets)
        if (ml_kem_sizes(set).encapsulation_key == length) return set;
    return std::nullopt;
}

// The matrix arrives with its type erased, and ml_kem_decapsulate casts it back according to the
// set, so it must be the Matrix of that same set's scheme. The seed is not passed in:
// generate_with_randomness fills it in afterwards, while from_bytes cannot, because the encoded
// key holds z but not d.
MlKemDecapsulationKey::MlKemDecapsulationKey(MlKemParameterSet set, Secret<> expanded,
                                             Bytes encapsulation_key,
                                             std::shared_ptr<const void> matrix)
    : m_set(set),
      m_expanded(std::move(expanded)),
      m_encapsulation_key(std::move(encapsulation_key)),
      m_matrix(std::move(matrix)) {}

// Empty for a wiped key and for one made by from_bytes. Otherwise the view refers to the key's own
// storage, so it must not outlive the key.
ByteView MlKemDecapsulationKey::seed() const noexcept {
    if (wiped() || !m_seed_known) return {};
    return m_seed.view();
}

// The encapsulation key stays, as it is public. Resetting the matrix only gives up this object's
// share of it.
void MlKemDecapsulationKey::wipe() noexcept {
    m_expanded.wipe();
    m_seed.wipe();
    m_seed_known = false;
    m_matrix.reset();
}

std::expected<MlKemDecapsulationKey, std::string> MlKemDecapsulationKey::generate_with_randomness(
    MlKemParameterSet set, ByteView d, ByteView z) {
    if (!is_known(set)) return std::unexpected(std::string(kMlKemParameterSetUnknownError));
    if (d.size() != kMlKemSeedHalfSize || z.size() != kMlKemSeedHalfSize)
        return std::unexpected(std::string(kMlKemSeedLengthError));
    const MlKemSizes sizes = ml_kem_sizes(set);
    Secret<> expanded(sizes.decapsulation_key);
    Bytes encapsulation_key(sizes.encapsulation_key);
    std::shared_ptr<const void> matrix = with_scheme(set, [&]<typename S>(std::type_identity<S>) {
        // Not zeroed: the matrix expansion writes every coefficient.
        auto at = std::make_shared_for_overwrite<typename S::Matrix>();
        S::generate(kem::ml_kem_kernels().active(), fixed<kMlKemSeedHalfSize>(d),
                    fixed<kMlKemSeedHalfSize>(z),
                    fixed<S::EncapsulationKey::extent>(std::span(encapsulation_key)),
                    fixed<S::DecapsulationKey::extent>(expanded.mut()), *at);
        // Each set has its own Matrix type, but with_scheme needs one return type, hence the
        // pointer to void. The shared_ptr still destroys the object as the type it was created
        // with.
        return std::shared_ptr<const void>(std::move(at));
    });
    MlKemDecapsulationKey key(set, std::move(expanded), std::move(encapsulation_key),
                              std::move(matrix));
    // Stored as d followed by z, the same split that generate uses, so the two halves of seed()
    // can be passed back to generate_with_randomness to rebuild the key.
    std::copy(d.begin(), d.end(), key.m_seed.mut().begin());
    std::copy(z.begin(), z.end(), key.m_seed.mut().begin() + kMlKemSeedHalfSize);
    key.m_seed_known = true;
    return key;
}

std::expected<MlKemDecapsulationKey, std::string> MlKemDecapsulationKey::generate(
    MlKemParameterSet set) {
    // Tested before drawing, so an unknown set costs no randomness.
    if (!is_known(set)) return std::unexpected(std::string(kMlKemParameterSetUnknownError));
    Secret<kMlKemSeedSize> seed;
    auto drawn = random_bytes(seed.mut());
    if (!drawn) return std::unexpected(std::move(drawn).error());
    return generate_with_randomness(set, seed.view().first(kMlKemSeedHalfSize),
                                    seed.view().last(kMlKemSeedHalfSize));
}

std::expected<MlKemDecapsulationKey, std::string> MlKemDecapsulationKey::from_bytes(
    MlKemParameterSet set, ByteView encoded) {
    if (!is_known(set)) return std::unexpected(std::string(kMlKemParameterSetUnknownError));
    const MlKemSizes sizes = ml_kem_sizes(set);
    if (encoded.size() != sizes.decapsulation_key)
        return std::unexpected(std::string(kMlKemDecapsulationKeyLengthError));
    // The return type is spelled out because the branches return an error or a key, and both must
    // convert to the same expected.
    return with_scheme(
        set,
        [&]<typename S>(
            std::type_identity<S>) -> std::expected<MlKemDecapsulationKey, std::string> {
            using P = typename S::Params;
            const auto dk = fixed<S::DecapsulationKey::extent>(encoded);
            if (!S::hash_check(dk))
                return std::unexpected(std::string(kMlKemDecapsulationKeyHashError));
            // The encapsulation key is embedded in the decapsulation key. For ML-KEM-768 it starts
            // at 3 * 384 = 1152 and takes 1184 bytes, ending just before the hash at 2336.
            const auto ek = dk.template subspan<P::dk_ek_offset, P::ek_bytes>();
            if (!S::modulus_check(ek))
                return std::unexpected(std::string(kMlKemDecapsulationKeyModulusError));
            // Expanded once at import and kept with the key, so that ml_kem_decapsulate can pass
            // it on as it does for a generated key.
            auto at = std::make_shared_for_overwrite<typename S::Matrix>();
            S::expand(kem::ml_kem_kernels().active(), ek, *at);
            return MlKemDecapsulationKey(set, Secret<>(encoded), Bytes(ek.begin(), ek.end()),
                                         std::move(at));
        });
}

std::expected<MlKemEncapsulation, std::string> ml_kem_encapsulate_with_randomness(
    MlKemParameterSet set, ByteView encapsulation_key, ByteView m) {
    auto checked = check_encapsulation_key(set, encapsulation_key);
    if (!checked) return std::unexpected(std::move(checked).error());
    if (m.size() != kMlKemRandomnessSize)
        return std::unexpected(std::string(kMlKemRandomnessLengthError));
    // The ciphertext gets its full length up front, since encapsulate writes through a span of
    // fixed extent and cannot grow it.
    MlKemEncapsulation out{Bytes(ml_kem_sizes(set).ciphertext), {}};
    with_scheme(set, [&]<typename S>(std::type_identity<S>) {
        S::encapsulate(
            kem::ml_kem_kernels().active(), fixed<S::EncapsulationKey::extent>(encapsulation_key),
            fixed<kMlKemRandomnessSize>(m), fixed<S::Ciphertext::extent>(std::span(out.ciphertext)),
            out.shared_secret.mut());
    });
    return out;
}

std::expected<MlKemEncapsulation, std::string> ml_kem_encapsulate(MlKemParameterSet set,
                                                                  ByteView encapsulation_key) {
    Secret<kMlKemRandomnessSize> m;
    // Drawn before the key is looked at, so a failing random source is reported ahead of an
    // unknown set or a bad key.
    auto drawn = random_bytes(m.mut());
    if (!drawn) return std::unexpected(std::move(drawn).error());
    return ml_kem_encapsulate_with_randomness(set, encapsulation_key, m.view());
}

// Errors arise only from a wiped key or a wrong length. A ciphertext of the right length that was
// altered still yields a secret, by ML-KEM's implicit rejection, so the caller notices the
// mismatch only when that secret fails to agree with the peer's.
std::expected<Secret<kMlKemSharedSecretSize>, std::string> ml_kem_decapsulate(
    const MlKemDecapsulationKey& key, ByteView ciphertext) {
    if (key.wiped()) return std::unexpected(std::string(kMlKemKeyWipedError));
    const MlKemParameterSet set = key.parameter_set();
    if (ciphertext.size() != ml_kem_sizes(set).ciphertext)
        return std::unexpected(std::string(kMlKemCiphertextLengthError));
    Secret<kMlKemSharedSecretSize> shared;
    with_scheme(set, [&]<typename S>(std::type_identity<S>) {
        // The cast back is valid because the set and the matrix come from the same key object.
        S::decapsulate(kem::ml_kem_kernels().active(),
                       fixed<S::DecapsulationKey::extent>(key.bytes()),
                       fixed<S::Ciphertext::extent>(ciphertext), shared.mut(),
                       static_cast<const typename S::Matrix*>(key.m_matrix.get()));
    });
    return shared;
}

}  // namespace bnv

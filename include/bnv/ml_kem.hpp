#pragma once
// ML-KEM (FIPS 203): key generation, encapsulation and decapsulation with
// implicit rejection, for ML-KEM-512, -768 and -1024. Use ML-KEM-768 unless a
// peer requires another set.
//
// Keys and ciphertexts are the byte strings of FIPS 203. The decapsulation key is
// kept in its expanded encoding (dk = dk_PKE || ek || H(ek) || z) and, when it
// was made from its seeds, also in the 64-byte seed form d || z. The internal
// algorithms of FIPS 203 map onto this interface as follows:
//   ML-KEM.KeyGen_internal(d, z)  MlKemDecapsulationKey::generate_with_randomness
//   ML-KEM.KeyGen                 MlKemDecapsulationKey::generate
//   ML-KEM.Encaps_internal(ek, m) ml_kem_encapsulate_with_randomness (after the
//                                 encapsulation-key check of section 7.2)
//   ML-KEM.Encaps                 ml_kem_encapsulate
//   ML-KEM.Decaps_internal(dk, c) ml_kem_decapsulate (the decapsulation-key check
//                                 of section 7.3 runs once, when the key is made)
//
// Secrets (seeds, the decapsulation key, shared secrets) live in bnv::Secret and
// are wiped when dropped. A decapsulation key also keeps the public matrix of its
// encapsulation key in expanded form (k^2 * 512 bytes), so that decapsulation
// need not sample it again. Their handling takes no branch and no memory index
// that depends on a secret. Every call may run on any thread; one key may serve
// several threads at once for decapsulation.
//
// The interface speaks the dialect of bnv/ml_dsa.hpp and bnv/slh_dsa.hpp: every
// operation that draws randomness has a `_with_randomness` twin that takes the
// caller's bytes instead, and inputs of run-time length are checked, a wrong
// length being an error rather than undefined behaviour.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bnv/export.hpp"
#include "bnv/lib.hpp"
#include "bnv/secret.hpp"

namespace bnv {

// The parameter sets of FIPS 203, section 8, numbered from 0 in the order of
// kMlKemParameterSets.
enum class MlKemParameterSet : std::uint8_t {
    MlKem512,   // NIST security category 1
    MlKem768,   // category 3
    MlKem1024,  // category 5
};

inline constexpr std::array<MlKemParameterSet, 3> kMlKemParameterSets = {
    MlKemParameterSet::MlKem512, MlKemParameterSet::MlKem768, MlKemParameterSet::MlKem1024};

// Encoded sizes in bytes (FIPS 203, section 8).
struct MlKemSizes {
    std::size_t encapsulation_key = 0;
    std::size_t decapsulation_key = 0;  // the expanded form
    std::size_t ciphertext = 0;
};

// The sizes of `set`; all zero for a value that names no parameter set.
constexpr MlKemSizes ml_kem_sizes(MlKemParameterSet set) noexcept {
    switch (set) {
        case MlKemParameterSet::MlKem512:
            return {800, 1632, 768};
        case MlKemParameterSet::MlKem768:
            return {1184, 2400, 1088};
        case MlKemParameterSet::MlKem1024:
            return {1568, 3168, 1568};
    }
    return {};
}

// The standard's name of a set ("ML-KEM-512", "ML-KEM-768", "ML-KEM-1024"), and
// back. An unknown value gives the empty name; an unknown name gives nothing.
[[nodiscard]] BNV_API std::string_view ml_kem_name(MlKemParameterSet set) noexcept;
[[nodiscard]] BNV_API std::optional<MlKemParameterSet> ml_kem_from_name(
    std::string_view name) noexcept;

// The parameter set whose encapsulation key has `length` bytes (800, 1184 or 1568).
[[nodiscard]] BNV_API std::optional<MlKemParameterSet> ml_kem_from_encapsulation_key_length(
    std::size_t length) noexcept;

inline constexpr std::size_t kMlKemSeedHalfSize = 32;    // d, and z
inline constexpr std::size_t kMlKemSeedSize = 64;        // d || z
inline constexpr std::size_t kMlKemRandomnessSize = 32;  // m of encapsulation
inline constexpr std::size_t kMlKemSharedSecretSize = 32;

// Error texts of this module.
inline constexpr std::string_view kMlKemParameterSetUnknownError = "unknown ML-KEM parameter set";
inline constexpr std::string_view kMlKemSeedLengthError =
    "ML-KEM key generation needs the seeds d and z of 32 bytes each";
inline constexpr std::string_view kMlKemRandomnessLengthError =
    "ML-KEM encapsulation randomness m must have 32 bytes";
inline constexpr std::string_view kMlKemEncapsulationKeyLengthError =
    "ML-KEM encapsulation key length does not match its parameter set";
inline constexpr std::string_view kMlKemEncapsulationKeyModulusError =
    "ML-KEM encapsulation key fails the modulus check: a coefficient is not below 3329";
inline constexpr std::string_view kMlKemDecapsulationKeyLengthError =
    "ML-KEM decapsulation key length does not match its parameter set";
inline constexpr std::string_view kMlKemDecapsulationKeyHashError =
    "ML-KEM decapsulation key fails the hash check: its stored H(ek) does not match its "
    "encapsulation key";
inline constexpr std::string_view kMlKemDecapsulationKeyModulusError =
    "ML-KEM decapsulation key holds an encapsulation key that fails the modulus check";
inline constexpr std::string_view kMlKemCiphertextLengthError =
    "ML-KEM ciphertext length does not match its parameter set";
inline constexpr std::string_view kMlKemKeyWipedError = "ML-KEM decapsulation key is wiped";

// An ML-KEM decapsulation key with the encapsulation key that belongs to it. It
// cannot be copied; a move leaves the source wiped. The encapsulation key is not
// secret and survives wipe().
class BNV_API MlKemDecapsulationKey {
public:
    // ML-KEM.KeyGen (Algorithm 19): d and z from bnv::random_bytes, wiped after use.
    // Fails only when the random source does, with its error text.
    [[nodiscard]] static std::expected<MlKemDecapsulationKey, std::string> generate(
        MlKemParameterSet set);
    // ML-KEM.KeyGen_internal (FIPS 203, Algorithm 16) from the caller's seeds d and
    // z, 32 bytes each (other lengths give kMlKemSeedLengthError); a stored seed
    // form d || z (seed()) is its first and last 32 bytes. The seeds are the whole
    // secret: the caller keeps them secret and wipes them.
    [[nodiscard]] static std::expected<MlKemDecapsulationKey, std::string> generate_with_randomness(
        MlKemParameterSet set, ByteView d, ByteView z);
    // Imports an expanded decapsulation key. It is accepted only if its length fits
    // `set` (section 7.3), its stored H(ek) is SHA3-256 of its stored ek (section
    // 7.3), and, stricter than the standard, that ek passes the modulus check of
    // section 7.2. The seed form of such a key is unknown.
    [[nodiscard]] static std::expected<MlKemDecapsulationKey, std::string> from_bytes(
        MlKemParameterSet set, ByteView encoded);

    MlKemDecapsulationKey(MlKemDecapsulationKey&&) noexcept = default;
    MlKemDecapsulationKey& operator=(MlKemDecapsulationKey&&) noexcept = default;

    [[nodiscard]] MlKemParameterSet parameter_set() const noexcept { return m_set; }
    // Secret: the expanded decapsulation key, for storage only; empty once wiped.
    [[nodiscard]] ByteView bytes() const noexcept { return m_expanded.view(); }
    // Secret: the seed form d || z (64 bytes); empty when the key was imported
    // from its expanded form, and once wiped.
    [[nodiscard]] ByteView seed() const noexcept;
    [[nodiscard]] ByteView encapsulation_key() const noexcept { return m_encapsulation_key; }
    [[nodiscard]] bool wiped() const noexcept { return m_expanded.empty(); }
    // Overwrites the secret bytes with zeros; decapsulation then fails with
    // kMlKemKeyWipedError.
    void wipe() noexcept;

private:
    MlKemDecapsulationKey(MlKemParameterSet set, Secret<> expanded, Bytes encapsulation_key,
                          std::shared_ptr<const void> matrix);

    friend std::expected<Secret<kMlKemSharedSecretSize>, std::string> ml_kem_decapsulate(
        const MlKemDecapsulationKey& key, ByteView ciphertext);

    MlKemParameterSet m_set;
    Secret<> m_expanded;
    Secret<kMlKemSeedSize> m_seed;
    bool m_seed_known = false;
    Bytes m_encapsulation_key;
    // The matrix A-hat of the encapsulation key in the NTT domain, expanded once so
    // that decapsulation need not sample it again (public data).
    std::shared_ptr<const void> m_matrix;
};

struct MlKemEncapsulation {
    Bytes ciphertext;
    Secret<kMlKemSharedSecretSize> shared_secret;
};

// ML-KEM.Encaps (Algorithm 20): m from bnv::random_bytes. Fails for an unknown
// set, an encapsulation key of the wrong length or one that fails the modulus
// check (section 7.2), or a failing random source.
[[nodiscard]] BNV_API std::expected<MlKemEncapsulation, std::string> ml_kem_encapsulate(
    MlKemParameterSet set, ByteView encapsulation_key);

// ML-KEM.Encaps_internal (Algorithm 17) with the caller's 32 bytes m, after the
// same checks; another length of m gives kMlKemRandomnessLengthError. The same key
// and m always give the same ciphertext and secret; m must be fresh and secret for
// every encapsulation outside of tests.
[[nodiscard]] BNV_API std::expected<MlKemEncapsulation, std::string>
ml_kem_encapsulate_with_randomness(MlKemParameterSet set, ByteView encapsulation_key, ByteView m);

// ML-KEM.Decaps (Algorithm 21). A ciphertext of the right length always gives a
// 32-byte secret: the encapsulated one, or for any other ciphertext the implicit
// rejection value J(z || c), in time that does not tell the two apart. Fails only
// for a ciphertext of the wrong length or a wiped key.
[[nodiscard]] BNV_API std::expected<Secret<kMlKemSharedSecretSize>, std::string> ml_kem_decapsulate(
    const MlKemDecapsulationKey& key, ByteView ciphertext);

}  // namespace bnv
